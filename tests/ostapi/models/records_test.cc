// V1Time, the service answers and the cluster definition request.
#include <functional>

#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/json/json.h"
#include "platform/openapi/formats.h"
#include "platform/openapi/model.h"

namespace nerith::models {
namespace {

// Quotes and escapes the text as a JSON string, the form in which UnmarshalJSON takes a time.
std::string TimeJson(std::string_view text) {
  std::string quoted;
  json::AppendQuoted(quoted, text);
  return quoted;
}

TEST(V1TimeTest, ReadingForms) {
  // Reading is lenient and writing has one form: three fraction digits and an offset with a colon.
  // "09.9876543+02:00" becomes "09.987+02:00", a comma may stand for the point, so "09,5Z" becomes
  // "09.500Z", and a missing clock time or offset reads as midnight or UTC. Empty text is read as
  // the Unix epoch, which is not the zero time that a new V1Time holds.
  struct Case {
    std::string in;
    std::string written;
  } cases[] = {
      {"2024-03-05T14:07:09.987654+02:00", "2024-03-05T14:07:09.987+02:00"},
      {"2024-03-05T14:07:09.987654+0200", "2024-03-05T14:07:09.987+02:00"},
      {"2024-03-05T14:07:09.987Z", "2024-03-05T14:07:09.987Z"},
      {"2024-03-05T14:07:09.987-0530", "2024-03-05T14:07:09.987-05:30"},
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05T14:07:09.9876543+02:00", "2024-03-05T14:07:09.987+02:00"},
      {"2024-03-05T14:07:09,5Z", "2024-03-05T14:07:09.500Z"},
      {"2024-03-05T14:07:09", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05T14:07:09.123456789123", "2024-03-05T14:07:09.123Z"},
      {"2024-03-05T4:07:09Z", "2024-03-05T04:07:09.000Z"},
      {"2024-03-05T14:07Z", "2024-03-05T14:07:00.000Z"},
      {"2024-03-05T14:07", "2024-03-05T14:07:00.000Z"},
      {"2024-03-05 14:07:09.25", "2024-03-05T14:07:09.250Z"},
      {"2024-03-05", "2024-03-05T00:00:00.000Z"},
      {"2024-02-29", "2024-02-29T00:00:00.000Z"},
      {"", "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    V1Time t;
    Error e = t.UnmarshalJSON(TimeJson(c.in));
    ASSERT_FALSE(e) << c.in << ": " << e.Message();
    EXPECT_EQ(t.String(), c.written) << c.in;
    EXPECT_FALSE(t.Validate()) << c.in;
  }
  // The instant is kept with its offset.
  auto t = *V1Time::Parse("2024-03-05T14:07:09.987654+02:00");
  EXPECT_EQ(t.OffsetSeconds(), 7200);
  // 14:07:09 at +02:00 is 12:07:09 UTC, so both give the same Unix seconds; the fraction is not
  // part of that number.
  EXPECT_EQ(t.UnixSeconds(), V1Time::Parse("2024-03-05T12:07:09Z")->UnixSeconds());
}

TEST(V1TimeTest, BadTextsKeepTheOldValue) {
  // Leniency ends at values that can't exist, such as 30 February, month 13 or 29 February in
  // 2023, and at a lower-case t, a two-digit year, hour 24 or an offset hour of one digit.
  const char* bad[] = {"2024-02-30T00:00:00Z", "2024-03-05t14:07:09Z", "2024-13-01", "24-03-05", "2024-03-05T24:00:00Z",
                       "2024-03-05T14:60:00Z", "2024-03-05T14:07:09+2:00", "now",
                       "2024-03-05T14:07:09ZZ", "2023-02-29"};
  for (const char* in : bad) {
    // 42 is neither the zero time nor the epoch, so a failed read that reset the value would show.
    V1Time t = V1Time::FromUnix(42);
    EXPECT_TRUE(t.UnmarshalJSON(TimeJson(in))) << in;
    EXPECT_EQ(t, V1Time::FromUnix(42)) << in;
  }
  V1Time t = V1Time::FromUnix(42);
  EXPECT_TRUE(t.UnmarshalJSON("12"));
  EXPECT_FALSE(t.UnmarshalJSON("null"));
  EXPECT_EQ(t, V1Time::FromUnix(42)) << "null leaves UnmarshalJSON's receiver";
  // t still holds 42 when this call starts, so the zero time found afterwards comes from it.
  EXPECT_FALSE(t.UnmarshalBinary("null"));
  EXPECT_TRUE(t.IsZero()) << "null gives UnmarshalBinary the zero time";
}

TEST(V1TimeTest, WritingAndValidation) {
  EXPECT_EQ(V1Time().String(), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(*V1Time().MarshalBinary(), R"("0001-01-01T00:00:00.000Z")");
  EXPECT_EQ(V1Time::FromCivil(2024, 3, 5, 14, 7, 9, 987654000, 7200).String(), "2024-03-05T14:07:09.987+02:00");
  EXPECT_EQ(V1Time::FromUnix(0, 999999999).String(), "1970-01-01T00:00:00.999Z") << "cut off, not rounded";
  // The offset is -12615 seconds, that is -03:30:15. The written form has no place for the seconds
  // of an offset, so the 15 are dropped.
  EXPECT_EQ(V1Time::FromCivil(2024, 1, 1, 0, 0, 0, 0, -(3 * 3600 + 30 * 60 + 15)).String(),
            "2024-01-01T00:00:00.000-03:30");
  // Validation holds the year to 0 through 9999, the years that four digits can write; 10000 and
  // -1 fail. The failure is a single one with an empty name, since a bare time has no key to be
  // named by.
  openapi::Failure f = V1Time::FromCivil(10000, 1, 1).Validate();
  ASSERT_TRUE(f);
  EXPECT_FALSE(f.IsComposite());
  EXPECT_EQ(f.Name(), "");
  EXPECT_FALSE(V1Time::FromCivil(9999, 12, 31, 23, 59, 59).Validate());
  EXPECT_FALSE(V1Time::FromCivil(0, 1, 1).Validate());
  EXPECT_TRUE(V1Time::FromCivil(-1, 1, 1).Validate());
}

// The unique-items check orders items by this hash and compares only items of
// one hash, so it must follow equality: to the nanosecond (below the text
// form's milliseconds) and with the offset.
TEST(V1TimeTest, HashFollowsEquality) {
  // The base ends in 1 nanosecond, so ".001000Z" differs from it by just that, although both are
  // written as ".001Z". "+00:00" equals "Z" because both are offset 0.
  const V1Time base = *V1Time::Parse("2024-05-06T07:08:09.001000001Z");
  struct Case {
    const char* text;
    bool equal;
  } cases[] = {
      {"2024-05-06T07:08:09.001000001Z", true},
      {"2024-05-06T07:08:09.001000001+00:00", true},
      {"2024-05-06T07:08:09.001000002Z", false},
      {"2024-05-06T07:08:09.001999999Z", false},
      {"2024-05-06T07:08:09.001000Z", false},
      {"2024-05-06T09:08:09.001000001+02:00", false},  // the same instant at another offset
      {"2024-05-06T07:08:10.001000001Z", false},
  };
  for (const auto& c : cases) {
    const V1Time t = *V1Time::Parse(c.text);
    EXPECT_EQ(t == base, c.equal) << c.text;
    EXPECT_EQ(kV1TimeOps.hash(&t) == kV1TimeOps.hash(&base), c.equal) << c.text;
  }
}

TEST(FormatsTest, DateTimeCheck) {
  // This check is stricter than V1Time's reader on some points and looser on others: the offset is
  // required and needs its colon, and a space can't replace the T, but a lower-case t is accepted.
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {"2024-03-05T14:07:09Z", true},      {"2024-03-05t14:07:09z", true},      {"2024-03-05T14:07:09.1+01:00", true},
      {"2024-03-05T14:07:09x5-01:00", true}, {"2024-03-05T23:59:59Z", true},    {"2024-03-05T24:00:00Z", false},
      {"2024-03-05T14:60:00Z", false},     {"2024-02-30T14:07:09Z", false},     {"2024-03-05T14:07:09", false},
      {"2024-03-05T14:07:09+0100", false}, {"2024-03-05 14:07:09Z", false},     {"10000-01-01T00:00:00.000Z", false},
      {"2024-03-05T14:07:09ZtX", true},    {"abc", false},                      {"2024-03-05T14:07:09.Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openapi::IsDateTime(c.in), c.ok) << c.in;
  EXPECT_NE(openapi::DefaultFormats().Lookup("date-time"), nullptr);
  EXPECT_NE(openapi::DefaultFormats().Lookup("datetime"), nullptr);
  EXPECT_NE(openapi::DefaultFormats().Lookup("password"), nullptr);
  openapi::Failure unknown = openapi::FormatOf("x", "body", "uuid", "v", nullptr);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown.Message(), "uuid is an invalid type name");
}

TEST(ServiceRecords, Answers) {
  V1ServiceVersion v;
  ASSERT_FALSE(v.UnmarshalBinary(
      R"({"metadata":{"name":"zorvik"},"spec":{"name":"zorvik","latestVersion":{"content":"version: v4.6.21\n","name":"version.yaml"}}})"));
  ASSERT_TRUE(v.spec && v.spec->latestVersion);
  EXPECT_EQ(v.spec->latestVersion->content, "version: v4.6.21\n");
  EXPECT_FALSE(v.Validate());
  EXPECT_FALSE(V1ServiceVersion{}.Validate()) << "an absent latest version passes";

  V1ServiceManifest m;
  ASSERT_FALSE(m.UnmarshalBinary(R"({"spec":{"manifests":[{"name":"images.yaml","content":"a"},{"name":"images.yaml","content":"a"}]}})"));
  openapi::Failure f = m.Validate();
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Entries()[0].Entries()[0].Name(), "manifests") << "no spec. in front";
  // Reading into the same record replaces the old list, so the two equal manifests are gone and
  // the empty list passes.
  ASSERT_FALSE(m.UnmarshalBinary(R"({"spec":{"manifests":[]}})"));
  EXPECT_FALSE(m.Validate());

  V1ServicesImages images;
  ASSERT_FALSE(images.UnmarshalBinary(
      R"({"serviceImages":[{"buildId":"1","image":"a:1","serviceName":"s","version":"v"},{"buildId":"2","image":"a:1","serviceName":"s","version":"v"}]})"));
  EXPECT_FALSE(images.Validate());
  EXPECT_EQ(images.serviceImages[1]->image, "a:1");
  // The two images now agree in all four keys, which makes them duplicates; before, the differing
  // buildId alone kept them apart. Validate goes by the contents at the time of the call.
  images.serviceImages[1]->buildId = "1";
  EXPECT_TRUE(images.Validate());
  EXPECT_EQ(*V1ServicesImages{}.MarshalBinary(), R"({"serviceImages":null})");

  V1ServicePort p;
  EXPECT_TRUE(p.Validate());
  EXPECT_EQ(*p.MarshalBinary(), R"({"port":null})");
  EXPECT_EQ(*V1ServiceEncryptionKey{}.MarshalBinary(), "{}");
}

TEST(ClusterDefinition, RequestAsTheHandlerBuildsIt) {
  V1ClusterDefinitionEntity req;
  req.metadata.emplace().name = "def";
  auto& spec = req.spec.emplace();
  spec.cloudType = "edge-native";
  for (const char* uid : {"p1", "p2"}) {
    V1ClusterDefinitionProfileEntity prof;
    prof.uid = uid;
    spec.profiles.push_back(openapi::Ptr<V1ClusterDefinitionProfileEntity>::Of(std::move(prof)));
  }
  EXPECT_FALSE(req.Validate());
  EXPECT_EQ(*req.MarshalBinary(),
            R"({"metadata":{"name":"def"},"spec":{"cloudType":"edge-native","profiles":[)"
            R"({"packs":null,"uid":"p1"},{"packs":null,"uid":"p2"}]}})");

  V1ClusterDefinitionEntity back;
  // The packs written as null must read back as not set, or the comparison would fail. Equality
  // goes by the contents of the profiles, since back holds objects of its own.
  ASSERT_FALSE(back.UnmarshalBinary(*req.MarshalBinary()));
  EXPECT_EQ(back, req);
}

TEST(ClusterDefinition, Validation) {
  // Writes each leaf's name followed by a space and puts a nested composite in brackets, with its
  // last space cut. The outermost composite gets no brackets, so a spec whose profile lacks uid
  // gives "[uid] ". It is a std::function because the lambda calls itself.
  std::function<std::string(const openapi::Failure&)> names = [&](const openapi::Failure& f) {
    if (!f.IsComposite()) return f.Name() + " ";
    std::string out;
    for (const auto& e : f.Entries()) out += e.IsComposite() ? "[" + names(e).substr(0, names(e).size() - 1) + "] " : names(e);
    return out;
  };
  // The text must decode before it is validated, so missing keys are found by Validate and not by
  // the reader. An empty result means no failure.
  auto shape = [&](std::string_view text) {
    V1ClusterDefinitionSpecEntity s;
    EXPECT_FALSE(s.UnmarshalBinary(text));
    openapi::Failure f = s.Validate();
    return f ? names(f) : std::string();
  };
  EXPECT_EQ(shape("{}"), "cloudType profiles ");
  EXPECT_EQ(shape(R"({"cloudType":null,"profiles":[]})"), "cloudType ");
  EXPECT_EQ(shape(R"({"cloudType":"","profiles":[]})"), "");
  EXPECT_EQ(shape(R"({"cloudType":"x","profiles":[{}]})"), "[uid] ");
  EXPECT_EQ(shape(R"({"cloudType":"x","profiles":[{"uid":"a","packs":[{}]}]})"), "[[name]] ");
  EXPECT_EQ(shape(R"({"cloudType":"x","profiles":[{"uid":"a"},{"uid":"a"}]})"), "profiles ");

  V1ClusterDefinitionSpecEntity s;
  // An unknown key is ignored on reading and is not kept, so it doesn't come back in the output.
  ASSERT_FALSE(s.UnmarshalBinary(R"({"extra":1})"));
  EXPECT_EQ(*s.MarshalBinary(), R"({"cloudType":null,"profiles":null})");
  EXPECT_EQ(*V1ClusterDefinitionEntity{}.MarshalBinary(), "{}");
  EXPECT_FALSE(V1ClusterDefinitionEntity{}.Validate());
}

}  // namespace
}  // namespace nerith::models
