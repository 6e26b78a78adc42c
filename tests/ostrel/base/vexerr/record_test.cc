// The error record: builders, the three renderings, the cause operations and
// the guards on chains of causes. No translation files are loaded here, so
// every message is its message ID.
#include <gtest/gtest.h>

#include "ostrel/base/vexerr/functions.h"
#include "ostrel/base/vexerr/vexerr.h"
#include "platform/json/json.h"

namespace ostrel::base::vexerr {
namespace {

nerith::Error Plain(std::string text) { return nerith::Error::New(std::move(text)); }

// A helper that returns a value cannot use ASSERT, so a failure is recorded and an empty string
// returned, which the callers' comparisons then reject too.
std::string JsonOf(const DataMap& m) {
  auto t = JsonText(m);
  EXPECT_TRUE(t.has_value());
  return t ? *t : "";
}

// A node without causes counts as 1, and a node with several takes its deepest branch. A root with
// ten levels below it gives 11.
int Depth(const ErrStack& n) {
  int d = 0;
  for (const auto& c : n.Causes) d = std::max(d, Depth(*c));
  return d + 1;
}

// A chain of n records, each the single cause of the one before: R0 <- R1 ...
ErrorPtr Chain(int n) {
  // Built from the innermost record outwards, since a cause must exist before the record that
  // holds it. Chain(2) makes R1 without a cause, then R0 around it; Chain(0) gives null.
  ErrorPtr e;
  for (int i = n - 1; i >= 0; --i) e = NewVexerr("R" + std::to_string(i), std::nullopt, e);
  return e;
}

TEST(Record, BuildersAndTextForms) {
  auto bare = NewVexerr("Code", std::nullopt, nullptr);
  EXPECT_EQ(bare->Text(), "Code: Code");
  EXPECT_EQ(bare->String(), bare->Text());
  // The JSON form holds data and causes only, so a record with neither gives an empty map,
  // although it has a code and a message.
  EXPECT_TRUE(bare->Json().empty());
  auto st = bare->Stack();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Code, "Code");
  EXPECT_EQ(st->Message, "Code");
  EXPECT_TRUE(st->Causes.empty());
  EXPECT_EQ(*st->ToJson(), R"({"code":"Code","message":"Code"})");
  EXPECT_EQ(bare->ResponseErrType(), "SeverErr");
  EXPECT_EQ(bare->Component(), "");
  EXPECT_FALSE(bare->IsRetry());
  EXPECT_FALSE(bare->IsAppendCause());
  EXPECT_FALSE(bare->Data().has_value());

  // An empty map is not the same as no data: it is printed as {}, while std::nullopt leaves the
  // data line out.
  auto empty = NewVexerr("Code", DataMap{}, nullptr);
  EXPECT_EQ(empty->Text(), "Code: Code\ndata: {}");
  EXPECT_EQ(JsonOf(empty->Json()), R"({"data":{}})");

  // Keys in byte order, HTML-safe escaping, numbers stay numbers.
  auto rich = NewVexerr("Code", DataMap{{"b", Value("<a&b>\u2028")}, {"a", Value(5)}}, Plain("boom"));
  EXPECT_EQ(rich->Text(), "Code: Code\ndata: {\"a\":5,\"b\":\"\\u003ca\\u0026b\\u003e\\u2028\"}\ncaused by: boom");
  EXPECT_EQ(JsonOf(rich->Json()), R"({"causes":["boom"],"data":{"a":5,"b":"\u003ca\u0026b\u003e\u2028"}})");

  // The second argument is only the key for the message lookup; the code stays the first one.
  auto localized = NewVexerrWithLocalize("Code", "OtherID", std::nullopt, nullptr);
  EXPECT_EQ(localized->Code(), "Code");
  EXPECT_EQ(localized->Message(), "OtherID");

