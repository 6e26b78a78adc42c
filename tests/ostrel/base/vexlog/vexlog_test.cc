/*
 * Checks the logger's output byte for byte from two sides: formatters get hand-made entries with a
 * fixed time, and loggers write into a buffer in memory whose lines are compared without their
 * time stamps. Caller reporting is one setting for the whole process, set by each NewBaseLogger
 * call, so a test that turns it on turns it off again at its end. A logger and its clones share
 * level and formatter but keep their own request fields. Tests of loggers without a buffer, and of
 * the guard, capture standard output before they make the first call.
 */
#include "ostrel/base/vexlog/vexlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <type_traits>

#include "ostrel/base/vexlog/formatter.h"
#include "platform/json/json.h"
#include "tests/support/support.h"

namespace nerith::vexlog {
namespace {

using fieldlog::Level;
using text::Value;

class Vexlog : public ::testing::Test {
 protected:
  // The expected lines hold a fixed hour, so the time zone must not depend on the machine. tzset
  // makes the C library read the changed variable.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // A plain logger (caller reporting as asked) writing into out_.
  std::unique_ptr<Logger> Make(bool caller = false, std::string_view formatter = "text") {
    auto l = NewBaseLogger(caller, false, formatter, "");
    // The fixture and the logger write to and read from the same buffer, so Lines() sees what was
    // logged at once.
    l->SetOutput(out_);
    return l;
  }

  // The lines written, each without its time stamp, then forgotten.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    // The text is copied before the buffer is cleared, so the next call returns only what was
    // written after this one.
    std::string all = out_->text();
    out_->Clear();
    for (std::size_t at = 0; at < all.size();) {
      std::size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl - at);
      // A stamp such as "Dec  7 09:04:05.123 " is 20 characters long. Coloured lines start with an
      // escape sequence, which would shift the cut, so they are read from out_ directly.
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
      // Without a newline at the end, nl is npos and nl + 1 would wrap to 0 and start over. Going
      // to the end of the text stops the loop instead.
      at = nl == std::string::npos ? all.size() : nl + 1;
    }
    return lines;
  }

  std::shared_ptr<testsupport::StringWriter> out_ = std::make_shared<testsupport::StringWriter>();
};

// A message format is a literal: text made at run time can only be a value.
static_assert(std::is_constructible_v<Message, const char (&)[3]>);
// If a pointer or a string were accepted, a percent sign in text read at run time would be taken
// as a directive. Two characters and the terminator make up the array of 3 above.
static_assert(!std::is_constructible_v<Message, const char*>);
static_assert(!std::is_constructible_v<Message, std::string>);
static_assert(!std::is_constructible_v<Message, std::string_view>);

fieldlog::Entry At(Level l, std::string message, Fields fields = {}) {
  using namespace std::chrono;
  fieldlog::Entry e;
  e.level = l;
  // The day has one digit, so the expected lines show the padding: "Dec  7" with two spaces.
  e.time = sys_days{year{2026} / 12 / 7} + hours{9} + minutes{4} + seconds{5} + milliseconds{123};
  e.message = std::move(message);
  e.fields = std::move(fields);
  return e;
}

