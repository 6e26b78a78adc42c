/*
 * Checks two halves of the schema library: Reflect, which turns a described record into a schema
 * that Marshal prints as JSON, and Validate, which checks a JSON document against a schema text.
 * The sample records exist to feed Reflect; each has a Describe overload holding its field table,
 * which record::TypeOf reaches by type. The Validate tests don't use those records but a
 * handwritten schema, and compare the violation texts exactly, order included. Both calls report
 * failure through a result that must be tested before its value is read.
 */
#include "platform/schema/schema.h"

#include <gtest/gtest.h>

namespace nerith::schema {
namespace {

struct Leaf {
  std::string Name;
  bool operator==(const Leaf&) const = default;
};
// The pointer only selects the overload and is never read. The table is a function-local static,
// so it is built on the first call and the returned reference stays valid afterwards.
const record::Type& Describe(const Leaf*) {
  using Self = Leaf;
  // The option set here shows up as "additionalProperties":false wherever Leaf appears as an
  // object in the expected text. Sample passes {} and gets no such keyword at its top level.
  static const record::Type t = record::MakeRecord<Self>("test.Leaf", record::RecordOptions{true}, {
      NERITH_FIELD(Name, "name").Required(),
  });
  return t;
}

struct Sample {
  std::optional<bool> Debug;
  int64_t Port = 0;
  std::vector<std::string> Tags;
  std::vector<Leaf> Always;
  std::string Mode;
  uint64_t Size = 0;
  std::string Secret;
  Leaf Embedded;
  std::map<std::string, Leaf> ByName;
  std::string Hidden;
  bool operator==(const Sample&) const = default;
};
// Each annotation has a visible effect in the expected text. An example or default is converted to
// the member's type, so "8050" becomes the number 8050, and the example on tags lands on its
// items. The enum splits at the comma. Embedded lifts Leaf's "name", with its required mark, into
// the outer object, and the field with Json("-") leaves no property at all.
const record::Type& Describe(const Sample*) {
  using Self = Sample;
  static const record::Type t = record::MakeRecord<Self>("test.Sample", {}, {
      NERITH_FIELD(Debug, "debug").Example("false").Default("false"),
      NERITH_FIELD(Port, "port").Title("Port").Description("").Example("8050").Default("8050"),
      NERITH_FIELD(Tags, "tags").Example("a"),
      NERITH_FIELD(Always, "always").Always(),
      NERITH_FIELD(Mode, "mode").Enum("x,y").Pattern("^[a-z]+$").Examples(R"(["x", "y"])"),
      NERITH_FIELD(Size, "size"),
      NERITH_FIELD(Secret, "secret").Internal(),
      NERITH_FIELD(Embedded, "").Embedded(),
      NERITH_FIELD(ByName, "byName"),
      NERITH_FIELD(Hidden, "hidden").Json("-"),
  });
  return t;
}

TEST(Reflect, AnnotationsTypesAndKeywordOrder) {
  auto s = Reflect(record::TypeOf<Sample>());
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  auto text = Marshal(*s);
  ASSERT_TRUE(text.has_value());
  // The comparison is byte for byte, so it pins the order of keywords as well as their values:
  // required comes first, type last, and properties are sorted by name rather than by table
  // position. It also pins the null handling: the optional bool and the Always list accept null,
  // while the plain list in tags does not. The unsigned size gains a minimum of 0, and the empty
  // description on port is still written.
  EXPECT_EQ(*text,
            R"({"required":["name"],"properties":{)"
            R"("always":{"items":{"required":["name"],"additionalProperties":false,"properties":{"name":{"type":"string"}},"type":"object"},"type":["array","null"]},)"
            R"("byName":{"additionalProperties":{"required":["name"],"additionalProperties":false,"properties":{"name":{"type":"string"}},"type":"object"},"type":"object"},)"
            R"("debug":{"default":false,"type":["null","boolean"]},)"
            R"("mode":{"examples":["x","y"],"pattern":"^[a-z]+$","enum":["x","y"],"type":"string"},)"
            R"("name":{"type":"string"},)"
            R"("port":{"title":"Port","description":"","default":8050,"examples":[8050],"type":"integer"},)"
            R"("secret":{"type":"string"},)"
            R"("size":{"minimum":0,"type":"integer"},)"
            R"("tags":{"items":{"examples":["a"],"type":"string"},"type":"array"}},"type":"object"})");

  ReflectOptions no_internal;
  // A field for which keep returns false is left out of the schema. Without a filter the internal
  // field is present, as the "secret" property above shows.
  no_internal.keep = [](const record::Field& f) { return !f.internal; };
  auto filtered = Reflect(record::TypeOf<Sample>(), no_internal);
  ASSERT_TRUE(filtered.has_value());
  EXPECT_FALSE(filtered->properties.contains("secret"));
  EXPECT_TRUE(filtered->properties.contains("port"));

  auto indented = Marshal(*Reflect(record::TypeOf<Leaf>()), true);
  EXPECT_EQ(*indented,
            "{\n  \"required\": [\n    \"name\"\n  ],\n  \"additionalProperties\": false,\n  \"properties\": {\n"
            "    \"name\": {\n      \"type\": \"string\"\n    }\n  },\n  \"type\": \"object\"\n}");
}

struct BadDefault {
  int64_t Port = 0;
};
// "eighty" cannot be read as an integer. Building the record type does not report this; the
// mismatch surfaces as an error from Reflect.
const record::Type& Describe(const BadDefault*) {
  using Self = BadDefault;
  static const record::Type t =
      record::MakeRecord<Self>("test.BadDefault", {}, {NERITH_FIELD(Port, "port").Default("eighty")});
  return t;
}

TEST(Reflect, AnnotationThatDoesNotFitFails) {
  EXPECT_FALSE(Reflect(record::TypeOf<BadDefault>()).has_value());
}

// Only the zorvik object and the entries of its users refuse unknown keys. The top level does not,
// so a stray "other" passes, and the empty schema under tags accepts values of any shape.
constexpr std::string_view kSchema = R"({
  "required": ["zorvik"],
  "properties": {
    "install": {"properties": {
      "device": {"pattern": "^(auto|/|(/[a-zA-Z0-9_-]+)+)$", "type": "string"},
      "system": {"properties": {"size": {"minimum": 0, "type": "integer"}}, "type": "object"}},
      "type": "object"},
    "env": {"items": {"type": "string"}, "type": "array"},
    "pkg": {"type": ["null", "string"]},
    "sel": {"type": ["array", "null"]},
    "tags": {"additionalProperties": {}, "type": "object"},
    "zorvik": {"additionalProperties": false, "properties": {
      "mode": {"enum": ["airgap", "connected"], "type": "string"},
      "users": {"additionalProperties": {"additionalProperties": false, "properties": {"name": {"type": "string"}}, "type": "object"}, "type": "object"}},
      "type": "object"}},
  "type": "object"})";

