// The field kinds of the generated models beyond text, booleans and the
// common numbers, and the irregular validation rules, on test-only models.
#include <gtest/gtest.h>

#include <limits>

#include "platform/openapi/model.h"
#include "tests/platform/openapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::openapi_test {
namespace {

using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// Every case is read, written and compared as text, so key order and number form count.
// whenAlways, rawAlways and flags are written as null when unset, while the other fields are left
// out. Times get three decimals, so 12.5 seconds become 12.500. Keys in free-form values are
// sorted, but the number 1e2 keeps its spelling. Inside lists, null and empty stay apart.
TEST(FieldKinds, ReadWriteTable) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;  // written back
  } cases[] = {
      {"all unset", "{}", R"({"whenAlways":null,"rawAlways":null,"flags":null})"},
      {"nullable time absent, null and value differ", R"({"when":null,"whenAlways":"2024-03-05T10:11:12.5Z"})",
       R"({"whenAlways":"2024-03-05T10:11:12.500Z","rawAlways":null,"flags":null})"},
      {"nullable time keeps the zero time", R"({"when":"0001-01-01T00:00:00Z"})",
       R"({"when":"0001-01-01T00:00:00.000Z","whenAlways":null,"rawAlways":null,"flags":null})"},
      {"bytes as standard base64", R"({"raw":"AP8/Pw==","rawAlways":""})",
       R"({"whenAlways":null,"raw":"AP8/Pw==","rawAlways":"","flags":null})"},
      {"opaque and any-map kept as they came", R"({"opaque":{"b":[1,"x"],"a":null},"anyMap":{"k":{"z":1e2}}})",
       R"({"whenAlways":null,"rawAlways":null,"opaque":{"a":null,"b":[1,"x"]},"anyMap":{"k":{"z":1e2}},"flags":null})"},
      {"lists of scalars",
       R"({"flags":[true,false],"i8s":[-128,127],"i16s":[-32768],"i32s":[7],"i64s":[-9223372036854775808],)"
       R"("u8s":[0,255],"f32s":[0.1,1e-7,3.4028235e38],"f64s":[0.1]})",
       R"({"whenAlways":null,"rawAlways":null,"flags":[true,false],"i8s":[-128,127],"i16s":[-32768],"i32s":[7],)"
       R"("i64s":[-9223372036854775808],"u8s":[0,255],"f32s":[0.1,1e-7,3.4028235e+38],"f64s":[0.1]})"},
      {"unsigned and small scalars", R"({"i16":-2,"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,)"
                                     R"("f32":2.5,"u16Maybe":0})",
       R"({"whenAlways":null,"rawAlways":null,"flags":null,"i16":-2,"u8":255,"u16":65535,"u32":4294967295,)"
       R"("u64":18446744073709551615,"f32":2.5,"u16Maybe":0})"},
      {"lists of lists, maps of lists, lists of bytes",
       R"({"grid":[["a"],[],null],"groups":{"b":["x"],"a":null},"blobs":["aGk=",null,""]})",
       R"({"whenAlways":null,"rawAlways":null,"flags":null,"grid":[["a"],[],null],"groups":{"a":null,"b":["x"]},)"
       R"("blobs":["aGk=",null,""]})"},
  };
  // Comparing the text alone would miss a value lost on both sides, so the written form is read
  // again and compared as a record.
  for (const auto& c : cases) {
    TKinds k = ReadModel<TKinds>(c.in);
    EXPECT_EQ(WriteModel(k), c.out) << c.name;
    EXPECT_EQ(ReadModel<TKinds>(c.out), k) << c.name;  // the written form reads back to the same value
  }
  TKinds b = ReadModel<TKinds>(R"({"raw":"AP8/Pw==","blobs":[""]})");
  // The length is passed because the first byte is NUL; without it the expected string would be
  // empty.
  EXPECT_EQ(std::string(b.raw), std::string("\x00\xff??", 4));
  // An absent bytes field is not present, while the empty text in blobs on the next line is. Code
  // that tests only for emptiness would mix the two up.
  EXPECT_FALSE(b.rawAlways.IsPresent());
  EXPECT_TRUE(b.blobs[0].IsPresent());
  EXPECT_FALSE(ReadModel<TKinds>("{}").when.has_value());
  // A date without a time of day is accepted as a time.
  EXPECT_TRUE(ReadModel<TKinds>(R"({"when":"2024-01-01"})").when.has_value());
}

