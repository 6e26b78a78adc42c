/*
 * Exercises the logger set-up from the outside: the fixture tests point InitLogger at a path in a
 * temporary directory, log through the process-wide logger and then read back the file or the
 * output captured beforehand. The formatter and the service detector are global state, so the
 * fixture resets them between tests. The last test needs no fixture, as it formats a single entry
 * directly.
 */
#include "pkg/log/log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/support.h"

namespace nerith::log {
namespace {

using testsupport::ReadFile;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    ::umask(022);
    logging::StandardLogger().SetFormatter(logging::NewTextFormatter());
  }
  // An empty detector puts the built-in detection back, so that a lambda from one test cannot
  // decide the colours of the next.
  void TearDown() override {
    SetServiceDetector({});
    logging::StandardLogger().SetFormatter(logging::NewTextFormatter());
  }
  testsupport::TempDir tmp_{"log-test"};
  std::string dir_;
  testsupport::LogCapture previous_;  // the output before the logger is set up
};

TEST_F(LogTest, LogFileTakesEveryEntryWithTheVersionField) {
  std::string path = dir_ + "/tool.log";
  InitLogger(path, false, false);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The umask of 022 set in SetUp makes this mode predictable; under 077 the same file would show
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  logging::Info("hello");
  logging::Error("second");
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("msg=hello version=v4.6.21\n"), std::string::npos) << text;
  EXPECT_NE(text.find("msg=second version=v4.6.21\n"), std::string::npos) << text;
  EXPECT_EQ(previous_.text(), "");
}

TEST_F(LogTest, UnopenableLogFileWarnsOnceThenDiscards) {
  std::string path = dir_ + "/missing/tool.log";
  InitLogger(path, false, false);
  logging::Error("dropped");
  EXPECT_NE(previous_.text().find("level=warning msg=\"failed to open log file " + path + ": open " + path),
            std::string::npos)
      << previous_.text();
  EXPECT_EQ(previous_.text().find("dropped"), std::string::npos);
}

TEST_F(LogTest, ColoursOnlyWhenDetectionSaysNotAService) {
  struct Case {
    ServiceDetector detector;
    bool coloured;
  };
  const Case cases[] = {
      {[]() -> Result<bool> { return false; }, true},
      {[]() -> Result<bool> { return true; }, false},
      {[]() -> Result<bool> { return Fail(Error::New("unknown")); }, false},
      {{}, false},  // the built-in detection cannot tell
  };
  int i = 0;
  for (const auto& c : cases) {
    ::unsetenv("INVOCATION_ID");
    // Starts the case from an uncoloured formatter, since the logger is shared and the previous
    // case ran InitLogger on it.
    logging::StandardLogger().SetFormatter(logging::NewTextFormatter());
    SetServiceDetector(c.detector);
    std::string path = dir_ + "/t" + std::to_string(i++) + ".log";
    InitLogger(path, false, false);
    logging::Info("entry");
    std::string text = ReadFile(path);
    EXPECT_EQ(text.find("\x1b[") != std::string::npos, c.coloured) << text;
    // With colour the reset sequence falls between the field name and its equals sign, so the
    // plain text would not match.
    EXPECT_NE(text.find(c.coloured ? "version\x1b[0m=v4.6.21" : "version=v4.6.21"), std::string::npos) << text;
  }
}

TEST(ZorvikLoggerTest, ReplacesAnExistingVersionField) {
  ZorvikLogger f("v4.6.21", logging::NewTextFormatter());
  logging::Entry e;
  e.message = "m";
  e.SetField("version", "old");
  auto text = f.Format(e);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("version=v4.6.21"), std::string::npos);
  EXPECT_EQ(text->find("old"), std::string::npos);
}

}  // namespace
}  // namespace nerith::log
