/*
 * Checks how level names are parsed and how a logger turns an entry into one line of JSON, written
 * to an in-memory writer whose text is compared. Both log calls use the same entry with different
 * fields.
 */
#include "platform/fieldlog/fieldlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "tests/support/support.h"

namespace nerith::fieldlog {
namespace {

TEST(FieldLog, ParsesLevelNamesInAnyCase) {
  const std::vector<std::pair<std::string, std::optional<Level>>> cases = {
      {"panic", Level::Panic}, {"FATAL", Level::Fatal}, {"Error", Level::Error}, {"warn", Level::Warn},
      {"WARNING", Level::Warn}, {"info", Level::Info}, {"debug", Level::Debug}, {"TrAcE", Level::Trace},
      {"verbose", std::nullopt}, {"", std::nullopt}, {"info ", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ParseLevel(name), want) << name;
}

TEST(FieldLog, WritesJsonLinesAtOrAboveTheLevel) {
  // The zone is pinned before any formatting, because the expected timestamp ends in Z.
  setenv("TZ", "UTC", 1);
  tzset();
  auto out = std::make_shared<testsupport::StringWriter>();
  Logger log(out, NewJSONFormatter(), Level::Warn);
  Entry e;
  e.level = Level::Warn;
  e.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 7} + std::chrono::hours{9};
  e.message = "a <b> & \"c\"\n";
  e.fields = {{"n", text::Value(3)},
              {"msg", text::Value("kept")},
              {"list", text::Value(text::List{text::Value(true), text::Value(nullptr), text::Value(1.5)})},
              {"t", text::Value(text::Table{{"k", text::Value("v")}})}};
  log.Log(e);
  EXPECT_EQ(out->text(),
            "{\"fields.msg\":\"kept\",\"level\":\"warning\",\"list\":[true,null,1.5],"
            "\"msg\":\"a \\u003cb\\u003e \\u0026 \\\"c\\\"\\n\",\"n\":3,\"t\":{\"k\":\"v\"},"
            "\"time\":\"2026-12-07T09:00:00Z\"}\n");
  EXPECT_TRUE(log.Enabled(Level::Error));
  EXPECT_FALSE(log.Enabled(Level::Info));

  // A field without a JSON form drops the entry.
  out->Clear();
  e.fields = {{"x", text::Value(std::nan(""))}};
  log.Log(e);
  EXPECT_EQ(out->text(), "");
}

}  // namespace
}  // namespace nerith::fieldlog