TEST_F(Vexlog, FormatsPlainAndColouredLinesByteForByte) {
  (void)NewBaseLogger(false, false, "", "");  // caller reporting off
  struct Case {
    fieldlog::Entry entry;
    bool color;
    std::string want;
  };
  // Fields are sorted by key, and each is followed by a space; the \b before the closing bracket
  // moves a terminal back over the last one. An entry without fields ends in a space and has no
  // second bracket. In colour, the level and the field keys share a code: 31 for error and panic,
  // 33 for warning, 36 for info, 37 for debug and trace.
  const std::vector<Case> cases = {
      {At(Level::Info, "hello"), false, "Dec  7 09:04:05.123 INFO[hello] \n"},
      {At(Level::Warn, "hi", {{"b", Value(2)}, {"a", Value("x")}, {"reqId", Value("r1")}}), false,
       "Dec  7 09:04:05.123 WARNING[hi] [a=x b=2 reqId=r1 \b]\n"},
      {At(Level::Info, "hello"), true, "\x1b[0mDec  7 09:04:05.123 \x1b[36mINFO\x1b[0m[hello] \n"},
      {At(Level::Error, "boom", {{"k", Value(true)}, {"l", Value(text::List{Value(1), Value("a")})}}), true,
       "\x1b[0mDec  7 09:04:05.123 \x1b[31mERROR\x1b[0m[boom] [\x1b[31mk=\x1b[0mtrue \x1b[31ml=\x1b[0m[1 a] \b]\n"},
      {At(Level::Warn, "w", {{"k", Value(1.5)}}), true,
       "\x1b[0mDec  7 09:04:05.123 \x1b[33mWARNING\x1b[0m[w] [\x1b[33mk=\x1b[0m1.5 \b]\n"},
      {At(Level::Debug, "d"), true, "\x1b[0mDec  7 09:04:05.123 \x1b[37mDEBUG\x1b[0m[d] \n"},
      {At(Level::Trace, "t"), true, "\x1b[0mDec  7 09:04:05.123 \x1b[37mTRACE\x1b[0m[t] \n"},
      {At(Level::Panic, "p"), true, "\x1b[0mDec  7 09:04:05.123 \x1b[31mPANIC\x1b[0m[p] \n"},
      // Control characters cannot start a line of their own or paint one.
      {At(Level::Info, "a\nDec  7 09:04:05.123 ERROR[forged] ", {{"k\n", Value("x\r\n\x1b[31my\x7f\xc2\x9b")}}),
       false,
       "Dec  7 09:04:05.123 INFO[a\\nDec  7 09:04:05.123 ERROR[forged] ] [k\\n=x\\r\\n\\x1b[31my\\x7f\\u009b \b]\n"},
      // Day of month with two digits; UTF-8 text is kept.
      {[] {
         auto e = At(Level::Info, "größe");
         // Moves the 7th to the 17th, which fills both day columns.
         e.time += std::chrono::days{10};
         return e;
       }(),
       false, "Dec 17 09:04:05.123 INFO[größe] \n"},
  };
  for (const auto& c : cases) {
    auto got = c.color ? OstrelFormatter().Format(c.entry) : OstrelTextFormatter().Format(c.entry);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(Vexlog, CallerTextTakesFileFuncAndRequestIds) {
  (void)NewBaseLogger(true, false, "", "");  // caller reporting on
  // With reporting on, file and func leave the field list and become the caller text. reqId leaves
  // it too and is shown as "reqId:r1", or as "u1:r1" when there is a userId. With reporting off,
  // reqId stays an ordinary field, as in the test before.
  const Fields caller = {{"file", Value("x.cc:12")}, {"func", Value("pkg.F")}};
  auto with = [&](Fields more) {
    Fields f = caller;
    for (auto& [k, v] : more) f.insert_or_assign(k, v);
    return *OstrelTextFormatter().Format(At(Level::Info, "m", f));
  };
  EXPECT_EQ(with({}), "Dec  7 09:04:05.123 INFO [x.cc:12/pkg.F] [m] \n");
  EXPECT_EQ(with({{"reqId", Value("r1")}, {"a", Value(1)}}),
            "Dec  7 09:04:05.123 INFO [x.cc:12/pkg.F] [reqId:r1] [m] [a=1 \b]\n");
  EXPECT_EQ(with({{"reqId", Value("r1")}, {"userId", Value("u1")}}),
            "Dec  7 09:04:05.123 INFO [x.cc:12/pkg.F] [u1:r1] [m] \n");
  // The caller text lies inside the level's colour, which is reset only before the message.
  EXPECT_EQ(*OstrelFormatter().Format(At(Level::Error, "m", caller)),
            "\x1b[0mDec  7 09:04:05.123 \x1b[31mERROR [x.cc:12/pkg.F] \x1b[0m[m] \n");
  // A line without fields has no caller text.
  EXPECT_EQ(*OstrelTextFormatter().Format(At(Level::Info, "m")), "Dec  7 09:04:05.123 INFO[m] \n");
  (void)NewBaseLogger(false, false, "", "");
}

TEST_F(Vexlog, LoggerAddsTheCallersPlace) {
  auto l = Make(true);
  // Must stay directly above the logging call, because it works out that call's line number.
  const int line = __LINE__ + 1;
  l->Info("here");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The start and the end of the caller text are checked apart, which leaves open how the
  // function's name is spelled in between.
  EXPECT_EQ(lines[0].rfind("INFO [vexlog_test.cc:" + std::to_string(line) + "/", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("LoggerAddsTheCallersPlace_Test::TestBody] [here] "), std::string::npos) << lines[0];
  (void)NewBaseLogger(false, false, "", "");
  // Keeps what follows the last slash. A slash at the very start does not count, so "/abs" stays
  // whole.
  EXPECT_EQ(TrimFileName("/abs"), "/abs");
  EXPECT_EQ(TrimFileName("a/b/c.cc"), "c.cc");
  EXPECT_EQ(TrimFileName("c.cc"), "c.cc");
}

TEST_F(Vexlog, OneShotAndAlertFields) {
  auto l = Make();
  // Field() holds for the next line only, so "second" is written without k.
  l->Field("k", Value("v")).Info("first %d", 1);
  l->Info("second");
  l->Debug("hidden");  // info level
  // The alert line carries alert=true in place of the pending fields: a and b show up neither here
  // nor on the line after.
  l->Fields({{"b", Value(2)}, {"a", Value(1)}}).ErrorWithAlert("alert %s", "now");
  l->Warn("plain");
  // %% gives one percent sign, and %q puts the value in quotes and escapes the quote inside it.
  l->Info("100%% of %q", "a\"b");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO[first 1] [k=v \b]", "INFO[second] ",
                                                "ERROR[alert now] [alert=true \b]", "WARNING[plain] ",
                                                "INFO[100% of \"a\\\"b\"] "}));
  // A pending one-shot table is used up by a line below the level too.
  l->Field("k", Value(1)).Debug("hidden");
  l->Info("after");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO[after] "}));
}

