// The catalogue as a whole: its counts, its index and a sweep that builds
// every kind through its index entry with sample arguments.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ostrel/base/vexerr/functions.h"
#include "ostrel/base/vexerr/index.h"
#include "ostrel/base/vexerr/kinds.h"
#include "ostrel/base/vexerr/sweep.h"
#include "platform/json/json.h"

namespace ostrel::base::vexerr {
namespace {

using sweep::Case;
using sweep::Cases;

// The rows of Cases() say what each catalogue entry should look like, and the tests hold the
// constructor index against them. Totals per group, domain, component and response come from
// CountBy, which tallies rows by a key and passes over those marked as plain functions. The index
// is then compared with the rows by name, and the sweep looks up each remaining row, builds a
// record from shared samples and compares its settings and renderings with the row. Adding or
// removing a kind therefore means changing the rows, the index and the totals together.
std::map<std::string, int> CountBy(std::string (*key)(const Case&)) {
  std::map<std::string, int> out;
  for (const auto& c : Cases())
    if (!c.function) ++out[key(c)];
  return out;
}

TEST(Catalogue, CountsPerGroupDomainAndSetting) {
  // All rows, including the plain functions that CountBy leaves out: 519 rows less 513 kinds
  // leaves 6 functions.
  EXPECT_EQ(Cases().size(), 519u);
  // A constant key puts all counted rows into one bucket, which gives the plain total.
  EXPECT_EQ(CountBy([](const Case&) { return std::string("all"); })["all"], 513);
  // One group per list of domains: authentication to versions; profiles to
  // generic; git to security; clusters; system to YAML.
  EXPECT_EQ(CountBy([](const Case& c) { return std::string(c.group); }),
            (std::map<std::string, int>{
                {"access", 111}, {"generic", 96}, {"services", 125}, {"clusters", 99}, {"system", 82}}));
  // These domains split the groups above, so the sums must agree: Authentication 18, Cloud 91 and
  // Versions 2 make the 111 of access.
  EXPECT_EQ(CountBy([](const Case& c) { return std::string(c.domain); }),
            (std::map<std::string, int>{{"Authentication", 18},
                                        {"Cloud", 91},
                                        {"Versions", 2},
                                        {"Profiles", 7},
                                        {"Configuration", 2},
                                        {"Database", 7},
                                        {"Generic", 80},
                                        {"Git", 13},
                                        {"Hubs", 3},
                                        {"Files", 6},
                                        {"Service", 1},
                                        {"Migration", 2},
                                        {"Messages", 13},
                                        {"Notification", 4},
                                        {"Packs", 18},
                                        {"Pack sync", 7},
                                        {"Registries", 6},
                                        {"Repositories", 16},
                                        {"Service metadata", 7},
                                        {"Security", 29},
                                        {"Clusters", 99},
                                        {"System", 30},
                                        {"Templates and values", 8},
                                        {"Units", 2},
                                        {"Users, tenants and roles", 32},
                                        {"Validation", 7},
                                        {"YAML", 3}}));
  // Nothing after the slash means the row names no component. The entries of a group again add up
  // to its total, for example 2 and 97 for the 99 clusters.
  EXPECT_EQ(CountBy([](const Case& c) { return std::string(c.group) + "/" + std::string(c.component); }),
            (std::map<std::string, int>{{"access/", 56},
                                        {"access/repository", 1},
                                        {"access/service", 54},
                                        {"generic/", 4},
                                        {"generic/library", 15},
                                        {"generic/repository", 11},
                                        {"generic/service", 61},
                                        {"generic/util", 5},
                                        {"services/", 76},
                                        {"services/repository", 6},
                                        {"services/service", 40},
                                        {"services/util", 3},
                                        {"clusters/", 2},
                                        {"clusters/service", 97},
                                        {"system/", 37},
                                        {"system/service", 45}}));
  // Nothing after the slash means the row names no response type; the sweep expects the default
  // type for those.
  EXPECT_EQ(CountBy([](const Case& c) { return std::string(c.group) + "/" + std::string(c.response); }),
            (std::map<std::string, int>{{"access/", 108},
                                        {"access/BadRequest", 1},
                                        {"access/NotFound", 2},
                                        {"generic/", 87},
                                        {"generic/AlreadyExists", 1},
                                        {"generic/BadRequest", 1},
                                        {"generic/Forbidden", 2},
                                        {"generic/NotFound", 3},
                                        {"generic/UnAuthorized", 2},
                                        {"services/", 111},
                                        {"services/BadRequest", 4},
                                        {"services/NotFound", 6},
                                        {"services/UnAuthorized", 4},
                                        {"clusters/", 93},
                                        {"clusters/Forbidden", 6},
                                        {"system/", 80},
                                        {"system/AlreadyExists", 1},
                                        {"system/NotFound", 1}}));
  // Collected as names rather than a count, so that swapping one retryable kind for another is
  // noticed too.
  std::set<std::string> retry;
  for (const auto& c : Cases())
    if (c.retry) retry.insert(std::string(c.name));
  EXPECT_EQ(retry, (std::set<std::string>{"DatabaseBackUpErr", "DatabaseRestoreErr", "ClusterImageResolutionFailure",
                                          "ClusterImageResolutionRegionFailure", "ClusterImageNotFound",
                                          "ClusterImageCopyFailure"}));
}

TEST(Catalogue, IndexHoldsEveryNameExactly) {
  const auto& index = KindConstructors();
  EXPECT_EQ(index.size(), 519u);
  EXPECT_EQ(KindCount(), 519u);
  // The check runs both ways: each row must be found in the index, and each index name must belong
  // to a row. A set of 519 distinct names also rules out duplicate rows.
  std::set<std::string> names;
  for (const auto& c : Cases()) {
    names.insert(std::string(c.name));
    EXPECT_NE(FindKind(c.name), nullptr) << c.name;
  }
  EXPECT_EQ(names.size(), 519u);
  for (const auto& [name, fn] : index) EXPECT_TRUE(names.count(name)) << name;
  // None of these may resolve. The list mixes helper names, spellings of UserNotFound and
  // InvalidCertificate in other letter case, and the empty string, so lookup has to be exact and
  // case-sensitive.
  for (const char* absent : {"NewVexerr", "NewVexerrs", "NewVexerrWithLocalize", "IsServiceError", "Sprint",
                             "usernotfound", "USERNOTFOUND", "Usernotfound", "invalidCertificate", ""})
    EXPECT_EQ(FindKind(absent), nullptr) << absent;
  // Two kinds that differ in letter case only.
  auto* a = FindKind("InvalidCertificate")->As<ErrorPtr(std::string_view, const AnyError&)>();
  // This one takes only a cause, while its near namesake also takes a text first. Asking for each
  // exact signature shows that the two entries were not mixed up.
  auto* b = FindKind("InValidCertificate")->As<ErrorPtr(const AnyError&)>();
  // As gives null when the signature does not match, so both pointers are checked before they are
  // called.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a("url", nullptr)->Code(), "InvalidCertificate");
  EXPECT_EQ(b(nullptr)->Code(), "InValidCertificate");
  EXPECT_EQ(b(nullptr)->Component(), "service");

  auto* user = FindKind("UserNotFound")->As<ErrorPtr(const AnyError&)>();
  ASSERT_TRUE(user);
  auto e = user(nerith::Error::New("gone"));
  EXPECT_EQ(e->Code(), "UserNotFound");
  EXPECT_EQ(e->ResponseErrType(), "NotFound");
  EXPECT_EQ(e->Cause().Text(), "gone");

  // One of the entries that is not an error constructor: it returns a string, so asking for a
  // constructor signature must give null and not a callable of the wrong type.
  const KindFunc* kind_str = FindKind("GetKindStr");
  ASSERT_TRUE(kind_str);
  EXPECT_EQ(kind_str->As<ErrorPtr(std::string_view)>(), nullptr);
  ASSERT_NE(kind_str->As<std::string(std::string_view)>(), nullptr);
  EXPECT_EQ(kind_str->As<std::string(std::string_view)>()("cluster"), "cluster");
  // Returns a plain nerith::Error instead of an ErrorPtr, so it is reachable only under that
  // signature.
  EXPECT_NE((FindKind("HandlePanicError")->As<nerith::Error(std::string_view)>()), nullptr);
}

// An empty part is found in any text, so the negative checks below mean something only for a
// non-empty secret.
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The row supplies both the call and the expected outcome. An ASSERT that fails ends the whole
// sweep at that kind, while a failed EXPECT lets the remaining kinds run.
TEST(Catalogue, SweepBuildsEveryKindWithItsSettings) {
  sweep::Samples samples;
  int built = 0;
  for (const auto& c : Cases()) {
    if (c.function) continue;
    SCOPED_TRACE(std::string(c.name));
    const KindFunc* entry = FindKind(c.name);
    ASSERT_TRUE(entry);
    // The row knows the argument types, so it casts the entry and picks the samples itself. A null
    // result means the cast did not fit.
    ErrorPtr e = c.call(*entry, samples);
    ASSERT_TRUE(e) << "the index entry has another signature";
    ++built;
    // IsAppendCause is read through the record, while the other settings come from the error
    // pointer directly.
    auto* r = AsRecord(e);
    ASSERT_TRUE(r);
    // Irregular codes are checked case by case (kinds_test.cc).
    if (c.code == c.name) EXPECT_EQ(e->Code(), c.name);
    EXPECT_EQ(e->Code(), c.code);
    // A row without a response type stands for the default, whose spelling is exactly SeverErr.
    EXPECT_EQ(e->ResponseErrType(), c.response.empty() ? std::string_view("SeverErr") : c.response);
    EXPECT_EQ(e->Component(), c.component);
    EXPECT_EQ(e->IsRetry(), c.retry);
    EXPECT_EQ(r->IsAppendCause(), c.append);
    EXPECT_EQ(e->Data().has_value(), c.has_data);
    // Rows marked hand are left out here and in the message check below, since their data or
    // message does not follow from the row alone.
    if (!c.hand && e->Data()) {
      std::vector<std::string_view> keys;
      for (const auto& [k, v] : *e->Data()) keys.push_back(k);
      std::vector<std::string_view> want = c.keys;
      // The row lists its keys in its own order, while the data yields them sorted, so the
      // expected list is sorted before comparing.
      std::sort(want.begin(), want.end());
      EXPECT_EQ(keys, want);
    }
    // In a row, 0 means no cause, 1 a single cause, and any other value a list, for which the
    // samples supply two causes.
    size_t causes = c.cause_arg == 0 ? 0 : c.cause_arg == 1 ? 1 : 2;
    EXPECT_EQ(e->Causes().size(), causes);
    // Without translation files the message is the code, then the causes'
    // text where AppendCause applies.
    std::string message = std::string(c.code);
    // The pieces are joined without spaces: a kind X with two causes gives XCausedByfirst cause;
    // second cause.
    if (c.append && causes) message += "CausedBy" + std::string(causes == 1 ? "sample cause" : "first cause; second cause");
    if (!c.hand) EXPECT_EQ(e->Message(), message);
    // Only the start of the text is fixed here; the data and cause parts that may follow are not
    // compared.
    EXPECT_EQ(e->Text().rfind(std::string(c.code) + ": " + e->Message(), 0), 0u);
    // Every rendering is valid JSON.
    auto stack = e->Stack()->ToJson();
    ASSERT_TRUE(stack.has_value());
    EXPECT_TRUE(nerith::json::Parse(*stack).has_value());
    auto json = JsonText(e->Json());
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(nerith::json::Parse(*json).has_value());
    // Secrets stay in the data but appear in no rendering.
    for (auto key : c.secrets) {
      // The caller still gets the real value from the data, so masking has to happen when a record
      // is rendered and not when it is built.
      EXPECT_EQ(e->Data()->at(std::string(key)).AsString(), sweep::Samples::kSecret);
      EXPECT_FALSE(Contains(e->Text(), sweep::Samples::kSecret));
      EXPECT_FALSE(Contains(*json, sweep::Samples::kSecret));
      EXPECT_FALSE(Contains(*stack, sweep::Samples::kSecret));
      EXPECT_FALSE(Contains(e->Message(), sweep::Samples::kSecret));
      // The key stays visible with a fixed mask as its value, so a reader can tell that a value
      // was there.
      EXPECT_TRUE(Contains(e->Text(), "\"" + std::string(key) + "\":\"********\""));
    }
  }
  // Guards against a sweep that passes because it skipped rows.
  EXPECT_EQ(built, 513);
}

TEST(Catalogue, SecretCarryingKinds) {
  std::set<std::string> secret;
  for (const auto& c : Cases())
    if (!c.secrets.empty()) secret.insert(std::string(c.name));
  // A kind that starts or stops carrying a secret has to be entered here as well as in its row.
  EXPECT_EQ(secret, (std::set<std::string>{"InvalidToken", "OrvaneAlreadyPaired", "OrvaneInValidPairingCode",
                                           "OrvanePairingCodeExpired", "OidcInvalidState"}));
  // A secret that is itself a cause of another record stays masked there.
  auto outer = NewVexerr("Outer", std::nullopt, InvalidToken("tok-123"));
  // The text of a record includes the text of its causes, so a secret one level down could surface
  // here if only the outer data were masked.
  EXPECT_FALSE(Contains(outer->Text(), "tok-123"));
  auto stack = outer->Stack()->ToJson();
  EXPECT_FALSE(Contains(*stack, "tok-123"));
  // An empty value shows that it is empty.
  EXPECT_EQ(InvalidToken("")->Text(), "InvalidToken: InvalidToken\ndata: {\"token\":\"\"}");
}

}  // namespace
}  // namespace ostrel::base::vexerr
