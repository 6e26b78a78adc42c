/*
 * Runs real shell children and checks what comes back from them: collected output, error text and
 * log entries. StreamingOutput returns standard output and logs both streams line by line, while
 * RunCommand returns only an error and logs a failure as one entry. Log entries gather in the
 * shared Recorder, so a test that counts them after earlier runs empties it first.
 */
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
  // The carriage return is dropped, and the unfinished last line gains a newline in the output.
  auto r = StreamingOutput(Sh("echo out1; echo err1 >&2; printf 'crlf\\r\\n'; printf tail"));
  EXPECT_FALSE(r.err) << r.err;
  EXPECT_EQ(r.output, "out1\ncrlf\ntail\n");
  auto logged = Recorder().Take();
  // The two streams are read side by side, so the order between their lines is not fixed; sorting
  // removes it from the comparison.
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
  // Within one stream the order does hold, so the first and last entries can be checked unsorted.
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
  // The limit on a log entry does not apply to the collected output: the long line comes back
  // whole.
  EXPECT_EQ(r.output, std::string(200000, 'a') + "\nafter\n");
  auto logged = Recorder().Take();
  std::string as, bs;
  bool after = false, after_err = false;
  // A long line is logged in pieces of at most kMaxLogLine. Each stream uses its own letter, so
  // the pieces can be added up per stream even when they interleave.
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
  // Output written before a failing exit is still returned beside the error.
  auto r = StreamingOutput(Sh("echo partial; exit 3"));
  EXPECT_EQ(r.err.Message(), "exit status 3");
  EXPECT_EQ(r.output, "partial\n");
  auto missing = StreamingOutput(Command{"no-such-program-here", {}, {}});
  EXPECT_EQ(missing.err.Message(), "exec: \"no-such-program-here\": executable file not found in $PATH");
}

// The child's HOME is the environment's (the account's when HOME is unset or
// empty), and appears once.
TEST_F(ProcessTest, RunCommandGivesTheChildHome) {
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const char* old = ::getenv("HOME");
  // Copied because changing the environment may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  struct Case {
    const char* home;  // nullptr: unset
    std::string want;
  } cases[] = {{"/somewhere/else", "/somewhere/else"}, {"", pw->pw_dir}, {nullptr, pw->pw_dir}};
  for (const auto& c : cases) {
    if (c.home) ::setenv("HOME", c.home, 1);
    else ::unsetenv("HOME");
    // The child does the checking: a wrong HOME or a second HOME entry makes it exit nonzero,
    // which comes back as an error.
    Error ok = RunCommand("Probe", "sh", {"-c", "test \"$HOME\" = '" + c.want + "' && [ $(env | grep -c '^HOME=') = 1 ]"});
    EXPECT_FALSE(ok) << c.want << ": " << ok;
  }
  ::setenv("HOME", saved.c_str(), 1);
}

// A failure carries the child's last error line after its exit status; the
// whole standard error is logged.
TEST_F(ProcessTest, RunCommandFailureCarriesTheLastErrorLine) {
  // The message uses the last line that is not blank, without a leading "Error: "; a silent child
  // leaves just the status.
  struct Case {
    std::string script, message;
  } cases[] = {
      {"echo on-stdout; echo 'denied: no access' >&2; exit 2", "exit status 2: denied: no access"},
      {"printf 'pulling\\nError: save x: GET https://r/v2/: connect: connection refused\\n\\n  \\n' >&2; exit 1",
       "exit status 1: save x: GET https://r/v2/: connect: connection refused"},
      {"exit 3", "exit status 3"},
  };
  for (const auto& c : cases) {
    Recorder().Take();
    Error bad = RunCommand("Probe", "sh", {"-c", c.script});
    EXPECT_EQ(bad.Message(), c.message);
    EXPECT_TRUE(bad.Is("exit"));
  }
  Recorder().Take();
  (void)RunCommand("Probe", "sh", {"-c", "echo 'denied: no access' >&2; exit 2"});
  auto logged = Recorder().Take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "error running command sh from Probe due to denied: no access\n");
}

// Standard input carries a secret to the child, also to one that never
// reads it; without input the child reads nothing.
TEST_F(ProcessTest, RunCommandFeedsStandardInput) {
  std::string out = P("stdin");
  EXPECT_FALSE(RunCommand("Probe", "sh", {"-c", "cat > '" + out + "'"}, std::string("s3cret\nline")));
  EXPECT_EQ(Read("stdin"), "s3cret\nline");
  // The redirection empties the file first, so nothing from the previous run can remain and the
  // child must have met end of input.
  EXPECT_FALSE(RunCommand("Probe", "sh", {"-c", "cat > '" + out + "'"}));
  EXPECT_EQ(Read("stdin"), "");
  // The child exits without reading, and the input exceeds the usual 64 KiB pipe buffer, so the
  // write is cut off; that must not count as a failure.
  EXPECT_FALSE(RunCommand("Probe", "true", {}, std::string(100000, 'x')));
}

}  // namespace
}  // namespace nerith::utils
