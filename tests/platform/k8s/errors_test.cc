#include "platform/k8s/errors.h"

#include <gtest/gtest.h>

#include "platform/k8s/runtime.h"

namespace nerith::k8s {
namespace {

TEST(FieldErrors, PrintRules) {
  FieldPath spec("spec");
  struct Case {
    FieldError err;
    const char* text;
  } cases[] = {
      {Required(spec.Child("region")), "spec.region: Required value"},
      {Required(spec.Child("region"), "region is needed"), "spec.region: Required value: region is needed"},
      {Forbidden(FieldPath("spec", {"bastion", "ami"}), "cannot be set"), "spec.bastion.ami: Forbidden: cannot be set"},
      {Invalid(spec.Child("pools").Index(0).Child("start"), "10.0.0.x", "not an address"),
       R"(spec.pools[0].start: Invalid value: "10.0.0.x": not an address)"},
      {Invalid(spec.Child("tags").Key("team"), "a\"b"), R"(spec.tags[team]: Invalid value: "a\"b")"},
      {Invalid(spec.Child("size"), -3, "must be positive"), "spec.size: Invalid value: -3: must be positive"},
      {Invalid(spec.Child("on"), true), "spec.on: Invalid value: true"},
      {Invalid(spec.Child("x"), Shown::Null(), "absent"), "spec.x: Invalid value: null: absent"},
      {Invalid(spec.Child("x"), Shown::Raw("[]string{\"a\"}")), "spec.x: Invalid value: []string{\"a\"}"},
      {NotSupported(spec.Child("mode"), "x", {"a", "b"}), R"(spec.mode: Unsupported value: "x": supported values: "a", "b")"},
      {Duplicate(spec.Child("names").Index(2), "n"), R"(spec.names[2]: Duplicate value: "n")"},
      {NotFound(spec.Child("ref"), "r"), R"(spec.ref: Not found: "r")"},
      {TooLong(spec.Child("name"), "must have at most 63 bytes"), "spec.name: Too long: must have at most 63 bytes"},
      {TooMany(spec.Child("items"), 7, "must have at most 5 items"), "spec.items: Too many: 7: must have at most 5 items"},
      {InternalError(spec, Error::New("boom")), "spec: Internal error: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.text);
}

TEST(FieldErrors, AggregateDropsRepeatsInOrderOfFirstOccurrence) {
  FieldPath p("spec");
  auto a = Required(p.Child("a")), b = Forbidden(p.Child("b"));
  EXPECT_EQ(AggregateText({}), "");
  EXPECT_EQ(AggregateText({a}), "spec.a: Required value");
  EXPECT_EQ(AggregateText({a, a}), "spec.a: Required value");
  EXPECT_EQ(AggregateText({b, a, b, a}), "[spec.b: Forbidden, spec.a: Required value]");
}

TEST(StatusErrors, InvalidBadRequestAndInternal) {
  FieldPath p("spec");
  auto e = NewInvalid({"ipam.example.io", "IPPool"}, "pool-1",
                      {Invalid(p.Child("NamePrefix"), "x", "cannot change"), Required(p.Child("pools"))});
  EXPECT_EQ(e.Message(),
            R"(IPPool.ipam.example.io "pool-1" is invalid: [spec.NamePrefix: Invalid value: "x": cannot change, )"
            R"(spec.pools: Required value])");
  EXPECT_EQ(e.Code(), 422);
  EXPECT_EQ(e.Kind(), "Invalid");
  const Status* s = StatusOf(e);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->status, "Failure");
  ASSERT_TRUE(s->details);
  EXPECT_EQ(s->details->name, "pool-1");
  EXPECT_EQ(s->details->group, "ipam.example.io");
  EXPECT_EQ(s->details->kind, "IPPool");
  EXPECT_EQ(s->details->causes,
            (std::vector<StatusCause>{{"FieldValueInvalid", R"(Invalid value: "x": cannot change)", "spec.NamePrefix"},
                                      {"FieldValueRequired", "Required value", "spec.pools"}}));
  // A wrapped status error still gives its status.
  EXPECT_EQ(StatusOf(Error::Wrap("webhook", e)), s);

  EXPECT_EQ(NewInvalid({"", "Pod"}, "p", {}).Message(), R"(Pod "p" is invalid)");

  auto bad = WrongKind("an AWSCluster", nullptr);
  EXPECT_EQ(bad.Message(), "expected an AWSCluster but got a <nil>");
  EXPECT_EQ(bad.Code(), 400);
  EXPECT_EQ(StatusOf(bad)->reason, "BadRequest");
  EXPECT_FALSE(StatusOf(bad)->details);

  auto in = NewInternalError(Error::New("disk full"));
  EXPECT_EQ(in.Message(), "Internal error occurred: disk full");
  EXPECT_EQ(in.Code(), 500);
  EXPECT_EQ(StatusOf(in)->details->causes.at(0).message, "disk full");
  EXPECT_EQ(StatusOf(Error::New("plain")), nullptr);
}

struct Doc : Object {
  std::string a = "x";
  int b = 2;
  GroupVersionKind GetObjectKind() const override { return {}; }
  std::unique_ptr<Object> DeepCopyObject() const override { return std::make_unique<Doc>(*this); }
  void WriteJson(json::Writer& w) const override {
    json::ObjectWriter(w).Field("a", a).Field("spec", std::map<std::string, int>{{"b", b}, {"c", 3}});
  }
  Error ReadJson(const json::Value&) override { return {}; }
  std::string_view TypeName() const override { return "test.Doc"; }
};

TEST(Runtime, TypeNamesDocumentsLoggersAndSchemeOrder) {
  Doc d;
  EXPECT_EQ(TypeName(&d), "test.Doc");
  EXPECT_EQ(WrongKind("a Pool", &d).Message(), "expected a Pool but got a test.Doc");

  auto doc = ToDocument(d);
  ASSERT_TRUE(doc);
  auto other = *doc;
  EXPECT_TRUE(RemoveField(other, {"spec", "c"}));
  EXPECT_FALSE(RemoveField(other, {"spec", "c"}));
  EXPECT_FALSE(RemoveField(other, {"a", "deeper"}));
  EXPECT_NE(other, *doc);
  EXPECT_EQ(*json::Marshal(other), R"({"a":"x","spec":{"b":2}})");
  EXPECT_EQ(*json::Marshal(FieldAt(other, {"spec"})), R"({"b":2})");
  EXPECT_TRUE(FieldAt(other, {"spec", "c"}).IsNull());
  EXPECT_TRUE(FieldAt(other, {"a", "deeper"}).IsNull());
  EXPECT_EQ(ShownJson(std::optional<std::vector<int>>()).text, "null");
  EXPECT_EQ(ShownJson(std::vector<int>{1, 2}).text, "[1,2]");

  std::vector<LogEntry> got;
  SetControllerLogSink([&](const LogEntry& e) { got.push_back(e); });
  NamedLogger l("doc-resource");
  std::optional<int> none;
  l.Info("seeing", "name", "n", "count", 3, "on", true, "meta", none, "list", std::vector<std::string>{"a"});
  l.Error(Error::New("bad"), "failed", "name", std::string("n"));
  l.Info("bare");
  SetControllerLogSink(nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].logger, "doc-resource");
  EXPECT_EQ(got[0].level, "info");
  EXPECT_EQ(got[0].values, (std::vector<std::pair<std::string, std::string>>{
                               {"name", "n"}, {"count", "3"}, {"on", "true"}, {"meta", "null"}, {"list", R"(["a"])"}}));
  EXPECT_EQ(got[1].level, "error");
  EXPECT_EQ(got[1].error, "bad");
  EXPECT_TRUE(got[2].values.empty());
  auto made = CreatedLoggers();
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.back(), "doc-resource");

  Scheme s;
  s.AddKnownType({"g", "v1"}, "B", nullptr);
  s.AddKnownType({"g", "v1"}, "A", nullptr);
  s.AddKnownType({"g", "v1"}, "B", nullptr);  // a repeat keeps its first place
  s.AddCommonMetaKinds({"g", "v1"});
  s.AddCommonMetaKinds({"g", "v1"});
  ASSERT_EQ(s.KindsInOrder().size(), 2 + CommonMetaKinds().size());
  EXPECT_EQ(s.KindsInOrder()[0].Kind, "B");
  EXPECT_EQ(s.KindsInOrder()[1].Kind, "A");
  EXPECT_EQ(s.KindsInOrder()[2].Kind, "WatchEvent");
}

}  // namespace
}  // namespace nerith::k8s
