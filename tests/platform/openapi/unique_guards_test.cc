// Unique lists find a repeated item wherever it stands, not only next to its
// twin, by the models' equality; bounds let the bound itself through and
// compare whole numbers exactly.
#include <gtest/gtest.h>

#include <functional>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/platform/openapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::openapi_test {
namespace {

using testsupport::FailureShape;
using testsupport::ReadModel;

// Every row's record is read and validated while the table is being built, so the loop only
// compares results. Tags a, b, a fail although the two a's are not neighbours, while a, b, c pass.
// With a minimum of 0.5, the value 0.5 passes and 0.49 fails.
TEST(ValidationGuards, DuplicatesApartAndInclusiveMinimum) {
  struct Case {
    std::string name;
    openapi::Failure got;
    // The field expected to fail, in parentheses, or empty when the record must be valid. Message
    // wording is not compared here.
    std::string shape;
  } cases[] = {
      {"records apart", ReadModel<TRules>(R"({"shade":"dark","tags":[{"name":"a"},{"name":"b"},{"name":"a"}]})").Validate(),
       "(tags)"},
      {"records all different", ReadModel<TRules>(R"({"shade":"dark","tags":[{"name":"a"},{"name":"b"},{"name":"c"}]})").Validate(),
       ""},
      {"texts apart", ReadModel<models::V1PackParamsEntity>(R"({"references":["a","b","c","a"]})").Validate(),
       "(references)"},
      {"texts all different", ReadModel<models::V1PackParamsEntity>(R"({"references":["a","b","c"]})").Validate(), ""},
      {"at the minimum", ReadModel<TKinds>(R"({"f32":0.5})").Validate(), ""},
      {"below the minimum", ReadModel<TKinds>(R"({"f32":0.49})").Validate(), "(f32)"},
      {"at the maximum", ReadModel<TKinds>(R"({"f32":10})").Validate(), ""},
      {"integer at the minimum",
       ReadModel<models::V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3.large","rootDeviceSize":1})").Validate(), ""},
      {"integer below the minimum",
       ReadModel<models::V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3.large","rootDeviceSize":-1})").Validate(), "(rootDeviceSize)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();
}

// The message of the single failure a record gives, or "".
std::string OnlyMessage(const openapi::Failure& f) {
  // No failure maps to "", so an empty want in the tables below means the record must be valid.
  if (!f) return "";
  // The size is tested first, so the index is used only when exactly one entry exists. Several
  // entries or a composite become a text that equals none of the expected messages, so an extra
  // failure cannot pass unnoticed.
  if (f.Entries().size() != 1 || f.Entries()[0].IsComposite()) return "not one failure: " + f.Text();
  return f.Entries()[0].Message();
}

// The large inputs sit where a 64-bit integer and a double part ways. Doubles just below 2^63 are
// 1024 apart, so 9223372036854775295 (2^63 - 513) rounds down to 2^63 - 1024, while the next
// integer rounds up to 2^63, which no signed 64-bit integer can hold. Both must still be reported
// as over 2000.
TEST(ValidationGuards, WholeNumberBoundsOverTheWholeRange) {
  const std::string over = "size in body should be less than or equal to 2000";
  const std::string under = "size in body should be greater than or equal to 1";
  struct Case {
    // Each input sets a single field, so the one message expected can come from that field's
    // bounds alone.
    std::string in, want;
  } cases[] = {
      {R"({"size":2000})", ""},
      {R"({"size":2001})", over},
      {R"({"size":9223372036854775295})", over},
      {R"({"size":9223372036854775296})", over},  // 2^63 - 512, the first value a double rounds to 2^63
      {R"({"size":9223372036854775807})", over},
      {R"({"size":-9223372036854775808})", under},
      {R"({"size":0})", ""},  // 0 is unset
      {R"({"wide":18446744073709551615})", "wide in body should be less than or equal to 2000"},
      {R"({"wide":9223372036854775808})", "wide in body should be less than or equal to 2000"},
      {R"({"wide":1})", ""},
      {R"({"negative":-1})", ""},
      {R"({"negative":-6})", "negative in body should be greater than or equal to -5"},
      {R"({"negative":2147483647})", "negative in body should be less than or equal to -1"},
      // Exclusive bounds with a fraction lie between two whole numbers.
      {R"({"above":1})", ""},
      {R"({"above":3})", ""},
      {R"({"above":4})", "above in body should be less than 3.5"},
      {R"({"above":-9223372036854775808})", "above in body should be greater than 0.5"},
      // Bounds of 2^63 and more (here 2^63 and the unsigned maximum, 2^64 as a double).
      {R"({"huge":9223372036854775808})", ""},
      {R"({"huge":18446744073709551615})", ""},
      {R"({"huge":9223372036854775807})", "huge in body should be greater than or equal to 9223372036854775808"},
      // A float keeps its float rule.
      {R"({"ratio":0.5})", ""},
      {R"({"ratio":1.25})", "ratio in body should be less than or equal to 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(OnlyMessage(ReadModel<TLimits>(c.in).Validate()), c.want) << c.in;

  // Checks the same upper bound on another model with the largest signed 64-bit value. The failure
  // is kept because both its message and its recorded value are examined.
  auto failure = ReadModel<models::V1AwsMachinePoolCloudConfigEntity>(
                     R"({"instanceType":"t3.large","rootDeviceSize":9223372036854775807})")
                     .Validate();
  EXPECT_EQ(OnlyMessage(failure), "rootDeviceSize in body should be less than or equal to 2000");
  // The value must keep all its digits: passing through a double would turn the final 807 into
  // 808.
  EXPECT_EQ(failure.Entries()[0].Value(), "9223372036854775807");
}

// Runs the uniqueness check over numbers, texts and records, with equality decided field by field.
// Some rows are easy to misjudge: 0 and -0 are equal, but an untyped 1 and 1.0 differ. Times
// written with Z and +00:00 match, yet the same instant written at +01:00 does not, and a
// difference of one nanosecond is enough to keep two times apart.
TEST(ValidationGuards, UniqueItemsByTheModelsEquality) {
  struct Case {
    std::string name, in;
    // True when validation must report a repeated item, false when the record must pass.
    bool duplicate;
    // Changes the record after reading: values as code builds them, which
    // reading never gives.
    std::function<void(TLimits&)> then = nullptr;
  } cases[] = {
      {"equal neighbours", R"({"points":[1,1]})", true},
      {"equal apart", R"({"points":[1,2,3,4,1]})", true},
      {"all different", R"({"points":[1,2,3,4,5]})", false},
      {"minus zero equals zero", R"({"points":[0,5,-0]})", true},
      {"texts apart", R"({"names":["a","b","c","a"]})", true},
      {"texts of another case differ", R"({"names":["a","A"]})", false},
      {"records apart", R"({"records":[{"n":1},{"n":2},{"n":1}]})", true},
      {"records with zero and minus zero", R"({"records":[{"n":0,"items":["x"]},{"n":-0,"items":["x"]}]})", true},
      {"any values compare as maps", R"({"records":[{"any":{"a":1,"b":[2]}},{"n":3},{"any":{"b":[2],"a":1}}]})", true},
      {"any numbers compare by their text", R"({"records":[{"any":1},{"any":1.0}]})", false},
      {"absent list differs from empty", R"({"records":[{"items":[]},{}]})", false},
      {"the same time", R"({"records":[{"when":"2024-01-01T00:00:00Z"},{"when":"2024-01-01T00:00:00.000Z"}]})", true},
      {"the same instant at another offset",
       R"({"records":[{"when":"2024-01-01T00:00:00Z"},{"when":"2024-01-01T01:00:00+01:00"}]})", false},
      {"times apart below a millisecond",
       R"({"records":[{"when":"2024-01-01T00:00:00.000000001Z"},{"when":"2024-01-01T00:00:00.000999999Z"},)"
       R"({"when":"2024-01-01T00:00:00.000000002Z"}]})",
       false},
      {"the same time to the nanosecond among times apart below a millisecond",
       R"({"records":[{"when":"2024-01-01T00:00:00.000000001Z"},{"when":"2024-01-01T00:00:00.000000002Z"},)"
       R"({"when":"2024-01-01T00:00:00.000000001+00:00"}]})",
       true},
      {"any objects built in another key order", R"({"records":[{"n":1},{"n":1}]})", true,
       [](TLimits& l) {
         // Both records carry the same n, so the outcome rests on these values alone. They hold
         // the same keys in opposite order, at the top level and inside b, and must still count as
         // equal.
         l.records[0]->any = *json::Parse(R"({"a":1,"b":{"c":[2],"d":null}})");
         l.records[1]->any = *json::Parse(R"({"b":{"d":null,"c":[2]},"a":1})");
       }},
      {"any objects built with a repeated key", R"({"records":[{"n":1},{"n":1}]})", true,
       [](TLimits& l) {
         // With a given twice, the last value counts: this object must equal the plain {"a":2} in
         // the other record.
         l.records[0]->any = *json::Parse(R"({"a":1,"a":2})");
         l.records[1]->any = *json::Parse(R"({"a":2})");
       }},
      {"two absent records", R"({"records":[null,{},null]})", true},
      {"absent and empty record", R"({"records":[null,{}]})", false},
  };
  for (const auto& c : cases) {
    TLimits l = ReadModel<TLimits>(c.in);
    // Has to run before Validate, or the check would see the record as read. Most rows leave the
    // function empty, and calling an empty std::function throws, hence the test.
    if (c.then) c.then(l);
    openapi::Failure f = l.Validate();
    EXPECT_EQ(!FailureShape(f).empty(), c.duplicate) << c.name << "\n" << f.Text();
    // Valid rows have no entry to look at, so the code is checked only on failure. It shows that
    // the row failed for a repeated item and not for some other rule.
    if (f) EXPECT_EQ(f.Entries()[0].Code(), openapi::kUniqueCode) << c.name;
  }
}

}  // namespace
}  // namespace nerith::openapi_test