// A present empty map of records is written as {} where the field is always
// written, through both ways of reading; absent, as null.
TEST(FieldKinds, PresentEmptyMapOfRecords) {
  // reports is written even when it is absent, seen only when it has entries, so the present but
  // empty seen of the first case vanishes from the output. A null entry such as b reads as an
  // empty record and is written as {}.
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"reports":{},"seen":{}})", R"({"reports":{}})"},
      {R"({"reports":{"a":{}},"seen":{"b":null}})", R"({"reports":{"a":{}},"seen":{"b":{}}})"},
      {"{}", R"({"reports":null})"},
      {R"({"reports":null})", R"({"reports":null})"},
  };
  for (const auto& c : cases) {
    // The same text goes in by both ways, straight from the text and through a parsed value. Each
    // result is written out as well as compared, so an error shared by both still shows.
    TLimits streamed = ReadModel<TLimits>(c.in);
    TLimits parsed;
    ASSERT_FALSE(parsed.ReadJson(*json::Parse(c.in))) << c.in;
    EXPECT_EQ(WriteModel(streamed), c.out) << c.in;
    EXPECT_EQ(WriteModel(parsed), c.out) << c.in;
    EXPECT_EQ(streamed, parsed) << c.in;
  }
  // The empty map is known to be present in memory, although writing leaves it out.
  EXPECT_TRUE(ReadModel<TLimits>(R"({"seen":{}})").seen.IsPresent());
}

TEST(FieldKinds, ReadingFailures) {
  // The numbers lie just past their range: 256 for eight unsigned bits, 32768 for sixteen signed
  // ones, 18446744073709551616 for sixty-four unsigned ones, and 3.5e38 above the largest float of
  // about 3.4028235e38. The rest are wrong types or texts that are not strict base64 or a time.
  const char* bad[] = {
      R"({"raw":"AP8/Pw="})",       // padding
      R"({"raw":"AP8/P w=="})",     // white space
      R"({"raw":"AP8-_w=="})",      // URL-safe alphabet
      R"({"raw":1})",               // not a text
      R"({"u8":256})",   R"({"u8s":[-1]})",       R"({"i16":32768})", R"({"u64":18446744073709551616})",
      R"({"f32":3.5e38})", R"({"i8s":[1.5]})",    R"({"flags":[1]})", R"({"grid":[[1]]})",
      R"({"groups":{"a":"x"}})",    R"({"when":7})",  R"({"when":"yesterday"})",
  };
  for (const char* in : bad) {
    TKinds k;
    // A value set beforehand shows that a failed read leaves the record alone: after {"u8":256} it
    // is still 9, not 0 or a truncated number.
    k.u8 = 9;
    EXPECT_TRUE(k.UnmarshalBinary(in)) << in;
    EXPECT_EQ(k.u8, 9) << in;
  }
  TKinds nan;
  nan.f32s = {std::numeric_limits<float>::quiet_NaN()};
  // JSON has no form for NaN, so writing must fail. False means failure here, because
  // MarshalBinary returns a value, whereas UnmarshalBinary above returns an error.
  EXPECT_FALSE(nan.MarshalBinary());
}

