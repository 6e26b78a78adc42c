#include "platform/rolling/rolling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "pkg/fs/fs.h"
#include "pkg/utils/log_writer.h"
#include "platform/logging/logger.h"
#include "tests/support/support.h"

namespace nerith::rolling {
namespace {

using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return "<unreadable>";
  std::string out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int err = 0;
  gzerror(gz, &err);
  gzclose(gz);
  return n < 0 || err < 0 ? "<corrupt>" : out;
}


class RollingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    ::umask(022);
  }
  testsupport::TempDir tmp_{"rolling-test"};
  std::string dir_;
};

TEST_F(RollingTest, RollsIntoAtMostTwentyGzipBackupsWithoutLosingKeptLines) {
  std::string path = dir_ + "/tool.log";
  auto w = utils::GetZorvikLogWriter(fs::OSFS(), path, 100);
  ASSERT_TRUE(w) << w.error().Message();
  std::string all;
  for (int i = 0; i < 60; ++i) {
    std::string line = fmt::format("line {:03} {}\n", i, std::string(30, 'x'));  // 40 bytes
    all += line;
    ASSERT_FALSE((*w)->Write(line));
  }
  (*w)->WaitIdle();

  auto names = ListDir(dir_);
  ASSERT_EQ(names.back(), "tool.log");
  names.pop_back();
  EXPECT_EQ(names.size(), 20u);
  std::regex pattern(R"(tool-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)");
  std::string kept;
  for (auto& n : names) {
    EXPECT_TRUE(std::regex_match(n, pattern)) << n;
    std::string text = Gunzip(dir_ + "/" + n);
    EXPECT_LE(text.size(), 100u);
    kept += text;
  }
  std::string current = ReadFile(path);
  EXPECT_LE(current.size(), 100u);
  kept += current;
  // Oldest backups went away; what is left is the tail of what was written.
  ASSERT_LT(kept.size(), all.size());
  EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
}

// A log that goes through a link into the run's own standard output sent to
// a file (--logfile /dev/stdout > run.log) is written into and never rolled:
// rolling would rename the link away and put a file of its own in its place.
TEST_F(RollingTest, LogIntoTheRunsOwnOutputIsNeverRolled) {
  const std::string out = dir_ + "/run.log", link = dir_ + "/stdout";
  std::string all;
  for (int i = 0; i < 5; ++i) all += fmt::format("line {:03} {}\n", i, std::string(30, 'x'));  // 40 bytes each
  EXPECT_EXIT(
      {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::symlink("/proc/self/fd/1", link.c_str()) != 0) std::_Exit(2);
        auto w = utils::GetZorvikLogWriter(fs::OSFS(), link, 100);
        if (!w) std::_Exit(3);
        for (size_t i = 0; i < all.size(); i += 40)
          if ((*w)->Write(all.substr(i, 40))) std::_Exit(4);
        (*w)->WaitIdle();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(out), all);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"run.log", "stdout"}));
}

