// The upgrade-plan kind: registration, documents and its writing rules.
#include <gtest/gtest.h>

#include "tests/support/kind_support.h"
#include "upgrade-plan/v1/groupversion_info.h"
#include "upgrade-plan/v1/plan_types.h"

namespace nerith::upgradeplan::v1 {
namespace {

using testsupport::Compact;

TEST(Plan, RegistrationAndDocuments) {
  k8s::Scheme s;
  // AddToScheme returns an error, so false means success.
  ASSERT_FALSE(AddToScheme(s));
  std::vector<std::string> got;
  for (const auto& gvk : s.KindsInOrder()) {
    EXPECT_EQ(gvk.GroupVersionOf(), (k8s::GroupVersion{"upgrade.cattle.io", "v1"}));
    got.push_back(gvk.Kind);
  }
  // The order counts: the group's own kinds come first, the list right after its kind, then the
  // common meta kinds.
  std::vector<std::string> want = {"Plan", "PlanList"};
  want.insert(want.end(), k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end());
  EXPECT_EQ(got, want);

  Plan p;
  testsupport::ExpectKindRoundTrip(p, testsupport::KindGolden("upgrade-plan/v1", "plan.json"), "plan");
  // p was empty before the round trip, so this value was read from the golden document.
  EXPECT_EQ(p.spec.drain->timeout, 1'000'000'000);  // one second
  EXPECT_EQ(Compact(Plan{}), R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})");
}

TEST(Plan, WritingRules) {
  DrainSpec d;
  // deleteLocalData is optional, so a false that was set is written; force is a plain bool, and
  // its false reads as unset.
  d.deleteLocalData = false;
  d.force = false;
  d.timeout = 1'000'000'000;
  PlanCondition c;
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"present false written, plain false left out", Compact(d), R"({"timeout":1000000000,"deleteLocalData":false})"},
      {"absent optionals left out", Compact(DrainSpec{}), "{}"},
      {"resources always", Compact(ContainerSpec{}), R"({"resources":{}})"},
      {"condition keys always", Compact(c), R"({"type":"","status":""})"},
  };
  for (const auto& cs : cases) EXPECT_EQ(cs.got, cs.want) << cs.name;
  // A timeout is a whole number of nanoseconds, not a duration text.
  DrainSpec r;
  // ReadJson returns an error, so true means the text was refused.
  EXPECT_TRUE(r.ReadJson(*json::Parse(R"({"timeout":"1s"})")));
}

TEST(Plan, CopiesShareNoList) {
  Plan p;
  p.status.conditions.push_back(PlanCondition{"Ready", "True", "", "", "", ""});
  p.status.applying = {"node-1"};
  p.spec.tolerations.push_back(k8s::Toleration{.key = "k", .tolerationSeconds = 5});
  auto copy = DeepCopy(&p);
  // The copy is changed in an element, in a list's length and behind an optional; the original
  // must keep all three.
  copy->status.conditions[0].status = "False";
  copy->status.applying.push_back("node-2");
  *copy->spec.tolerations[0].tolerationSeconds = 6;
  EXPECT_EQ(p.status.conditions[0].status, "True");
  EXPECT_EQ(p.status.applying.size(), 1u);
  EXPECT_EQ(*p.spec.tolerations[0].tolerationSeconds, 5);
  // This copy is made through the base interface and must still be a whole Plan.
  auto obj = p.DeepCopyObject();
  EXPECT_EQ(obj->TypeName(), "v1.Plan");
  EXPECT_EQ(Compact(*obj), Compact(p));
}

}  // namespace
}  // namespace nerith::upgradeplan::v1