// A whole text is read straight into the records; what it gives must be what
// parsing the text and decoding the parsed value gives, failures included.
TEST(FieldKinds, TextReadsAsItsParsedValue) {
  // The nesting sits under a key the model does not know, so the direct reader has to treat depth
  // in a value it skips just as the parser does.
  std::string deep = R"({"junk":)" + std::string(10001, '[') + std::string(10001, ']') + "}";
  const std::string cases[] = {
      R"({"name":"a","label":null,"count":-7,"entries":[{"name":"e","items":["x"]},null,{}]})",
      // Last duplicate wins; a repeated list is read over the earlier one.
      R"({"entries":[{"name":"a","items":["x"]},{"name":"b"}],"entries":[{"items":["y"]}],"label":"1","label":"2"})",
      // Keys of another letter case; unknown keys with values of every kind.
      R"({"NAME":"x","Rules":{"TAGS":[null,{"name":"t"}],"colour":"red"},"zz":{"a":[1,{"b":null}],"c":"é"}})",
      R"({"rules":{"entries":{"b":{"name":"2"},"a":null,"b":{"items":[]}},"shade":"dark"},"kinds":{"u8":255,"when":"2024-03-05T10:11:12Z","opaque":{"k":[true]}}})",
      R"({"name":"tab\t \"q\" \ud83d\ude00 \ud800 lone"})",
      std::string(R"({"label":")") + "\xff\xc3 bad bytes" + R"("})",
      R"({"rules":null,"kinds":null,"entries":null,"label":null})",
      R"( {"name" : "spaced" , "entries" : [ { } ] } )",
      std::string(R"({"name":"nul"})") + '\0',
      "null",
      deep,
      // Failures: types, ranges, syntax after a type failure, trailing text.
      R"({"count":"7"})",
      R"({"count":2147483648})",
      R"({"rules":[]})",
      R"({"entries":{}})",
      R"({"rules":{"entries":[]}})",
      R"({"entries":[1]})",
      R"({"name":7,)",
      R"({"count":1} x)",
      std::string(R"({"name":"a"})") + '\0' + "x",
      "[]",
      "",
      R"({"name":"a")",
      R"({"name":"a",})",
      R"({"entries":[{"name":"a"},]})",
      R"({"kinds":{"when":"yesterday"}})",
      R"({"name":"\x"})",
  };
  for (const std::string& text : cases) {
    TTree streamed;
    // Both records start with the same name, which shows what a read does to old content: a
    // failure keeps "before", and a success replaces the whole record, so a text without a name
    // does not keep it.
    streamed.name = "before";
    Error got = streamed.UnmarshalBinary(text);
    TTree parsed;
    parsed.name = "before";
    Error want;
    std::string_view trimmed = text;  // NUL bytes at both ends are no part of the text
    while (!trimmed.empty() && trimmed.back() == '\0') trimmed.remove_suffix(1);
    while (!trimmed.empty() && trimmed.front() == '\0') trimmed.remove_prefix(1);
    // Parsing comes first, so a syntax error outranks a type error met earlier in the text. For
    // {"name":7, the expected error is the parser's, and the direct reader must go on past the
    // wrong type to find it.
    auto v = json::Parse(trimmed);
    if (!v) {
      want = v.error();
    } else {
      // Decoding goes into a fresh record that is copied only on success. Decoding into parsed
      // directly could leave it half filled after a failure, and the comparison below would then
      // demand the wrong thing.
      TTree fresh;
      want = fresh.ReadJson(*v);
      if (!want) parsed = fresh;
    }
    // This stops the test before messages are compared when only one side failed. The text is cut
    // to 80 characters because the deeply nested case is over 20000 long.
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << text.substr(0, 80);
    if (want) EXPECT_EQ(got.Message(), want.Message()) << text.substr(0, 80);
    EXPECT_EQ(streamed, parsed) << text.substr(0, 80);
  }
}