TEST_F(RollingTest, ExistingFileIsAppendedToAndNewFileIsMode0644) {
  std::string path = dir_ + "/app.log";
  auto w = utils::GetZorvikLogWriter(fs::OSFS(), path);
  ASSERT_TRUE(w);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << "created at once";
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_FALSE((*w)->Write("first\n"));
  (*w)->Close();
  auto again = utils::GetZorvikLogWriter(fs::OSFS(), path);
  ASSERT_TRUE(again);
  ASSERT_FALSE((*again)->Write("second\n"));
  EXPECT_EQ(ReadFile(path), "first\nsecond\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"app.log"});

  EXPECT_FALSE(utils::GetZorvikLogWriter(fs::OSFS(), dir_ + "/missing/app.log"));
}

TEST_F(RollingTest, EntryLargerThanTheLimitIsStillWritten) {
  Options o;
  o.filename = dir_ + "/big";
  o.max_size = 10;
  Writer w(o);
  ASSERT_FALSE(w.Write("12345\n"));
  ASSERT_FALSE(w.Write(std::string(25, 'y')));
  w.WaitIdle();
  auto names = ListDir(dir_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadFile(o.filename), std::string(25, 'y'));
  EXPECT_EQ(Gunzip(dir_ + "/" + names[1]), "12345\n");  // "big-<time>.gz" sorts after "big"
}

// A log kept private stays private when it rolls: the new file and the
// compressed backup both keep the log's own mode.
TEST_F(RollingTest, RollKeepsTheLogsOwnModeInTheNewFileAndTheBackup) {
  Options o;
  o.filename = dir_ + "/private.log";
  o.max_size = 10;
  WriteFile(o.filename, "");
  ASSERT_EQ(::chmod(o.filename.c_str(), 0600), 0);
  Writer w(o);
  ASSERT_FALSE(w.Write("12345\n"));
  ASSERT_FALSE(w.Write("rolls now\n"));
  w.WaitIdle();
  auto names = ListDir(dir_);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  ASSERT_EQ(names[1], "private.log");  // "private-<time>.log.gz" sorts first
  ASSERT_TRUE(names[0].ends_with(".log.gz")) << names[0];
  EXPECT_EQ(Gunzip(dir_ + "/" + names[0]), "12345\n");
  for (const auto& n : names) {
    struct stat st{};
    ASSERT_EQ(::stat((dir_ + "/" + n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
  }
}

// The rolled backup's compression survives short runs: a process that ends
// right after a roll leaves a whole ".gz", and a backup an earlier process
// left uncompressed (with an empty or partial ".gz" beside it) is compressed
// by the next writer.
// Bytes that compress slowly enough for the end of a process to come first.
std::string Noise(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

TEST(RollingCompression, ProcessEndRightAfterARollLeavesAWholeGzip) {
  const std::string first = Noise(8 << 20);
  for (bool fatal : {false, true}) {
    SCOPED_TRACE(fatal ? "fatal log entry" : "normal exit");
    testsupport::TempDir tmp("rolling-end");
    const std::string path = tmp.path() + "/tool.log";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Options o;
      o.filename = path;
      o.max_size = first.size();
      auto w = std::make_shared<Writer>(o);
      if (w->Write(first) || w->Write("second\n")) std::_Exit(3);  // the second write rolls
      if (fatal) {
        logging::StandardLogger().SetOutput(w);
        logging::Fatal("the end");
      }
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), fatal ? 1 : 0);
    auto names = ListDir(tmp.path());
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[1], "tool.log");
    ASSERT_TRUE(names[0].ends_with(".log.gz")) << names[0];
    EXPECT_TRUE(Gunzip(tmp.path() + "/" + names[0]) == first) << "backup not whole";
    EXPECT_TRUE(ReadFile(path).starts_with("second\n"));
  }
}

TEST(RollingCompression, NextWriterFinishesWhatAnEarlierProcessLeft) {
  testsupport::TempDir tmp("rolling-resume");
  const std::string dir = tmp.path();
  const std::string a = dir + "/tool-2026-01-01T00-00-00.000.log";  // empty .gz beside it
  const std::string b = dir + "/tool-2026-01-02T00-00-00.000.log";  // partial .gz.tmp beside it
  WriteFile(a, "backup a\n");
  WriteFile(a + ".gz", "");
  WriteFile(b, "backup b\n");
  WriteFile(b + ".gz.tmp", "\x1f\x8b");
  Options o;
  o.filename = dir + "/tool.log";
  Writer w(o);
  ASSERT_FALSE(w.Write("now\n"));
  w.WaitIdle();
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"tool-2026-01-01T00-00-00.000.log.gz",
                                                 "tool-2026-01-02T00-00-00.000.log.gz", "tool.log"}));
  EXPECT_EQ(Gunzip(a + ".gz"), "backup a\n");
  EXPECT_EQ(Gunzip(b + ".gz"), "backup b\n");
}

}  // namespace
}  // namespace nerith::rolling
