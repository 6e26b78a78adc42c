// The rolled backup's compression survives short runs: a process that ends
// right after a roll leaves a whole ".gz", and a backup an earlier process
// left uncompressed (with an empty or partial ".gz" beside it) is compressed
// by the next writer.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "platform/logging/logger.h"
#include "platform/rolling/rolling.h"
#include "tests/support/support.h"

namespace nerith::rolling {
namespace {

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

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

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
    auto names = List(tmp.path());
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
  EXPECT_EQ(List(dir), (std::vector<std::string>{"tool-2026-01-01T00-00-00.000.log.gz",
                                                 "tool-2026-01-02T00-00-00.000.log.gz", "tool.log"}));
  EXPECT_EQ(Gunzip(a + ".gz"), "backup a\n");
  EXPECT_EQ(Gunzip(b + ".gz"), "backup b\n");
}

}  // namespace
}  // namespace nerith::rolling
