/*
 * Runs the file helpers and the output objects against real temporary directories and checks what
 * is left on disk and in the log. The fixture tests plant files, call a helper, then read the
 * result back or search the captured log, for which the fixture raises the shared logger to Debug.
 * The death tests put a failing run into a child process, because the removals under test happen
 * as that process ends; the parent then looks at what the child left behind.
 */
#include "pkg/utils/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/logger.h"
#include "tests/pkg/utils/archive_fixture.h"
#include "tests/support/support.h"

namespace nerith::utils {
namespace {

// Gtest builds a new fixture object for each test, so every test has an empty directory and a log
// capture of its own.
class FileUtilsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with an empty dir_ and
  // builds its paths from it.
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    logging::StandardLogger().SetLevel(logging::Level::Debug);
  }
  // The logger outlives the fixture, so the level is put back for tests that run later in the same
  // process. It is set to Info whatever it was before.
  void TearDown() override {
    logging::StandardLogger().SetLevel(logging::Level::Info);
  }
  std::string P(std::string_view rel) const { return fs::Join(dir_, rel); }
  // A failed read gives a marker text instead of an error, so a comparison with the expected bytes
  // fails readably.
  std::string Read(std::string_view rel) const {
    auto r = fs::OSFS().ReadFile(P(rel));
    return r ? *r : "<missing>";
  }
  // Makes the parent folders first, so nested names work directly. A failed ASSERT leaves just
  // this helper, not the calling test.
  void Write(std::string_view rel, std::string_view bytes) {
    ASSERT_FALSE(fs::OSFS().MkdirAll(fs::Dir(P(rel)), 0755));
    ASSERT_FALSE(fs::OSFS().WriteFile(P(rel), bytes, 0644));
  }
  // A failed Stat gives 0, which equals none of the modes the tests expect.
  static uint32_t Mode(const std::string& path) {
    auto info = fs::OSFS().Stat(path);
    return info ? info->mode : 0;
  }

  testsupport::TempDir tmp_{"nerith-utils"};
  std::string dir_;
  testsupport::LogCapture log_;
};

// Delegates to the operating system but refuses every removal.
class NoRemoveFs : public testing_support::DelegatingFs {
 public:
  // Fails without touching the disk. RemoveAll comes through here as well, so both give an error
  // that starts with "remove", which the MoveFile test looks for.
  Error Remove(const std::string& p) override { return fs::PathError("remove", p, EACCES); }
  Error RemoveAll(const std::string& p) override { return Remove(p); }
  // A source directory that refuses unlinking refuses renames out of it too.
  Error Rename(const std::string& a, const std::string&) override { return fs::PathError("rename", a, EACCES); }
};

// The second content is shorter than the first on purpose: writing over "first" without truncating
// would leave "2irst".
TEST_F(FileUtilsTest, CreateFileReplacesAndCreatesDirectory) {
  auto& f = fs::OSFS();
  ASSERT_FALSE(CreateFile(f, P("a/b"), "out.json", "first"));
  EXPECT_EQ(Mode(P("a")), 0750u);
  EXPECT_EQ(Mode(P("a/b")), 0750u);
  ASSERT_FALSE(CreateFile(f, P("a/b"), "out.json", "2"));
  EXPECT_EQ(Read("a/b/out.json"), "2");
}

TEST_F(FileUtilsTest, CreateFileInCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Error err = CreateFile(fs::OSFS(), ".", "user-data.template", "#cloud-config\n");
  // The working directory belongs to the whole process, so it is put back before the ASSERT on
  // err, which could leave the test early.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Read("user-data.template"), "#cloud-config\n");
}

// The folder argument d is made, but the x inside the name is not, so the call has to fail. The
// log names just the last element, y.
TEST_F(FileUtilsTest, CreateFileNeedsInnerDirectoriesOfTheName) {
  Error err = CreateFile(fs::OSFS(), P("d"), "x/y", "z");
  ASSERT_TRUE(err);
  EXPECT_NE(log_.text().find("Failed to create file y with error "), std::string::npos) << log_.text();
}

TEST_F(FileUtilsTest, CopyFileSamePathCopiesNothing) {
  Write("a/b", "keep");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  // The two paths differ as text but name one file. A copy that truncated its destination would
  // empty the source, and a move would go on to delete it, so both calls must stop early and still
  // report success.
  Error copyErr = CopyFile(fs::OSFS(), "a/b", "./a/b");
  Error moveErr = MoveFile(fs::OSFS(), "a/b", "./a/b");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_FALSE(copyErr);
  EXPECT_FALSE(moveErr);
  EXPECT_EQ(Read("a/b"), "keep");
  EXPECT_NE(log_.text().find("Source and destination are same a/b"), std::string::npos) << log_.text();
}

