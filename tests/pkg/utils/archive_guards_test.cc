// The archive helpers' safety checks, each with a case that fails when the
// check goes: output modes, entries that reach a sibling of the destination,
// files that change while they are archived and copies whose close fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/utils/archive.h"
#include "pkg/utils/archive_finishing.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/tar_writer.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

TarHeader FileHeader(std::string name, uint64_t size) {
  TarHeader h;
  h.name = std::move(name);
  h.mode = 0644;
  h.size = size;
  return h;
}

class ArchiveGuardsTest : public testing_support::ScratchTest {
 protected:
  uint32_t Mode(std::string_view rel) const {
    struct stat st{};
    return ::stat(P(rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// Archives are data: 0666 less the creation mask, never executable.
TEST_F(ArchiveGuardsTest, ArchivesGetTheModeOfOrdinaryFiles) {
  ::umask(022);
  Write("w/a.txt", "a");
  ASSERT_FALSE(TarCompressDirectory(fs::FS(), P("w"), P("plain.tar"), false));
  EXPECT_EQ(Mode("plain.tar"), 0644u);

  ArchiveFinishingOptions o;
  o.ContentDirPath = P("w");
  o.OutFile = P("out/bundle");
  o.ZstCompress = false;
  auto tar = createTarFiles("abcdefgh", o);
  ASSERT_TRUE(tar) << tar.error();
  EXPECT_EQ(Mode("out/content-abcdefgh/core-bundle-abcdefgh.tar"), 0644u);
}

// "../<dest>x/f" joins to a path that starts with the destination's text but
// lies in a sibling directory.
TEST_F(ArchiveGuardsTest, ExtractTarRefusesASiblingNamedLikeTheDestination) {
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("dest"), 0755));
  {
    int fd = ::open(P("sib.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    TarWriter tw(fd, "sib.tar");
    ASSERT_FALSE(tw.WriteHeader(FileHeader("../destx/f", 4)));
    ASSERT_FALSE(tw.Write("evil"));
    ASSERT_FALSE(tw.Close());
    ::close(fd);
  }
  Error e = ExtractTar(fs::FS(), P("sib.tar"), P("dest"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "refusing tar entry \"../destx/f\": it leads outside " + P("dest"));
  EXPECT_FALSE(Exists("destx"));
}

// The header announces the size the file had when it was looked at; a file
// that grew or shrank since then fails rather than writing a broken archive.
TEST_F(ArchiveGuardsTest, TarWriterRefusesAFileThatChangedSize) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"12345", "archive/tar: write too long"},
      {"123", "archive/tar: missed writing 1 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Write("src", c.bytes);
    int out = ::open(P("out.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open(P("src").c_str(), O_RDONLY);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    TarWriter tw(out, "out.tar");
    ASSERT_FALSE(tw.WriteHeader(FileHeader("src", 4)));
    Error e = tw.CopyFrom(in, P("src"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), c.error);
    ::close(in);
    ::close(out);
  }
}

// A file handle whose close fails, as on a full or vanished file system where
// the data is only known to be lost when the file is closed.
class FailingCloseFile final : public testing_support::DelegatingFile {
 public:
  using DelegatingFile::DelegatingFile;
  Error Close() override {
    (void)f_->Close();
    return fs::PathError("close", f_->Name(), EIO);
  }
  int Fd() const override { return -1; }  // no kernel copy around the handle
};

class FailingCloseFs final : public testing_support::WrappingCreateFs<FailingCloseFile> {
 public:
  // Forces the copy road of a move.
  Error Rename(const std::string& a, const std::string&) override { return fs::PathError("rename", a, EXDEV); }
};

// A copy whose close fails is a failed copy, and a move built on it keeps
// its source.
TEST_F(ArchiveGuardsTest, FailedCloseOfACopyIsAnError) {
  FailingCloseFs fsys;
  Write("a", "payload");
  Error e = CopyFile(fsys, P("a"), P("b"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "close " + P("b") + ": input/output error");

  e = MoveFile(fsys, P("a"), P("c"));
  ASSERT_TRUE(e);
  EXPECT_EQ(Read("a"), "payload");
}

}  // namespace
}  // namespace nerith::utils