  // Texts with format directives are shown as they are.
  auto odd = NewVexerr("{} %s {0}", DataMap{{"k", Value("%d {}")}}, Plain("%v {:x}"));
  EXPECT_EQ(odd->Text(), "{} %s {0}: {} %s {0}\ndata: {\"k\":\"%d {}\"}\ncaused by: %v {:x}");

  // Data that JSON cannot hold.
  auto bad = NewVexerr("Code", DataMap{{"k", Value(nerith::text::AnyTable{{Value(1), Value(2)}})}}, nullptr);
  // Each rendering fails in its own way: the text and the JSON map put a fixed phrase in place of
  // the data, and the stack gives no JSON at all.
  EXPECT_EQ(bad->Text(), "Code: Code\ndata: Error in decoding the data");
  EXPECT_EQ(JsonOf(bad->Json()), R"({"data":"Unable to unmarshal the error data"})");
  EXPECT_FALSE(bad->Stack()->ToJson().has_value());
  // The extra detail gets a line of its own, indented by a tab, between the message and the cause.
  EXPECT_EQ(Sprint("C", "M", "detail", Plain("x"), std::nullopt), "C: M\n\tdetail\ncaused by: x");
}

TEST(Record, SettersChangeTheRecordInPlace) {
  auto e = NewVexerr("Code", std::nullopt, nullptr);
  ErrorPtr same = e->SetComponent("service");
  // Comparing addresses shows that a setter returns the same record and not a copy, so calls can
  // be chained and every holder sees the change.
  EXPECT_EQ(same.get(), e.get());
  EXPECT_EQ(e->SetResponseType("NotFound").get(), e.get());
  EXPECT_EQ(e->SetRetryable().get(), e.get());
  EXPECT_EQ(e->Component(), "service");
  EXPECT_EQ(e->ResponseErrType(), "NotFound");
  EXPECT_TRUE(e->IsRetry());
  EXPECT_EQ(e->WithRetry(false).get(), e.get());
  EXPECT_FALSE(e->IsRetry());
  e->WithData(DataMap{{"k", Value("v")}})->WithResponseType("BadRequest");
  EXPECT_EQ(e->Message(), "Code");  // not looked up again
  EXPECT_EQ(e->Text(), "Code: Code\ndata: {\"k\":\"v\"}");
  EXPECT_EQ(e->ResponseErrType(), "BadRequest");
}

TEST(Record, CauseOperations) {
  // Cause() has to hand back one error for several. When the first is a plain error, all of them
  // go into a new record with the code "Errors".
  auto two_plain = NewVexerrs("Code", std::nullopt, {Plain("a"), Plain("b")});
  EXPECT_EQ(two_plain->Text(), "Code: Code\ncaused by: a\nb");
  // The cause is kept in a variable for as long as the raw pointer taken from it is in use.
  AnyError multi_cause = two_plain->Cause();
  auto* multi = AsRecord(multi_cause);
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->Code(), "Errors");
  EXPECT_EQ(multi->Message(), "multiple errors occurred");
  ASSERT_EQ(multi->Causes().size(), 2u);
  EXPECT_EQ(multi->Causes()[1].Text(), "b");

