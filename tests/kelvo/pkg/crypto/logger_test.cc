/*
 * Checks what log entries contain and which of them are written. Output is redirected to a string
 * writer, after which the tests search the text for level, message, call site and fields.
 * Redirection applies to the newest logger instance, so the order of creating a logger and setting
 * its output matters.
 */
#include "kelvo/pkg/logger/logger.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace nerith::logger {
namespace {

// The default argument is evaluated where LogsAnError is called, so the entry names CallerLine and
// not this function.
void LogsAnError(std::source_location where = std::source_location::current()) {
  Default().Error("something failed", where);
}
int CallerLine() {
  LogsAnError();
  // Gives the line of the call just above; the two statements must stay on adjacent lines.
  return __LINE__ - 1;
}

TEST(LoggerTest, DefaultInstanceNamesTheCallerOfTheLoggingFunction) {
  auto out = std::make_shared<testsupport::StringWriter>();
  SetOutputForTesting(out);
  const int line = CallerLine();
  EXPECT_NE(out->text().find("level=error"), std::string::npos) << out->text();
  EXPECT_NE(out->text().find("msg=\"something failed\""), std::string::npos) << out->text();
  EXPECT_NE(out->text().find(fmt::format("logger_test.cc:{}", line)), std::string::npos) << out->text();
  EXPECT_NE(out->text().find("CallerLine"), std::string::npos) << out->text();
}

TEST(LoggerTest, LevelsFormattersAndFields) {
  (void)Default();  // made first, as at start-up
  auto l = newEntryLogger(false, false, "");
  auto out = std::make_shared<testsupport::StringWriter>();
  SetOutputForTesting(out);  // the newest instance is `l`'s
  l->Debug("hidden");
  l->Info("shown");
  EXPECT_EQ(out->text().find("hidden"), std::string::npos);
  EXPECT_NE(out->text().find("level=info msg=shown"), std::string::npos) << out->text();

  l->SetFormatter("yaml");  // unknown: unchanged
  out->Clear();
  l->Warn("w");
  EXPECT_NE(out->text().find("level=warning"), std::string::npos) << out->text();
  l->SetFormatter("json");
  out->Clear();
  l->Warn("w");
  EXPECT_EQ(out->text().front(), '{') << out->text();
  EXPECT_NE(out->text().find(R"("level":"warning")"), std::string::npos) << out->text();

  auto a = l->WithFields({{"one", "1"}});
  auto b = a->WithFields({{"two", "2"}});
  out->Clear();
  b->Error("e");
  // WithFields replaces the fields of the logger it is called on and does not merge them: b has
  // two but not one.
  EXPECT_EQ(out->text().find("\"one\""), std::string::npos) << out->text();
  EXPECT_NE(out->text().find(R"("two":"2")"), std::string::npos) << out->text();

  l->SetLogLevel("verbose");  // no level: only panic entries pass
  out->Clear();
  l->Error("e");
  // b was derived from l before the level changed, yet it falls silent too.
  b->Error("e");
  EXPECT_EQ(out->text(), "");
  logging::Level lv;
  EXPECT_TRUE(ParseLevel("WARNING", lv));
  EXPECT_EQ(lv, logging::Level::Warn);
}

}  // namespace
}  // namespace nerith::logger
