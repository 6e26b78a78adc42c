// The MAAS kinds: registration, documents (minimums written as null), the
// machine state sets, the endpoint's zero test and the update rules.
#include <gtest/gtest.h>

#include "platform/k8s/errors.h"
#include "providers/maas/groupversion_info.h"
#include "providers/maas/maascluster_types.h"
#include "providers/maas/maasmachine_types.h"
#include "providers/maas/states.h"
#include "tests/support/kind_support.h"

namespace nerith::maas::v1beta1 {
namespace {

using testsupport::Compact;

// Registers the MAAS kinds on a fresh scheme and checks what that leaves behind: the kind names,
// the builder's size, the logger names and a webhook recorded by a manager.
TEST(MaasKinds, RegistrationLoggersAndHubs) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  // The second call on the same scheme must succeed as well, and the list compared below still
  // names each kind once after both calls.
  ASSERT_FALSE(AddToScheme(s));
  EXPECT_EQ(testsupport::RegisteredKinds(s, {"infrastructure.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{"MaasCluster", "MaasClusterList", "MaasMachine", "MaasMachineList",
                                      "MaasMachineTemplate", "MaasMachineTemplateList"}));
  // Six kinds come from three builder entries, so one entry can bring in more than one kind. A new
  // registration changes this number as well as the list above.
  EXPECT_EQ(SchemeBuilder().Size(), 3u);
  EXPECT_EQ(testsupport::LoggersFrom("maascluster-resource", 3),
            (std::vector<std::string>{"maascluster-resource", "maasmachine-resource", "maasmachinetemplate-resource"}));
  // The two Hub calls have no result to check. They need only compile and return.
  MaasMachineTemplateList().Hub();
  MaasClusterList().Hub();
  k8s::Manager mgr;
  EXPECT_FALSE(MaasMachineTemplate().SetupWebhookWithManager(mgr));
  // Using at(0) makes an empty webhook list throw and fail the test, where an unchecked index
  // would read past the end.
  EXPECT_EQ(mgr.Webhooks().at(0).Kind, "MaasMachineTemplate");
}

TEST(MaasKinds, DocumentsAndStates) {
  MaasMachine m;
  // The machine goes in empty and comes back filled from the golden document. The checks and the
  // deep copy further down read its values, so this step has to come first.
  testsupport::ExpectKindRoundTrip(m, testsupport::KindGolden("providers/maas", "maasmachine.json"), "machine");
  // Comparing whole optionals makes an absent minimum a plain mismatch, with no dereference of an
  // empty value. The field is minMemoryInMB, but its document key is minMemory.
  EXPECT_EQ(m.spec.minMemoryInMB, std::optional<std::int64_t>(8192));
  MaasCluster c;
  testsupport::ExpectKindRoundTrip(c, testsupport::KindGolden("providers/maas", "maascluster.json"), "cluster");

  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"empty machine spec: minimums null, optional texts left out", Compact(MaasMachineSpec{}),
       R"({"minCPU":null,"minMemory":null,"image":""})"},
      {"empty machine", Compact(MaasMachine{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"minCPU":null,"minMemory":null,"image":""},"status":{"ready":false}})"},
      {"empty cluster", Compact(MaasCluster{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"dnsDomain":"","controlPlaneEndpoint":{"host":"","port":0}},"status":{"ready":false,"network":{}}})"},
      {"empty template", Compact(MaasMachineTemplate{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"template":{"spec":{"minCPU":null,"minMemory":null,"image":""}}}})"},
      {"empty list", Compact(MaasMachineList{}), R"({"metadata":{},"items":null})"},
  };
  // The texts were already built when the table was initialised, so the loop only compares them
  // and adds the case name to a failure.
  for (const auto& cs : cases) EXPECT_EQ(cs.got, cs.want) << cs.name;

  // A 64-bit port.
  APIEndpoint big;
  // 8589934592 is 2 to the power 33. Cut down to 32 bits it would become 0, so the next check
  // fails if any step between the parser and the field narrows the number.
  ASSERT_FALSE(big.ReadJson(*json::Parse(R"({"host":"h","port":8589934592})")));
  EXPECT_EQ(big.port, 8589934592);
  EXPECT_TRUE(APIEndpoint{}.IsZero());
  // One field set is enough to make the endpoint non-zero, here a port without a host and below a
  // host without a port. The extra parentheses keep the macro from splitting the braces at their
  // comma.
  EXPECT_FALSE((APIEndpoint{"", 6443}.IsZero()));
  EXPECT_FALSE((APIEndpoint{"h", 0}.IsZero()));

  // A copy shares nothing.
  auto copy = c.DeepCopy();
  // The edits go to the copies, through nested vectors and optionals, where a shared element would
  // show. The source values are compared only after all the edits are made.
  copy->spec.failureDomains.at(0) = "zone-z";
  copy->status.conditions->at(0).reason = "Changed";
  auto mc = m.DeepCopy();
  mc->status.addresses->at(0).address = "10.99.0.1";
  *mc->spec.minCPU = 1;
  EXPECT_EQ(c.spec.failureDomains.at(0), "zone-a");
  EXPECT_EQ(c.status.conditions->at(0).reason, "");
  EXPECT_EQ(m.status.addresses->at(0).address, "10.11.0.5");
  // The golden machine has 4 and the copy was set to 1, so reading 4 here shows that the optional
  // was duplicated too.
  EXPECT_EQ(m.spec.minCPU, std::optional<std::int64_t>(4));
  // A null source gives a null result. The cast gives the bare nullptr a type, so that the
  // overload for machines is chosen.
  EXPECT_EQ(DeepCopy(static_cast<const MaasMachine*>(nullptr)), nullptr);

  // The state sets: each a superset of the one before.
  struct State {
    const char* state;
    // The flags say which of the three sets must hold the state. Allocated, for example, is false,
    // true, true: in use and recognised, but not in deployment.
    bool deployment, inUse, recognised;
  } states[] = {
      {"Deploying", true, true, true}, {"Deployed", true, true, true},  {"Allocated", false, true, true},
      {"Disk erasing", false, false, true}, {"Releasing", false, false, true}, {"Ready", false, false, true},
      {"New", false, false, true},     {"deployed", false, false, false}, {"Disk Erasing", false, false, false},
  };
  // Lookup is by exact text: "deployed" and "Disk Erasing" differ from recognised states only in
  // letter case and must be found in none of the sets.
  for (const auto& st : states) {
    EXPECT_EQ(MachineStatesInDeployment().count(st.state) == 1, st.deployment) << st.state;
    EXPECT_EQ(MachineStatesInUse().count(st.state) == 1, st.inUse) << st.state;
    EXPECT_EQ(MachineStatesRecognised().count(st.state) == 1, st.recognised) << st.state;
  }
  // Seven rows above are marked recognised, so the equal size shows that the set holds no state
  // the table leaves out.
  EXPECT_EQ(MachineStatesRecognised().size(), 7u);
}

