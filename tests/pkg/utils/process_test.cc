#include "pkg/utils/process.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Recorder;

class ProcessTest : public testing_support::ScratchTest {};

Command Sh(std::string script) { return Command{"sh", {"-c", std::move(script)}, {}}; }

TEST_F(ProcessTest, StreamingOutputLogsBothStreamsAndCollectsStdout) {
  auto r = StreamingOutput(Sh("echo out1; echo err1 >&2; printf 'crlf\\r\\n'; printf tail"));
  EXPECT_FALSE(r.err) << r.err;
  EXPECT_EQ(r.output, "out1\ncrlf\ntail\n");
  auto logged = Recorder().Take();
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"crlf", "err1", "out1", "tail"}));
}

TEST_F(ProcessTest, StreamingOutputChildWritingOnlyToStandardError) {
  // Far more than a pipe holds: a reader that ignored stderr would hang here.
  auto r = StreamingOutput(Sh("i=0; while [ $i -lt 5000 ]; do echo \"error line $i\" >&2; i=$((i+1)); done"));
  EXPECT_FALSE(r.err) << r.err;
  EXPECT_EQ(r.output, "");
  auto logged = Recorder().Take();
  ASSERT_EQ(logged.size(), 5000u);
  EXPECT_EQ(logged.front(), "error line 0");
  EXPECT_EQ(logged.back(), "error line 4999");
}

TEST_F(ProcessTest, StreamingOutputLineLongerThan64KiB) {
  // 200,000 bytes on one line on each stream, then a short line.
  const std::string script =
      "head -c 200000 /dev/zero | tr '\\0' a; echo; echo after; "
      "head -c 200000 /dev/zero | tr '\\0' b >&2; echo >&2; echo after-err >&2";
  auto r = StreamingOutput(Sh(script));
  EXPECT_FALSE(r.err) << r.err;
  EXPECT_EQ(r.output, std::string(200000, 'a') + "\nafter\n");
  auto logged = Recorder().Take();
  std::string as, bs;
  bool after = false, after_err = false;
  for (const auto& m : logged) {
    EXPECT_LE(m.size(), kMaxLogLine);
    if (m.find_first_not_of('a') == std::string::npos) as += m;
    if (m.find_first_not_of('b') == std::string::npos) bs += m;
    after |= m == "after";
    after_err |= m == "after-err";
  }
  EXPECT_EQ(as.size(), 200000u);
  EXPECT_EQ(bs.size(), 200000u);
  EXPECT_TRUE(after);
  EXPECT_TRUE(after_err);
}

TEST_F(ProcessTest, StreamingOutputFailures) {
  auto r = StreamingOutput(Sh("echo partial; exit 3"));
  EXPECT_EQ(r.err.Message(), "exit status 3");
  EXPECT_EQ(r.output, "partial\n");
  auto missing = StreamingOutput(Command{"no-such-program-here", {}, {}});
  EXPECT_EQ(missing.err.Message(), "exec: \"no-such-program-here\": executable file not found in $PATH");
}

TEST_F(ProcessTest, RunCommandSetsHomeAndLogsStandardError) {
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  std::string home = pw->pw_dir;
  const char* old = ::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/somewhere/else", 1);

  Error ok = RunCommand("Probe", "sh", {"-c", "test \"$HOME\" = '" + home + "' && [ $(env | grep -c '^HOME=') = 1 ]"});
  EXPECT_FALSE(ok) << ok;

  Recorder().Take();
  Error bad = RunCommand("Probe", "sh", {"-c", "echo on-stdout; echo 'denied: no access' >&2; exit 2"});
  EXPECT_EQ(bad.Message(), "exit status 2");
  auto logged = Recorder().Take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "error running command sh from Probe due to denied: no access\n");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace nerith::utils