// Each failure is worked out while the table is built, and the loop only compares shapes. An empty
// shape means the record passed, and names in parentheses are the fields that failed, so (since
// raw) shows that checking goes on after the first missing field. Required asks for presence, not
// for a non-zero value: the zero time and empty bytes pass. The bound on f32 refuses 0.25 but
// passes 0, which counts as unset.
TEST(FieldKinds, ValidationTable) {
  struct Case {
    std::string name;
    openapi::Failure got;
    std::string shape;
  } cases[] = {
      {"kinds without checks pass", ReadModel<TKinds>(R"({"flags":[],"blobs":[null]})").Validate(), ""},
      {"present nullable time is checked",
       [] {
         TKinds k;
         // Year 10000 does not fit the four-digit year of the text form, so the value is built in
         // code and not read from JSON.
         k.when = models::V1Time::FromCivil(10000, 1, 1);
         return k.Validate();
       }(),
       "(when)"},
      {"bound on float32", ReadModel<TKinds>(R"({"f32":0.25})").Validate(), "(f32)"},
      {"bound 0 is unset", ReadModel<TKinds>(R"({"f32":0})").Validate(), ""},
      {"required nullable time and bytes absent", ReadModel<TChecked>("{}").Validate(), "(since raw)"},
      {"required present zero time and empty bytes pass",
       ReadModel<TChecked>(R"({"since":"0001-01-01T00:00:00Z","raw":""})").Validate(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();
}

// Most inputs carry a valid shade, because an empty one fails by itself and would add to the
// shape.
TEST(IrregularRules, Table) {
  // A second pair of parentheses is a nested record's failure passed up whole, so ((name)) holds
  // no key or index. With b and a both empty, only entries.a is reported: keys are taken in order
  // and the first failure ends the check. Tags stop in the same way, so two elements without a
  // name give one failure. Uniqueness compares whole values: two nulls are equal, but an absent
  // items list differs from an empty one.
  struct Case {
    std::string name;
    std::string in;
    std::string shape;
  } cases[] = {
      // Entries of a map of records are checked in ascending key order.
      {"entries required, first key in order", R"({"shade":"dark","entries":{"b":{},"a":{},"c":{"name":"n"}}})",
       "(entries.a)"},
      {"nested entry failure passes up unchanged", R"({"shade":"dark","entries":{"b":{"items":[]},"a":{"name":"n"}}})",
       "((name))"},
      {"empty map passes", R"({"shade":"dark","entries":{}})", ""},
      {"nullable enum present and empty", R"({"shade":"dark","colour":""})", "(colour)"},
      {"nullable enum absent", R"({"shade":"dark","colour":null})", ""},
      {"nullable enum case differs", R"({"shade":"dark","colour":"Red"})", "(colour)"},
      {"always-written enum type fails on empty", "{}", "(shade)"},
      {"always-written enum type value", R"({"shade":"light"})", ""},
      {"unique by deep equality", R"({"shade":"dark","tags":[{"name":"a","items":["x"]},{"name":"a","items":["x"]}]})",
       "(tags)"},
      {"absent list differs from empty", R"({"shade":"dark","tags":[{"name":"a"},{"name":"a","items":[]}]})", ""},
      {"two absent elements are equal", R"({"shade":"dark","tags":[null,null]})", "(tags)"},
      {"first failing element only", R"({"shade":"dark","tags":[{"name":"a"},{"items":["1"]},{"items":["2"]}]})",
       "((name))"},
  };
  for (const auto& c : cases) {
    openapi::Failure f = ReadModel<TRules>(c.in).Validate();
    EXPECT_EQ(FailureShape(f), c.shape) << c.name << "\n" << f.Text();
  }
  // The shape shows only which field failed, so the full text with the allowed values is checked
  // once here.
  EXPECT_EQ(ReadModel<TRules>(R"({"shade":"dark","colour":""})").Validate().Entries()[0].Message(),
            "colour in body should be one of [red green]");
}

// A list type used on its own has no field around it, so a duplicate gives a plain failure with an
// empty name instead of a composite one.
TEST(IrregularRules, BareListTypeFailures) {
  TEntries list;
  ASSERT_FALSE(ReadTEntries(list, *json::Parse(R"([{"name":"a"},{"name":"a"}])")));
  openapi::Failure dup = ValidateTEntries(list);
  EXPECT_FALSE(dup.IsComposite());
  EXPECT_EQ(dup.Name(), "");
  EXPECT_EQ(dup.Code(), openapi::kUniqueCode);

  // The same list is used again, so reading must replace the two equal elements; left in place,
  // they would fail as duplicates once more. The null element is passed over, and the failure
  // comes from the empty record after it.
  ASSERT_FALSE(ReadTEntries(list, *json::Parse(R"([{"name":"a"},null,{}])")));
  openapi::Failure elem = ValidateTEntries(list);
  EXPECT_EQ(FailureShape(elem), "(name)");  // the element's composite, passed up unchanged

  // Validate of a named any-value type accepts everything.
  EXPECT_FALSE(ValidateTOpaque(*json::Parse(R"({"anything":[1,2]})")));
}

}  // namespace
}  // namespace nerith::openapi_test