constexpr auto Verdict = testsupport::VerdictText;

// Of the fields changed here only the DNS domain is fixed once the cluster exists. Labels,
// endpoint and failure domains may all change in the same update.
TEST(MaasKinds, ClusterUpdate) {
  MaasCluster was;
  was.metadata.name = "c1";
  was.spec.dnsDomain = "maas.example";
  MaasCluster now = was;
  now.metadata.labels = {{"a", "b"}};
  now.spec.controlPlaneEndpoint = {"h", 6443};
  now.spec.failureDomains = {"zone-a"};
  EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), "accepted");
  // Only the letter case of the first character differs, which shows that the domains are compared
  // exactly and not as case-insensitive host names.
  now.spec.dnsDomain = "Maas.example";
  EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), "400 BadRequest: changing cluster DNS Domain not allowed");
  MaasMachine machine;
  // The kind of the old object is settled before any field is compared: the DNS domain has changed
  // as well, yet only the kind is reported.
  EXPECT_EQ(Verdict(now.ValidateUpdate(&machine)),
            "400 BadRequest: expected a MaasCluster but got a v1beta1.MaasMachine");
  EXPECT_EQ(Verdict(now.ValidateUpdate(nullptr)), "400 BadRequest: expected a MaasCluster but got a <nil>");
  EXPECT_EQ(Verdict(now.ValidateCreate()), "accepted");
  EXPECT_EQ(Verdict(now.ValidateDelete()), "accepted");
}