TEST_F(Vexlog, RequestFieldsStayAndClonesAreIndependent) {
  auto l = Make();
  // Chained: the guard always hands back the logger.
  l->RequestFields({{"reqId", Value("r1")}}).RequestFields({{"b", Value("x")}}).Info("one");
  auto c = l->Clone();
  // The clone starts with the fields set so far, reqId=r1 and b=x. It then replaces reqId and adds
  // userId, and line "two" shows that the first logger keeps r1.
  c->RequestFields({{"reqId", Value("r2")}, {"userId", Value("u")}});
  l->Info("two");
  c->Info("three");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO[one] [b=x reqId=r1 \b]", "INFO[two] [b=x reqId=r1 \b]",
                                                "INFO[three] [b=x reqId=r2 userId=u \b]"}));
}

TEST_F(Vexlog, ContextAndDebugFieldsBelongToContextLoggers) {
  auto l = Make();
  const Fields ctx = {{"c", Value(1)}};
  // A plain logger hands back the very map it was given and keeps nothing of it. The debug field
  // below is ignored in the same way.
  EXPECT_EQ(&l->CtxFields(ctx), &ctx);
  l->DebugField("d", Value(2));
  l->CtxInfo("plain ctx");
  l->Error("plain error");

  auto c = NewContextLogger(*l);
  // Context fields stay set. Info leaves them out, while CtxInfo, Warn and Error add them.
  c->CtxFields(ctx);
  c->Info("info");
  c->CtxInfo("ctx info");
  // d=2 is still pending after the warning. The first Error prints it as "c=1 d=2", and "again"
  // has c=1 alone.
  c->DebugFields({{"d", Value(2)}}).Warn("warn");  // warn takes no debug fields
  c->Error("error");                                // takes them and drops them
  c->Error("again");
  // At debug level Info takes the debug fields as well, but still not the context fields, so the
  // last line has d=3 without c.
  c->SetLogLevel("debug");
  c->DebugField("d", Value(3)).Info("info at debug");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"INFO[plain ctx] ", "ERROR[plain error] ", "INFO[info] ",
                                                "INFO[ctx info] [c=1 \b]", "WARNING[warn] [c=1 \b]",
                                                "ERROR[error] [c=1 d=2 \b]", "ERROR[again] [c=1 \b]",
                                                "INFO[info at debug] [d=3 \b]"}));
}