  auto a = NewVexerr("A", DataMap{{"k", Value("v")}}, nullptr);
  a->SetComponent("service");
  // When the first cause is a record, Cause() returns a new record with that one's code and
  // message and puts the remaining causes under it. Here A comes back holding just "b".
  auto rec_first = NewVexerrs("Code", std::nullopt, {a, Plain("b")});
  AnyError first_cause = rec_first->Cause();
  auto* first = AsRecord(first_cause);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Code(), "A");
  EXPECT_EQ(first->Message(), "A");
  EXPECT_FALSE(first->Data().has_value());  // A's own settings are not carried over
  EXPECT_EQ(first->Component(), "");
  ASSERT_EQ(first->Causes().size(), 1u);
  EXPECT_EQ(first->Causes()[0].Text(), "b");
  // A record cause contributes its own multi-line text.
  EXPECT_EQ(rec_first->Text(), "Code: Code\ncaused by: A: A\ndata: {\"k\":\"v\"}\nb");

  // A single cause is handed back as it is, without a record around it, and no cause gives an
  // empty error.
  auto one = NewVexerr("Code", std::nullopt, Plain("only"));
  EXPECT_EQ(one->Cause().Text(), "only");
  EXPECT_FALSE(NewVexerr("Code", std::nullopt, nullptr)->Cause());

  // AppendCause: without causes only the flag; with causes the text, each time.
  auto none = NewVexerr("Code", std::nullopt, nullptr);
  none->AppendCause();
  EXPECT_TRUE(none->IsAppendCause());
  EXPECT_EQ(none->Message(), "Code");
  auto with = NewVexerrs("Code", std::nullopt, {a, Plain("b")});
  with->AppendCause();
  // No texts are loaded, so the joining text is the bare ID "CausedBy". The causes' messages are
  // joined with "; ", and a second call adds the same part again.
  EXPECT_EQ(with->Message(), "CodeCausedByA; b");
  with->AppendCause();
  EXPECT_EQ(with->Message(), "CodeCausedByA; bCausedByA; b");

  EXPECT_EQ(SprintErrs({}, ", "), "");
  EXPECT_EQ(SprintErrs({Plain("x"), Plain("y")}, ", "), "x, y");
  EXPECT_EQ((errs{{Plain("x"), Plain("y")}}.Text()), "x\ny");
  EXPECT_EQ(mergeCauses({}), "");
  // Merging walks down each chain before it goes on to the next cause: R0 and its cause R1 come
  // first, then p.
  EXPECT_EQ(mergeCauses({Chain(2), Plain("p")}), "R0; R1; p");
}

TEST(Record, CausesAreCopiedAndAbsentOnesDropped) {
  auto a = NewVexerr("A", std::nullopt, nullptr);
  auto b = NewVexerr("B", std::nullopt, a);
  // These changes come after b took a as its cause. The checks below find the default values, so b
  // holds a copy made when it was built.
  a->SetComponent("service")->SetResponseType("NotFound");
  AnyError held_cause = b->Cause();
  auto* held = AsRecord(held_cause);
  ASSERT_TRUE(held);
  EXPECT_NE(held, a.get());
  EXPECT_EQ(held->Component(), "");
  EXPECT_EQ(held->ResponseErrType(), "SeverErr");

  // Three of the four are absent in different ways: a null pointer, an empty error and an empty
  // record pointer. Only "x" is kept.
  std::vector<AnyError> list{nullptr, Plain("x"), nerith::Error(), ErrorPtr()};
  auto c = NewVexerrs("C", std::nullopt, list);
  ASSERT_EQ(c->Causes().size(), 1u);
  EXPECT_EQ(c->Causes()[0].Text(), "x");
  EXPECT_EQ(list.size(), 4u);  // the caller's list is left alone
}

TEST(Record, ChainsStopAtDepthTen) {
  // Thirteen records, R0 to R12, are more than any rendering shows. The stack keeps the root and
  // ten levels, which makes a depth of 11.
  auto root = Chain(13);
  auto st = root->Stack();
  ASSERT_TRUE(st);
  EXPECT_EQ(Depth(*st), 11);
  auto json = root->Json();
  ASSERT_TRUE(json.count("causes"));
  const auto& causes = json.at("causes").AsList();
  // The JSON form lists the causes flat and without the root, so eleven entries run from R1 to
  // R11. That is one level further than the text, which stops at R10.
  ASSERT_EQ(causes.size(), 11u);
  EXPECT_EQ(causes.front().AsString(), "R1");
  EXPECT_EQ(causes.back().AsString(), "R11");
  // The text form shows the root and ten levels of causes.
  std::string text = root->Text();
  size_t n = 0;
  // Counts the labels by searching again one character after each hit. The root has none, so ten
  // labels mean ten causes.
  for (size_t p = text.find("caused by: "); p != std::string::npos; p = text.find("caused by: ", p + 1)) ++n;
  EXPECT_EQ(n, 10u);
  EXPECT_NE(text.find("R10: R10"), std::string::npos);
  EXPECT_EQ(text.find("R11"), std::string::npos);

  // A very deep chain renders without running out of stack.
  auto deep = Chain(2000);
  EXPECT_EQ(Depth(*deep->Stack()), 11);
  EXPECT_EQ(deep->Json().at("causes").AsList().size(), 11u);
  // The size stays small because the depth limit also bounds the output: 2000 records print no
  // more levels than 13 do.
  EXPECT_LT(deep->Text().size(), 1000u);
}