// Runs one table of spec changes through both the machine and the machine template, whose messages
// differ only in their opening words.
TEST(MaasKinds, MachineAndTemplateUpdates) {
  MaasMachineSpec base;
  base.image = "img-1";
  base.minCPU = 4;
  base.minMemoryInMB = 8192;
  struct Case {
    const char* name;
    void (*change)(MaasMachineSpec&);
    // Null means that the update must be accepted.
    const char* machine;  // after "maas machine" / "maas machine template"
    void (*start)(MaasMachineSpec&) = nullptr;  // the old spec, from the base
  } cases[] = {
      {"free fields", [](MaasMachineSpec& s) {
         s.failureDomain = "z";
         s.systemID = "x";
         s.providerID = "p";
         s.resourcePool = "r";
       }, nullptr},
      {"image and cpu: the image only", [](MaasMachineSpec& s) {
         // Image and CPU both change, but only the image is reported, so the rule stops at its
         // first difference and checks the image before the CPU.
         s.image = "img-2";
         s.minCPU = 8;
       }, " image change is not allowed, old=img-1, new=img-2"},
      {"cpu", [](MaasMachineSpec& s) { s.minCPU = 8; }, " min cpu count change is not allowed, old=4, new=8"},
      {"memory", [](MaasMachineSpec& s) { s.minMemoryInMB = 16384; },
       " min memory change is not allowed, old=8192 MB, new=16384 MB"},
      {"cpu removed", [](MaasMachineSpec& s) { s.minCPU.reset(); },
       " min cpu count change is not allowed, old=4, new=nil"},
      {"memory removed", [](MaasMachineSpec& s) { s.minMemoryInMB.reset(); },
       " min memory change is not allowed, old=8192 MB, new=nil MB"},
      // Zero is a value of its own, apart from absent.
      {"cpu 0 removed", [](MaasMachineSpec& s) { s.minCPU.reset(); },
       " min cpu count change is not allowed, old=0, new=nil", [](MaasMachineSpec& s) { s.minCPU = 0; }},
      {"cpu 0 added", [](MaasMachineSpec& s) { s.minCPU = 0; },
       " min cpu count change is not allowed, old=nil, new=0", [](MaasMachineSpec& s) { s.minCPU.reset(); }},
      {"memory 0 removed", [](MaasMachineSpec& s) { s.minMemoryInMB.reset(); },
       " min memory change is not allowed, old=0 MB, new=nil MB", [](MaasMachineSpec& s) { s.minMemoryInMB = 0; }},
      {"memory 0 added", [](MaasMachineSpec& s) { s.minMemoryInMB = 0; },
       " min memory change is not allowed, old=nil MB, new=0 MB", [](MaasMachineSpec& s) { s.minMemoryInMB.reset(); }},
  };
  for (const auto& c : cases) {
    MaasMachine was, now;
    was.spec = base;
    // The old spec has to be adjusted before it is copied to the new one. Otherwise the two would
    // differ by more than the change under test.
    if (c.start) c.start(was.spec);
    now.spec = was.spec;
    c.change(now.spec);
    MaasMachineTemplate twas, tnow;
    twas.spec.template_.spec = was.spec;
    tnow.spec.template_.spec = now.spec;
    const MaasMachine before = now;
    if (!c.machine) {
      EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), "accepted") << c.name;
      EXPECT_EQ(Verdict(tnow.ValidateUpdate(&twas)), "accepted") << c.name;
    } else {
      // For the "cpu" row the full text is "400 BadRequest: maas machine min cpu count change is
      // not allowed, old=4, new=8".
      EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), std::string("400 BadRequest: maas machine") + c.machine) << c.name;
      EXPECT_EQ(Verdict(tnow.ValidateUpdate(&twas)), std::string("400 BadRequest: maas machine template") + c.machine)
          << c.name;
    }
    // Validation must leave the new machine as it was, whether it accepts or refuses.
    EXPECT_EQ(now, before) << c.name;
  }
  // Both minimums absent: equal. Gaining one: a change.
  MaasMachine none, gained;
  gained.spec.minCPU = 2;
  EXPECT_EQ(Verdict(none.ValidateUpdate(&none)), "accepted");
  EXPECT_EQ(Verdict(gained.ValidateUpdate(&none)),
            "400 BadRequest: maas machine min cpu count change is not allowed, old=nil, new=2");
  EXPECT_EQ(Verdict(gained.ValidateUpdate(nullptr)), "400 BadRequest: expected a MaasMachine but got a <nil>");
  MaasCluster cluster;
  EXPECT_EQ(Verdict(MaasMachineTemplate().ValidateUpdate(&cluster)),
            "400 BadRequest: expected a MaasMachineTemplate but got a v1beta1.MaasCluster");
}

// Each hook must write its log line even when it goes on to refuse the object, and defaulting must
// leave a machine untouched.
TEST(MaasKinds, HooksLogFirstAndDefaultChangesNothing) {
  testsupport::ControllerLogLines log;
  MaasMachine m;
  m.metadata.name = "m1";
  const MaasMachine before = m;
  m.Default();
  EXPECT_EQ(m, before);
  (void)m.ValidateCreate();
  (void)m.ValidateUpdate(nullptr);
  (void)m.ValidateDelete();
  MaasCluster c;
  // The null old object is refused, yet the "validate update" line for c1 is still expected below,
  // so logging comes before the kind check.
  c.metadata.name = "c1";
  (void)c.ValidateUpdate(nullptr);
  MaasMachineTemplate t;
  t.Default();
  // The whole list is compared, so order and number count too. The template was given no name,
  // which is why its line ends right after "name=".
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"maasmachine-resource default name=m1",
                                                   "maasmachine-resource validate create name=m1",
                                                   "maasmachine-resource validate update name=m1",
                                                   "maasmachine-resource validate delete name=m1",
                                                   "maascluster-resource validate update name=c1",
                                                   "maasmachinetemplate-resource default name="}));
}

}  // namespace
}  // namespace nerith::maas::v1beta1