TEST_F(Vexlog, LevelsFormattersAndUnknownNames) {
  auto l = Make();
  // Level names are read without regard to letter case.
  l->SetLogLevel("DEBUG");
  EXPECT_TRUE(l->IsDebugLevel());
  l->SetLogLevel("trace");
  // The question is whether the level is exactly debug; trace shows more and still answers no.
  EXPECT_FALSE(l->IsDebugLevel());
  l->Trace("t");
  l->SetLogLevel("Info");
  l->Debug("hidden");
  // An unknown name keeps the level and says so once.
  l->SetLogLevel("verbose");
  l->Info("still written");
  // An unknown formatter name is ignored without a line of its own, unlike an unknown level.
  l->SetFormatter("bogus");
  l->Info("still plain");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"TRACE[t] ", "WARNING[unknown log level \"verbose\", the level stays info] ",
                                                "INFO[still written] ", "INFO[still plain] "}));
  // Every logger over the instance follows its level and formatter.
  auto other = l->Clone();
  // Set through the clone, yet the first logger's Info is hidden as well.
  other->SetLogLevel("error");
  l->Info("hidden");
  l->SetFormatter("text-color");
  l->Error("red");
  EXPECT_EQ(out_->text().substr(0, 4), "\x1b[0m");
  out_->Clear();

  l->SetFormatter("json");
  l->Field("n", Value(1)).Error("as %s", "json");
  auto doc = json::Parse(out_->text());
  ASSERT_TRUE(doc) << out_->text();
  // The canonical form sorts the keys, so "time" comes last. Cutting at 45 characters ends right
  // after that key and leaves its changing value out.
  EXPECT_EQ(json::Marshal(json::Canonical(*doc)).value().substr(0, 45), "{\"level\":\"error\",\"msg\":\"as json\",\"n\":1,\"time\"");
}

TEST_F(Vexlog, UnknownLevelAtCreationKeepsInfo) {
  // This logger is given no buffer and writes to standard output, so the capture must start before
  // it is made: the warning comes while it is being created.
  testing::internal::CaptureStdout();
  auto l = NewBaseLogger(false, false, "text", "loud");
  l->Info("written");
  l->Debug("hidden");
  std::string got = testing::internal::GetCapturedStdout();
  EXPECT_NE(got.find("WARNING[unknown log level \"loud\", the level stays info] \n"), std::string::npos) << got;
  EXPECT_NE(got.find("INFO[written] \n"), std::string::npos) << got;
  EXPECT_EQ(got.find("hidden"), std::string::npos) << got;
}

TEST_F(Vexlog, DefaultLoggerWritesPlainInfoLinesToStandardOutput) {
  testing::internal::CaptureStdout();
  InitApplog();
  Default().Info("hello %v", 3);
  Default().Debug("hidden");
  std::string got = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ReportCaller());
  // The exact length, 20 for the stamp plus the line, shows that nothing else was written, neither
  // a start-up line nor the hidden one.
  ASSERT_EQ(got.size(), 20u + std::string("INFO[hello 3] \n").size()) << got;
  EXPECT_EQ(got.substr(20), "INFO[hello 3] \n");
  EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

TEST_F(Vexlog, GuardReportsTheFailureAndHandsItOn) {
  testing::internal::CaptureStdout();
  nerith::Error none = HandlePanicError("fieldlog RequestFields failed", [] {});
  nerith::Error e = HandlePanicError("fieldlog RequestFields failed", [] { throw std::runtime_error("bad\nline"); });
  std::string got = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(none);
  ASSERT_TRUE(e);
  // The returned error keeps the real line break. The printed report has it as a backslash and an
  // n, so the failure's text cannot start a line of its own.
  EXPECT_EQ(e.Message(), "fieldlog RequestFields failed: bad\nline");
  EXPECT_EQ(got.rfind("Panic recovered : fieldlog RequestFields failed\nPANIC: bad\\nline\nStack Trace:\n"
                      "std::runtime_error: bad\\nline\n",
                      0),
            0u)
      << got;
  // The report ends with an empty line, which sets it apart from what is printed next.
  EXPECT_EQ(got.substr(got.size() - 2), "\n\n");
}

}  // namespace
}  // namespace nerith::vexlog
