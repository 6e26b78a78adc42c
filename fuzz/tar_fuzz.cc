// The tar reader (plain, gzip, or behind the zstd decoder) on arbitrary bytes:
// every entry is listed and read to its end. The source is read 4 KiB at a
// time: cheaper per run than the default, and it splits headers across reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "pkg/utils/archive.h"

namespace {

nerith::utils::ReadFunc Bytes(std::string_view data) {
  auto pos = std::make_shared<size_t>(0);
  return [data, pos](char* buf, size_t n) -> nerith::Result<size_t> {
    size_t k = std::min(n, data.size() - *pos);
    if (k) std::memcpy(buf, data.data() + *pos, k);
    *pos += k;
    return k;
  };
}

void ReadAll(nerith::utils::ReadFunc src, bool gzip) {
  auto tr = nerith::utils::TarReader::New(std::move(src), {.gzip = gzip, .read_size = 4096});
  if (!tr) return;
  char buf[4096];
  for (int entries = 0; entries < 1000; ++entries) {
    auto next = (*tr)->Next();
    if (!next || !*next) return;
    for (;;) {
      auto n = (*tr)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("\x28\xb5\x2f\xfd")) {
    auto z = nerith::utils::ZstdReader::New(Bytes(bytes));
    if (!z) return 0;
    ReadAll((*z)->AsReadFunc(), false);
    // The rest of the stream, as a reader that checks the end does.
    char buf[4096];
    for (;;) {
      auto n = (*z)->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
    return 0;
  }
  ReadAll(Bytes(bytes), bytes.starts_with("\x1f\x8b"));
  return 0;
}