TEST(Record, IsServiceError) {
  struct Case {
    std::string component;
    bool want;
  };
  // Just two of these component names count as service errors. A plain error or a null one gives
  // false as well.
  for (const auto& c : std::vector<Case>{{"service", true}, {"validate", true}, {"repository", false}, {"", false}}) {
    auto e = NewVexerr("C", std::nullopt, nullptr);
    e->SetComponent(c.component);
    EXPECT_EQ(IsServiceError(e), c.want) << c.component;
  }
  EXPECT_FALSE(IsServiceError(Plain("x")));
  EXPECT_FALSE(IsServiceError(nullptr));
}

TEST(Record, StackJsonLeavesEmptyFieldsOut) {
  auto e = NewVexerrs("Top", DataMap{{"k", Value("v")}}, {Plain("plain"), NewVexerr("Inner", std::nullopt, nullptr)});
  // The plain cause has no code and "Inner" has no data, and neither leaves an empty key behind.
  // The order is fixed: code, message, data, causes.
  EXPECT_EQ(*e->Stack()->ToJson(),
            R"({"code":"Top","message":"Top","data":{"k":"v"},"causes":[{"message":"plain"},)"
            R"({"code":"Inner","message":"Inner"}]})");
}

TEST(Record, HttpResponseErrorForwardsToItsRecord) {
  auto pair = HttpResponseErr("GET", "/v1/x", "denied", 403, Plain("boom"));
  ASSERT_TRUE(pair && pair->Error);
  EXPECT_EQ(pair->StatusCode, 403);
  EXPECT_EQ(pair->Code(), "RequestError");
  EXPECT_EQ(pair->Component(), "service");
  EXPECT_EQ(JsonOf(*pair->Data()), R"({"method":"GET","path":"/v1/x","response":"denied"})");
  // The cause is already appended to the message when the function returns: "RequestError", the ID
  // "CausedBy", then "boom".
  EXPECT_EQ(pair->Message(), "RequestErrorCausedByboom");
  EXPECT_EQ(pair->Error->Text(), pair->String());
  // A setter called on the pair changes the record inside it, so both views agree.
  pair->SetResponseType("Forbidden");
  EXPECT_EQ(pair->Error->ResponseErrType(), "Forbidden");
  // Wrapping an existing record shares it, unlike a cause, which is copied. A later change through
  // either pair would show in both.
  auto wrapped = NewHttpResponseError(pair->Error, 500);
  EXPECT_EQ(wrapped->Error.get(), pair->Error.get());
}

TEST(Record, PanicGuardReportsAndPassesTheFailureOn) {
  testing::internal::CaptureStdout();
  nerith::Error ok = RunGuarded("quiet", [] {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(ok);
  // Called with no exception being handled, there is nothing to report and the result is empty.
  EXPECT_FALSE(HandlePanicError("outside"));

  testing::internal::CaptureStdout();
  // The name holds format directives on purpose: it must come out unchanged in the returned error
  // and in the report.
  nerith::Error err = RunGuarded("worker %s {}", [] { throw std::runtime_error("went wrong"); });
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "panic in worker %s {}: went wrong");
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning and leaves open what follows it.
  EXPECT_EQ(out.rfind("Panic recovered : worker %s {}\nPANIC: went wrong\nStack Trace:\nstd::runtime_error went wrong\n", 0),
            0u)
      << out;
}

}  // namespace
}  // namespace ostrel::base::vexerr