// Violations are expected in a fixed order, not in document order: env comes before pkg although
// the document names pkg first, and alpha before zeta. A fault inside a member precedes the
// unknown-key fault of the object around it. Paths join keys and list indexes with dots, as in
// env.1, and the top level is written (root). A number with a zero fraction such as 2.0 counts as
// an integer, 1.5 does not. "/dev/" fails the pattern because each slash needs at least one
// character after it.
TEST(Validate, ViolationTexts) {
  struct Case {
    const char* doc;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"zorvik":{}})", {}},
      {R"({"zorvik":{},"pkg":null,"sel":null,"tags":{"a":{"b":[1]}},"other":1})", {}},
      {R"({})", {"(root): zorvik is required"}},
      {"null", {"(root): Invalid type. Expected: object, given: null"}},
      {"[1,2]", {"(root): Invalid type. Expected: object, given: array"}},
      {R"({"zorvik":{"mode":"offline"}})",
       {R"(zorvik.mode: zorvik.mode must be one of the following: "airgap", "connected")"}},
      {R"({"zorvik":{"zeta":1,"alpha":2}})",
       {"zorvik: Additional property alpha is not allowed", "zorvik: Additional property zeta is not allowed"}},
      {R"({"zorvik":{"users":{"u":{"name":3,"x":1}}}})",
       {"zorvik.users.u.name: Invalid type. Expected: string, given: integer",
        "zorvik.users.u: Additional property x is not allowed"}},
      {R"({"zorvik":{},"install":{"device":"sda"}})",
       {"install.device: Does not match pattern '^(auto|/|(/[a-zA-Z0-9_-]+)+)$'"}},
      {R"({"zorvik":{},"install":{"device":"/dev/"}})",
       {"install.device: Does not match pattern '^(auto|/|(/[a-zA-Z0-9_-]+)+)$'"}},
      {R"({"zorvik":{},"install":{"device":"/dev/nvme0n1","system":{"size":-1}}})",
       {"install.system.size: Must be greater than or equal to 0"}},
      {R"({"zorvik":{},"install":{"system":{"size":1.5}}})",
       {"install.system.size: Invalid type. Expected: integer, given: number"}},
      {R"({"zorvik":{},"install":{"system":{"size":2.0}}})", {}},
      {R"({"zorvik":{},"pkg":5,"env":["a",true]})",
       {"env.1: Invalid type. Expected: string, given: boolean",
        "pkg: Invalid type. Expected: [null,string], given: integer"}},
  };
  for (const auto& c : cases) {
    auto got = Validate(kSchema, c.doc);
    // A document that breaks the schema is still a successful validation; the violations are the
    // value. An error here would mean that the check could not run.
    ASSERT_TRUE(got.has_value()) << c.doc << ": " << got.error().Message();
    std::vector<std::string> texts;
    for (const auto& v : *got) texts.push_back(v.String());
    EXPECT_EQ(texts, c.want) << c.doc;
  }
}

// These inputs stop validation itself, so they give an error instead of violations: a schema that
// is not JSON, an unknown type name, a pattern that does not compile, and last a sound schema with
// a document that is not JSON.
TEST(Validate, UnusableSchema) {
  EXPECT_FALSE(Validate("{", "{}").has_value());
  EXPECT_FALSE(Validate(R"({"type":"text"})", "{}").has_value());
  EXPECT_FALSE(Validate(R"({"pattern":"("})", "{}").has_value());
  EXPECT_FALSE(Validate(R"({"type":"object"})", "{").has_value());
}

}  // namespace
}  // namespace nerith::schema
