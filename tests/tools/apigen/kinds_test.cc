// What the kind descriptions can say beyond the cluster group's use of them.
#include <gtest/gtest.h>

#include "platform/k8s/errors.h"
#include "tests/support/kind_support.h"
#include "tests/tools/apigen/groupversion_info.h"
#include "tests/tools/apigen/sample_types.h"

namespace nerith::sample {
namespace {

using testsupport::Compact;

// True when Hub() can be called on a const T. An absent member makes the requires expression false
// instead of stopping the build, so the asserts can also state that Gadget has none.
template <class T>
constexpr bool kHub = requires(const T& t) { t.Hub(); };
static_assert(kHub<Widget> && kHub<WidgetList> && !kHub<Gadget>);
template <class T>
constexpr bool kSpec = requires(T t) { t.spec; };
static_assert(kSpec<Widget> && !kSpec<Gadget>);
// Pins the exact type of the field; a narrower or optional one would stop the build.
static_assert(std::is_same_v<decltype(WidgetSpec::timeout), std::int64_t>);

// Follows one spec from empty to filled, through text and back, to pin which fields are left out,
// which are written as null and in what order.
TEST(KindDescriptions, WritingHoldingAndNames) {
  WidgetSpec s;
  EXPECT_TRUE(s.Empty());
  // An empty endpoint is still written with its zero members, and an absent extra as null, while
  // the other empty fields are left out.
  EXPECT_EQ(Compact(s), R"({"endpoint":{"host":"","port":0},"extra":null})");
  s.subnets.emplace();  // present and empty: left out, yet not equal to absent
  s.extra.emplace();
  EXPECT_EQ(Compact(s), R"({"endpoint":{"host":"","port":0},"extra":{}})");
  EXPECT_NE(s, WidgetSpec{});
  s.labels["a"] = "1";
  s.timeout = 1500;
  // The count is in nanoseconds: 90'000'000'000 is 90 seconds, written as "1m30s".
  s.every = k8s::Duration{90'000'000'000};
  // The keys run z before a, to show that raw JSON keeps its order instead of being sorted.
  s.raw = *json::Parse(R"({"z":1,"a":[true]})");
  s.cidrs = {std::nullopt, "10.0.0.0/8"};
  s.private_ = true;
  const char* full =
      R"({"endpoint":{"host":"","port":0},"labels":{"a":"1"},"extra":{},"timeout":1500,"every":"1m30s",)"
      R"("raw":{"z":1,"a":[true]},"cidrs":[null,"10.0.0.0/8"],"private":true})";
  EXPECT_EQ(Compact(s), full);
  WidgetSpec back;
  ASSERT_FALSE(json::Unmarshal(full, back));
  EXPECT_TRUE(back.labels.Has("a"));
  EXPECT_FALSE(back.subnets);  // absent in the text
  // The empty subnets never reached the text, so it has to go before the two specs can compare
  // equal.
  s.subnets.reset();
  EXPECT_EQ(back, s);
  EXPECT_EQ(WidgetSpec::FieldName("namePrefix"), "NamePrefix");
  EXPECT_EQ(WidgetSpec::FieldName("subnets"), "subnets");
}

// Walks through registration, the conditions accessors, the validation hooks and webhook setup of
// the sample kinds, in an order where later checks use the Widget filled earlier.
TEST(KindDescriptions, KindsHooksConditionsAndRegistration) {
  k8s::Scheme sc;
  ASSERT_FALSE(AddToScheme(sc));
  std::vector<std::string> kinds;
  for (const auto& gvk : sc.KindsInOrder()) kinds.push_back(gvk.Kind);
  // Guards the iterator range below, which takes the first four kinds; more may follow them in the
  // scheme.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 4),
            (std::vector<std::string>{"Widget", "WidgetList", "Gadget", "GadgetList"}));
  EXPECT_EQ(SchemeBuilder().Size(), 1u);
  auto made = k8s::CreatedLoggers();
  auto w = std::find(made.begin(), made.end(), "widget-resource");
  ASSERT_NE(w, made.end());
  // Loggers are listed in the order they were made, so the one right after widget-resource is
  // checked by position.
  EXPECT_EQ(*std::next(w), "unused-resource");

  Widget wd;
  wd.metadata.name = "x";
  wd.Default();
  EXPECT_EQ(wd.Describe(), "x/w-");
  EXPECT_FALSE(wd.GetConditions());
  wd.SetConditions(capi::Conditions{capi::Condition{"Ready", "True", "", {}, "", ""}});
  EXPECT_EQ(wd.GetConditions()->at(0).type, "Ready");
  // The list handed out is the status's own.
  wd.GetConditions()->at(0).reason = "Checked";
  EXPECT_EQ(wd.status.conditions->at(0).reason, "Checked");
  EXPECT_EQ(wd.TypeName(), "v1beta1.Widget");
  EXPECT_EQ(k8s::TypeName(&wd), "v1beta1.Widget");
  EXPECT_EQ(wd.GetObjectMeta()->name, "x");
  EXPECT_EQ(WidgetList{}.GetObjectMeta(), nullptr);

  std::vector<k8s::LogEntry> logged;
  // The sink holds a reference to the local logged, so it must be cleared before this test ends.
  k8s::SetControllerLogSink([&](const k8s::LogEntry& e) { logged.push_back(e); });
  EXPECT_FALSE(wd.ValidateCreate());
  // The update hook is the hand-written one: it logs nothing of its own.
  EXPECT_FALSE(wd.ValidateUpdate(&wd));
  EXPECT_EQ(wd.ValidateUpdate(nullptr).Message(), "expected a Widget but got a <nil>");
  EXPECT_FALSE(wd.ValidateDelete());
  k8s::SetControllerLogSink(nullptr);
  // One entry comes from the create hook and one from the delete hook; neither call of the update
  // hook adds any.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].logger, "widget-resource");
  EXPECT_EQ(logged[1].message, "validate delete");
  // Gadget has no spec, so none is written, while metadata and status appear even when empty.
  EXPECT_EQ(Compact(Gadget{}), R"({"metadata":{"creationTimestamp":null},"status":{}})");

  // A list kind may set up a webhook of its own, under its own name.
  k8s::Manager mgr;
  EXPECT_FALSE(wd.SetupWebhookWithManager(mgr));
  EXPECT_FALSE(GadgetList{}.SetupWebhookWithManager(mgr));
  // The manager lists the webhooks in the order of their setup, Widget first.
  EXPECT_EQ(mgr.Webhooks(), (std::vector<k8s::GroupVersionKind>{{kGroup, kVersion, "Widget"}, {kGroup, kVersion, "GadgetList"}}));
}

}  // namespace
}  // namespace nerith::sample