TEST_F(FileUtilsTest, CopyFileCreatesDestinationChain) {
  // 200000 bytes is more than three blocks of 64 KiB, so a copy that ended after one read of such
  // a block would come out short.
  Write("src", std::string(200000, 'x'));
  ASSERT_FALSE(CopyFile(fs::OSFS(), P("src"), P("x/y/z/dst")));
  EXPECT_EQ(Read("x/y/z/dst"), std::string(200000, 'x'));
  for (auto d : {"x", "x/y", "x/y/z"}) EXPECT_EQ(Mode(P(d)), 0750u) << d;
  EXPECT_EQ(Read("src"), std::string(200000, 'x'));
}

TEST_F(FileUtilsTest, CopyFileMissingSource) {
  Error err = CopyFile(fs::OSFS(), P("none"), P("dst"));
  ASSERT_TRUE(err);
  // The error keeps its kind through the helper, so a caller can tell a missing source from other
  // failures. The destination must not appear either, not even as an empty file.
  EXPECT_TRUE(err.Is(fs::kNotExist));
  EXPECT_NE(log_.text().find("Failed to open file: open " + P("none") + ": no such file or directory"), std::string::npos) << log_.text();
  EXPECT_FALSE(FileExists(fs::OSFS(), P("dst")));
}

TEST_F(FileUtilsTest, MoveFile) {
  Write("src", "data");
  ASSERT_FALSE(MoveFile(fs::OSFS(), P("src"), P("out/dst")));
  EXPECT_EQ(Read("out/dst"), "data");
  EXPECT_FALSE(FileExists(fs::OSFS(), P("src")));

  // The copy succeeds, the removal fails: both files remain, the removal's
  // error is returned.
  Write("src2", "more");
  // Rename is refused too, so the bytes can reach out/dst2 only by being copied.
  NoRemoveFs noRemove;
  Error err = MoveFile(noRemove, P("src2"), P("out/dst2"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("remove "), std::string::npos) << err.Message();
  EXPECT_EQ(Read("out/dst2"), "more");
  EXPECT_EQ(Read("src2"), "more");

  // A failed copy leaves the source.
  Write("blocker", "file");
  // blocker is a regular file, so no folder can be made at that path and the copy fails before the
  // source may be removed.
  EXPECT_TRUE(MoveFile(fs::OSFS(), P("src2"), P("blocker/dst")));
  EXPECT_EQ(Read("src2"), "more");
}

// Links are followed and the end of the path decides: a link to a file counts, while a link to a
// folder or to nothing does not. For "file/x" the system reports "not a directory" rather than "no
// such file", and the answer must still be a plain false.
TEST_F(FileUtilsTest, FileExistsTable) {
  Write("file", "x");
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("dir"), 0755));
  ASSERT_EQ(::symlink(P("file").c_str(), P("link").c_str()), 0);
  ASSERT_EQ(::symlink(P("none").c_str(), P("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(P("dir").c_str(), P("dirlink").c_str()), 0);
  struct Case {
    const char* rel;
    bool want;
  } cases[] = {
      {"file", true}, {"link", true},      {"dir", false},     {"dirlink", false},
      {"none", false}, {"dangling", false}, {"file/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(fs::OSFS(), P(c.rel)), c.want) << c.rel;
}

// The copy merges into the target: a.txt is overwritten, other.txt has no counterpart in the
// source and stays.
TEST_F(FileUtilsTest, CopyLocalContentToTargetDir) {
  Write("src/a.txt", "A");
  Write("src/sub/deep/b.txt", "B");
  ASSERT_EQ(::symlink(P("src/a.txt").c_str(), P("src/link").c_str()), 0);
  Write("dst/a.txt", "old");
  Write("dst/other.txt", "stays");
  ASSERT_FALSE(CopyLocalContentToTargetDir(fs::OSFS(), P("src"), P("dst")));
  EXPECT_EQ(Read("dst/a.txt"), "A");
  EXPECT_EQ(Read("dst/sub/deep/b.txt"), "B");
  EXPECT_EQ(Read("dst/other.txt"), "stays");
  // Lstat matters here: Stat would follow a copied link and report a regular file in either case.
  // The link must arrive as a file holding the bytes it pointed to.
  auto link = fs::OSFS().Lstat(P("dst/link"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->IsRegular());
  EXPECT_EQ(Read("dst/link"), "A");
  EXPECT_EQ(Mode(P("dst/sub/deep")), 0750u);

  Error err = CopyLocalContentToTargetDir(fs::OSFS(), P("missing"), P("dst2"));
  ASSERT_TRUE(err);
  EXPECT_NE(log_.text().find("Failed to read directory"), std::string::npos);
}

// Expects each folder before its content and names in sorted order: t/b is written first, yet t/a
// must be logged before it.
TEST_F(FileUtilsTest, PrintDirContentLogsTreeInOrder) {
  Write("t/b/x", "");
  Write("t/a", "");
  log_.Clear();
  ASSERT_FALSE(PrintDirContent(fs::OSFS(), P("t")));
  std::string want;
  for (auto rel : {"t", "t/a", "t/b", "t/b/x"}) want += "msg=" + P(rel) + "\n";
  std::string got;
  // Collects each line from "msg=" up to and including its newline, so whatever stands before it
  // is not compared. Setting pos to the newline lets the next search start behind the message just
  // taken.
  for (size_t pos = 0; (pos = log_.text().find("msg=", pos)) != std::string::npos;) {
    size_t end = log_.text().find('\n', pos);
    got += log_.text().substr(pos, end + 1 - pos);
    pos = end;
  }
  EXPECT_EQ(got, want);

  Error err = PrintDirContent(fs::OSFS(), P("gone"));
  ASSERT_TRUE(err);
  EXPECT_NE(log_.text().find("Failed to print directory content"), std::string::npos);
}

// The folders made for an output go again when the run fails, the deepest
// first, as far as they are empty; a folder that was there before, or that
// holds something, stays.
TEST(OutputFolderDeathTest, FoldersMadeForAFailedRunGoAgainWhenEmpty) {
  testsupport::TempDir tmp("nerith-out-folder");
  const std::string base = tmp.path() + "/have";
  testsupport::WriteFile(base + "/kept.txt", "x");
  // Each step that goes wrong leaves with its own code from 3 to 6 through std::_Exit, so it
  // cannot pass for the expected 1. The run itself ends with Exit, which does the removals.
  EXPECT_EXIT(
      {
        auto made = MakeOutputFolder(fs::OSFS(), base + "/a/b/c");
        if (!made || *made != std::vector<std::string>{base + "/a", base + "/a/b", base + "/a/b/c"}) std::_Exit(3);
        // There now: nothing more is made, and nothing is registered twice.
        auto again = MakeOutputFolder(fs::OSFS(), base + "/a/b");
        if (!again || !again->empty()) std::_Exit(4);
        auto filled = MakeOutputFolder(fs::OSFS(), base + "/x/y");
        if (!filled || filled->size() != 2) std::_Exit(5);
        if (fs::OSFS().WriteFile(base + "/x/y/out.bin", "o", 0644)) std::_Exit(6);
        Exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  // c, b and a were empty in turn and are gone. y holds out.bin, so it stays, and with it x.
  EXPECT_EQ(testsupport::ListDir(base), (std::vector<std::string>{"kept.txt", "x"}));
  EXPECT_EQ(testsupport::ReadFile(base + "/x/y/out.bin"), "o");

  // A file in the way fails as MkdirAll does, and nothing is made.
  auto blocked = MakeOutputFolder(fs::OSFS(), base + "/kept.txt/sub/deeper");
  ASSERT_FALSE(blocked);
  // The message names kept.txt, the element in the way, and not the deeper path that was asked
  // for.
  EXPECT_EQ(blocked.error().Message(), "mkdir " + base + "/kept.txt: not a directory");
  EXPECT_EQ(blocked.error().Message(), fs::OSFS().MkdirAll(base + "/kept.txt/sub/deeper", 0750).Message());
}

// A no-replace commit takes the name only where nothing stands: a file, a
// folder or a link there (also a dangling one) stays as it is, and the
// temporary file goes with the object.
TEST_F(FileUtilsTest, CommitNoReplaceLeavesWhatStandsAtTheName) {
  struct Case {
    const char* what;
    std::string planted;  // "file", "dir", "link" or "" for nothing
  } cases[] = {{"nothing there", ""}, {"a file", "file"}, {"a folder", "dir"}, {"a dangling link", "link"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "c" + std::to_string(n++);
    ASSERT_FALSE(fs::OSFS().MkdirAll(P(sub), 0755));
    const std::string target = P(sub + "/doc.json");
    if (c.planted == "file") Write(sub + "/doc.json", "theirs");
    if (c.planted == "dir") ASSERT_FALSE(fs::OSFS().MkdirAll(target, 0755));
    // The link's target does not exist, so a check that follows links would take the name for
    // free.
    if (c.planted == "link") ASSERT_EQ(::symlink("nowhere", target.c_str()), 0);
    {
      // The inner block ends the output object's life before the folder is listed below.
      auto out = PartialOutput::Create(fs::OSFS(), target);
      ASSERT_TRUE(out) << out.error();
      ASSERT_FALSE(fs::OSFS().WriteFile(out->path(), "mine", 0644));
      Error err = out->CommitNoReplace();
      if (c.planted.empty()) {
        EXPECT_FALSE(err) << err;
      } else {
        EXPECT_TRUE(err.Is(fs::kExist)) << err;
        // The message gives the final name, not the temporary one.
        EXPECT_EQ(err.Message(), "rename " + target + ": file exists");
      }
    }
    // doc.json must stand alone in all four cases, which shows that the temporary file is gone
    // after a refused commit as well as after a successful one.
    const auto entries = testsupport::ListDir(P(sub));
    EXPECT_EQ(entries, std::vector<std::string>{"doc.json"});
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    if (c.planted.empty()) EXPECT_EQ(Read(sub + "/doc.json"), "mine");
    if (c.planted == "file") EXPECT_EQ(Read(sub + "/doc.json"), "theirs");
    if (c.planted == "dir") EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (c.planted == "link") EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// An output whose path is, or leads through a link to, a FIFO or a device
// gets the bytes written into it once whole; the path stays what it was,
// the temporary file is made in $TMPDIR and goes again, and the mode asked
// for is the temporary file's.
TEST_F(FileUtilsTest, OutputIntoAFifoOrDeviceKeepsThePath) {
  const std::string scratch = P("scratch");
  ASSERT_FALSE(fs::OSFS().MkdirAll(scratch, 0700));
  const char* old = ::getenv("TMPDIR");
  // Copied because setenv may invalidate the text that getenv returned. Later old is only tested
  // for null, to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", scratch.c_str(), 1);
  ASSERT_EQ(::mkfifo(P("out.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", P("null-link").c_str()), 0);
  std::string got;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
  // Its read ends when the writer closes, and got may be looked at only after the join.
  std::thread reader([&] { got = testsupport::ReadFile(P("out.fifo")); });
  EXPECT_FALSE(CreateWholeFile(fs::OSFS(), dir_, "out.fifo", "whole document"));
  reader.join();
  EXPECT_EQ(got, "whole document");
  {
    auto out = PartialOutput::Create(fs::OSFS(), P("null-link"), 0600);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(fs::Dir(out->path()), scratch);
    EXPECT_EQ(Mode(out->path()) & 0777, 0600u);
    ASSERT_FALSE(fs::OSFS().WriteFile(out->path(), "bytes", 0600));
    EXPECT_FALSE(out->Commit());
  }
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  struct stat st {};
  ASSERT_EQ(::lstat(P("out.fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(P("null-link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Both outputs had their temporary file here, so an empty listing covers the FIFO and the
  // device.
  EXPECT_EQ(testsupport::ListDir(scratch), std::vector<std::string>{});
}

// A document registered as it takes its name goes on the way out only while
// its path still names that file: one put in its place meanwhile stays.
TEST(OutputFolderDeathTest, RemovalHeldToTheFileMadeLeavesWhatTookItsName) {
  testsupport::TempDir tmp("nerith-pinned");
  const std::string kept = tmp.path() + "/replaced.json", gone = tmp.path() + "/own.json";
  EXPECT_EXIT(
      {
        for (const auto& path : {kept, gone}) {
          // The callback makes the file, and the registration is then held to that very file. If
          // the callback fails, its error comes back unchanged, as the "refused" case checks.
          auto doc = ScopedRemoval::ForFileMadeBy(path, [&] { return fs::OSFS().WriteFile(path, "run's", 0644); });
          if (!doc) std::_Exit(3);
          (void)new ScopedRemoval(std::move(*doc));  // registered until the way out
        }
        auto refused = ScopedRemoval::ForFileMadeBy(tmp.path() + "/refused", [] { return Error::New("refused"); });
        if (refused || refused.error().Message() != "refused") std::_Exit(4);
        if (fs::OSFS().WriteFile(tmp.path() + "/other", "the operator's", 0644)) std::_Exit(5);
        if (fs::OSFS().Rename(tmp.path() + "/other", kept)) std::_Exit(6);
        Exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  // The rename put another file at replaced.json, so the path no longer names the one registered
  // and is left alone. own.json was not touched and goes.
  EXPECT_EQ(testsupport::ReadFile(kept), "the operator's");
  EXPECT_FALSE(fs::OSFS().Lstat(gone));
}

}  // namespace
}  // namespace nerith::utils
