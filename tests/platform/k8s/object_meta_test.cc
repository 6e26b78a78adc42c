#include "platform/k8s/object_meta.h"

#include <gtest/gtest.h>

namespace nerith::k8s {
namespace {

TEST(Time, ParseAndFormat) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: parse fails
  } cases[] = {
      {"2024-06-19T12:34:56Z", "2024-06-19T12:34:56Z"},
      {"2024-06-19T12:34:56.999999999Z", "2024-06-19T12:34:56Z"},
      {"2024-06-19T00:30:00+01:00", "2024-06-18T23:30:00Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-06-19 12:34:56Z", nullptr},
      {"2024-06-19T12:34:56", nullptr},
      {"2024-06-19T24:00:00Z", nullptr},
      {"2024-06-19T12:34:56Zjunk", nullptr},
  };
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.in);
    if (!c.out) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->RFC3339(), c.out) << c.in;
  }
  EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(Time::FromUnix(0).RFC3339(), "1970-01-01T00:00:00Z");
}

TEST(ObjectMeta, JsonForm) {
  ObjectMeta m;
  EXPECT_EQ(*json::Marshal(m), R"({"creationTimestamp":null})");
  m.name = "x";
  m.namespace_ = "ns";
  m.generation = 2;
  m.creationTimestamp = Time::FromUnix(1718800496);
  m.deletionTimestamp = Time();
  m.labels = {{"b", "2"}, {"a", "1"}};
  m.ownerReferences = {{.kind = "K", .controller = false}};
  m.finalizers = {"f"};
  m.managedFields = {{.manager = "m", .fieldsV1 = *json::Parse(R"({"f:a":{}})")}};
  const std::string want =
      R"({"name":"x","namespace":"ns","generation":2,"creationTimestamp":"2024-06-19T12:34:56Z",)"
      R"("deletionTimestamp":null,"labels":{"a":"1","b":"2"},)"
      R"("ownerReferences":[{"apiVersion":"","kind":"K","name":"","uid":"","controller":false}],)"
      R"("finalizers":["f"],"managedFields":[{"manager":"m","fieldsV1":{"f:a":{}}}]})";
  auto text = json::Marshal(m);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, want);

  ObjectMeta back;
  back.creationTimestamp = Time::FromUnix(5);
  ASSERT_FALSE(json::Unmarshal(*text, back));
  // A zero deletion time is written as null, which reads back as absent.
  EXPECT_FALSE(back.deletionTimestamp.has_value());
  back.deletionTimestamp = Time();
  EXPECT_EQ(back, m);
  // A null time stamp reads as the zero time.
  ASSERT_FALSE(json::Unmarshal(R"({"creationTimestamp":null,"deletionTimestamp":null})", back));
  EXPECT_TRUE(back.creationTimestamp.IsZero());
  EXPECT_FALSE(back.deletionTimestamp.has_value());
}

}  // namespace
}  // namespace nerith::k8s
