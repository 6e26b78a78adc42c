/*
 * Validates one document exactly at its minimums and one just below them against the same schema,
 * then compares the violations as text.
 */
#include "platform/schema/schema.h"

#include <gtest/gtest.h>

namespace nerith::schema {
namespace {

// "minimum" admits the bound itself.
TEST(ValidateGuards, MinimumIsInclusive) {
  const char* schema = R"({"type":"object","properties":{"size":{"type":"integer","minimum":0},"ratio":{"type":"number","minimum":1.5}}})";
  struct Case {
    const char* doc;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"size":0,"ratio":1.5})", {}},
      {R"({"size":-1,"ratio":1.49})",
       {"ratio: Must be greater than or equal to 1.5", "size: Must be greater than or equal to 0"}},
  };
  for (const auto& c : cases) {
    auto got = Validate(schema, c.doc);
    // A document that breaks a bound still gives a value here, namely the list of violations.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    std::vector<std::string> texts;
    for (const auto& v : *got) texts.push_back(v.String());
    // Order counts too: ratio is expected before size, although the document gives size first.
    EXPECT_EQ(texts, c.want) << c.doc;
  }
}

}  // namespace
}  // namespace nerith::schema
