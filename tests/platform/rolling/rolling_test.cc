#include "platform/rolling/rolling.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "pkg/fs/fs.h"
#include "pkg/utils/log_writer.h"
#include "tests/support/support.h"

namespace nerith::rolling {
namespace {

using testsupport::ReadFile;

std::string Gunzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return "<unreadable>";
  std::string out;
  char buf[4096];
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

  auto names = List(dir_);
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
  EXPECT_EQ(List(dir_), std::vector<std::string>{"app.log"});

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
  auto names = List(dir_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadFile(o.filename), std::string(25, 'y'));
  EXPECT_EQ(Gunzip(dir_ + "/" + names[1]), "12345\n");  // "big-<time>.gz" sorts after "big"
}

}  // namespace
}  // namespace nerith::rolling
