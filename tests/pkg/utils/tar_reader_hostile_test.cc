// Tar streams damaged or forged at the byte level: the reader fails with the
// library's own reason and never hands out bytes past what the stream holds.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "pkg/utils/archive.h"
#include "pkg/utils/tar_writer.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

class TarReaderHostile : public testing_support::ScratchTest {
 protected:
  // A valid archive of a 600-byte file "f" and a 10-byte file "g" (its
  // header at 1536).
  std::string Valid() {
    int fd = ::open(P("v.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    TarWriter tw(fd, "v.tar");
    TarHeader h;
    h.name = "f";
    h.mode = 0644;
    h.size = 600;
    EXPECT_FALSE(tw.WriteHeader(h));
    EXPECT_FALSE(tw.Write(std::string(600, 'd')));
    h.name = "g";
    h.size = 10;
    EXPECT_FALSE(tw.WriteHeader(h));
    EXPECT_FALSE(tw.Write(std::string(10, 'e')));
    EXPECT_FALSE(tw.Close());
    ::close(fd);
    return Read("v.tar");
  }
};

// Rewrites the header checksum of the block at `at` after an edit.
void Reseal(std::string& tar, size_t at) {
  std::memset(&tar[at + 148], ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[at + i]);
  std::snprintf(&tar[at + 148], 8, "%06o", sum);
}

// Lists every entry and reads it to its end; the first failure, or the
// number of data bytes read.
std::string ReadThrough(const std::string& bytes) {
  size_t pos = 0;
  auto tr = TarReader::New([&](char* buf, size_t n) -> Result<size_t> {
    size_t k = std::min(n, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, k);
    pos += k;
    return k;
  });
  if (!tr) return tr.error().Message();
  size_t total = 0;
  char buf[4096];
  for (;;) {
    auto next = (*tr)->Next();
    if (!next) return next.error().Message();
    if (!*next) return std::to_string(total) + " bytes";
    for (;;) {
      auto n = (*tr)->Read(buf, sizeof buf);
      if (!n) return n.error().Message();
      if (*n == 0) break;
      total += *n;
    }
  }
}

TEST_F(TarReaderHostile, DamagedStreamsFailWithTheirReason) {
  const std::string valid = Valid();
  std::string bad_sum = valid, bad_second = valid, huge = valid, negative = valid, bad_digit = valid;
  bad_sum[0] = 'h';  // the name changes, the checksum does not
  bad_second[1536] = 'h';
  std::memcpy(&huge[124], "77777777777", 11);  // 8 GiB of data that is not there
  Reseal(huge, 0);
  negative[124] = static_cast<char>(0xff);  // base-256 form of a negative size
  std::memset(&negative[125], 0xff, 11);
  Reseal(negative, 0);
  std::memcpy(&bad_digit[124], "0000000x000", 11);
  Reseal(bad_digit, 0);
  struct Case {
    std::string name, bytes, result;
  } cases[] = {
      {"valid", valid, "610 bytes"},
      {"first header checksum", bad_sum, "Unrecognized archive format"},
      {"later header checksum", bad_second, "Damaged tar archive"},
      {"cut in the first header", valid.substr(0, 300), "Unrecognized archive format"},
      {"cut in a later header", valid.substr(0, 1536 + 300), "Truncated tar archive"},
      {"cut in the data", valid.substr(0, 512 + 100), "Truncated tar archive"},
      // Without the closing zero blocks the entries are whole: accepted, as
      // tar itself does (a compressed stream around it checks its own end).
      {"cut before the end blocks", valid.substr(0, 2048 + 512), "610 bytes"},
      {"size past the end", huge, "Truncated tar archive"},
      {"negative size", negative, "Tar entry has negative size"},
      {"size not octal", bad_digit, "Unrecognized archive format"},
      {"not a tar", std::string(1024, 'x'), "Unrecognized archive format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadThrough(c.bytes), c.result);
  }
}

}  // namespace
}  // namespace nerith::utils
