// The GCP kinds and the managed kinds: registration, documents, copies, the
// label and subnet methods and the truncated hash.
#include <gtest/gtest.h>

#include "providers/gcp/api/v1beta1/gcpcluster_types.h"
#include "providers/gcp/api/v1beta1/gcpmachine_types.h"
#include "providers/gcp/api/v1beta1/groupversion_info.h"
#include "providers/gcp/exp/api/v1beta1/gcpmanagedcluster_types.h"
#include "providers/gcp/exp/api/v1beta1/gcpmanagedmachinepool_types.h"
#include "providers/gcp/exp/api/v1beta1/groupversion_info.h"
#include "providers/gcp/util/hash/hash.h"
#include "tests/support/kind_support.h"

namespace nerith::gcp::v1beta1 {
namespace {

using testsupport::Compact;
namespace exp = ::nerith::gcp::exp::v1beta1;

// The kinds a registration adds (twice: the second adds nothing).
std::vector<std::string> Registered(Error (*add)(k8s::Scheme&)) {
  k8s::Scheme s;
  // An Error tests true when it holds a failure, so EXPECT_FALSE on a call's result asserts
  // success, here and in the checks further down.
  EXPECT_FALSE(add(s));
  // The size is taken after the first call, so that the second one is measured against a filled
  // scheme and not against an empty one.
  const std::size_t size = s.Size();
  EXPECT_FALSE(add(s));
  EXPECT_EQ(s.Size(), size);
  // Only the kinds under this group and version are asked for, which lets the caller compare
  // against an exact list of names.
  return testsupport::RegisteredKinds(s, {"infrastructure.cluster.x-k8s.io", "v1beta1"});
}

TEST(GCPKinds, Registration) {
  EXPECT_EQ(Registered(AddToScheme),
            (std::vector<std::string>{"GCPCluster", "GCPClusterList", "GCPClusterTemplate", "GCPClusterTemplateList",
                                      "GCPMachine", "GCPMachineList", "GCPMachineTemplate", "GCPMachineTemplateList"}));
  // Four entries stand for the eight kinds above, because each object is registered together with
  // its list. The managed group below follows the same count, with three entries for six kinds.
  EXPECT_EQ(SchemeBuilder().Size(), 4u);
  // Only two loggers are expected for the four object kinds. The machine and machine template
  // hooks write under gcpcluster-resource, as the expected lines of the LogLines test show.
  EXPECT_EQ(testsupport::LoggersFrom("gcpcluster-resource", 2),
            (std::vector<std::string>{"gcpcluster-resource", "gcpclustertemplate-resource"}));
  // Hub returns nothing to check here; the two calls only have to compile and come back.
  GCPMachineTemplateList().Hub();
  GCPClusterList().Hub();

  EXPECT_EQ(Registered(exp::AddToScheme),
            (std::vector<std::string>{"GCPManagedCluster", "GCPManagedClusterList", "GCPManagedControlPlane",
                                      "GCPManagedControlPlaneList", "GCPManagedMachinePool",
                                      "GCPManagedMachinePoolList"}));
  EXPECT_EQ(exp::SchemeBuilder().Size(), 3u);
  EXPECT_EQ(testsupport::LoggersFrom("gcpmanagedcluster-resource", 3),
            (std::vector<std::string>{"gcpmanagedcluster-resource", "gcpmanagedcontrolplane-resource",
                                      "gcpmanagedmachinepool-resource"}));
  k8s::Manager mgr;
  EXPECT_FALSE(GCPMachine().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(exp::GCPManagedMachinePool().SetupWebhookWithManager(mgr));
  // One manager takes both setups, and each adds exactly one webhook, so a kind that registered
  // itself twice or not at all would change this number.
  EXPECT_EQ(mgr.Webhooks().size(), 2u);
}

TEST(GCPKinds, Documents) {
  GCPCluster c;
  // The helper also fills c from the golden document: the next check reads a status field that
  // nothing else in this test has set. The other kinds below are handled the same way.
  testsupport::ExpectKindRoundTrip(c, testsupport::KindGolden("providers/gcp", "gcpcluster.json"), "cluster");
  EXPECT_EQ(c.status.network.apiServerAddress, std::optional<std::string>("34.1.2.3"));
  GCPMachine m;
  testsupport::ExpectKindRoundTrip(m, testsupport::KindGolden("providers/gcp", "gcpmachine.json"), "machine");
  // The arrow is used without a check, so this line relies on the golden document carrying a
  // service account.
  EXPECT_EQ(m.spec.serviceAccount->email, "sa@proj-1.iam");
  EXPECT_EQ(m.status.instanceStatus, std::optional<std::string>("RUNNING"));
  exp::GCPManagedMachinePool p;
  testsupport::ExpectKindRoundTrip(p, testsupport::KindGolden("providers/gcp", "gcpmanagedmachinepool.json"), "pool");
  exp::GCPManagedControlPlane full;
  testsupport::ExpectKindRoundTrip(full, testsupport::KindGolden("providers/gcp", "gcpmanagedcontrolplane.json"),
                                   "control plane");
  // An empty release channel has to survive as a present value. The difference matters to
  // ValidateCreate, which accepts an autopilot cluster whose channel is "" and refuses one whose
  // channel is absent.
  EXPECT_EQ(full.spec.releaseChannel, std::optional<std::string>(""));
  exp::GCPManagedCluster mc;
  testsupport::ExpectKindRoundTrip(mc, testsupport::KindGolden("providers/gcp", "gcpmanagedcluster.json"), "managed");

  exp::GCPManagedControlPlane cp;
  cp.spec.enableAutopilot = false;
  // Each row pins which fields are written even when they hold nothing. An empty project stays as
  // "", and an empty network as {}, while absent optionals disappear and so do an empty
  // clusterName or nodePoolName. For that reason an empty pool spec is just {}, and an empty
  // control plane still shows enableAutopilot as false.
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"cluster spec", Compact(GCPClusterSpec{}),
       R"({"project":"","region":"","controlPlaneEndpoint":{"host":"","port":0},"network":{}})"},
      {"cluster status", Compact(GCPClusterStatus{}), R"({"network":{},"ready":false})"},
      {"reference", Compact(ObjectReference{}), R"({"namespace":"","name":""})"},
      {"machine spec with a type only", Compact(GCPMachineSpec{.instanceType = "e2-small"}),
       R"({"instanceType":"e2-small"})"},
      {"machine status", Compact(GCPMachineStatus{}), R"({"ready":false})"},
      {"metadata item without value", Compact(MetadataItem{.key = "k"}), R"({"key":"k"})"},
      {"empty cluster template", Compact(GCPClusterTemplate{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"template":{"metadata":{},"spec":{"project":"","region":"","controlPlaneEndpoint":{"host":"","port":0},"network":{}}}}})"},
      {"empty list", Compact(GCPClusterList{}), R"({"metadata":{},"items":null})"},
      {"empty control plane", Compact(cp),
       R"({"metadata":{"creationTimestamp":null},"spec":{"project":"","location":"","enableAutopilot":false,"endpoint":{"host":"","port":0}},"status":{"ready":false}})"},
      {"pool spec", Compact(exp::GCPManagedMachinePoolSpec{}), "{}"},
      {"pool status", Compact(exp::GCPManagedMachinePoolStatus{}), R"({"ready":false,"replicas":0})"},
      {"managed cluster status", Compact(exp::GCPManagedClusterStatus{}), R"({"network":{},"ready":false})"},
      {"taint", Compact(exp::Taint{}), R"({"effect":"","key":"","value":""})"},
      {"empty managed list", Compact(exp::GCPManagedClusterList{}), R"({"metadata":{},"items":null})"},
  };
  for (const auto& cs : cases) EXPECT_EQ(cs.got, cs.want) << cs.name;
  GCPClusterList none;
  // emplace makes the items present but empty, which must be written as []. The "empty list" row
  // above leaves them absent and expects null, so the two states stay apart in the document.
  none.items.emplace();
  EXPECT_EQ(Compact(none), R"({"metadata":{},"items":[]})");
}

// Each part loads a golden document, copies it, writes through the copy's nested optionals, maps
// and lists, and then checks that the original still holds the golden values. A shallow copy of
// any of the levels touched would let a write show up in the original.
TEST(GCPKinds, CopiesShareNothing) {
  GCPCluster c;
  // This is an ASSERT because the lines below reach into optionals and entries that exist only
  // once the document has loaded.
  ASSERT_FALSE(c.ReadJson(*json::Parse(testsupport::KindGolden("providers/gcp", "gcpcluster.json"))));
  auto cc = c.DeepCopy();
  // Equality is checked before the first write; afterwards the two are meant to differ.
  EXPECT_EQ(*cc, c);
  cc->spec.network.subnets->at(0).secondaryCidrBlocks->at("pods") = "10.8.0.0/14";
  cc->spec.additionalLabels->at("team") = "other";
  cc->status.failureDomains->at("us-east1-b").attributes.at("zone") = "c";
  cc->spec.credentialsRef->name = "other";
  *cc->spec.network.subnets->at(0).privateGoogleAccess = false;
  EXPECT_EQ(c.spec.network.subnets->at(0).secondaryCidrBlocks->at("pods"), "10.4.0.0/14");
  EXPECT_EQ(c.spec.additionalLabels->at("team"), "edge");
  EXPECT_EQ(c.status.failureDomains->at("us-east1-b").attributes.at("zone"), "b");
  EXPECT_EQ(c.spec.credentialsRef->name, "gcp-creds");
  EXPECT_TRUE(*c.spec.network.subnets->at(0).privateGoogleAccess);

  GCPMachine m;
  ASSERT_FALSE(m.ReadJson(*json::Parse(testsupport::KindGolden("providers/gcp", "gcpmachine.json"))));
  auto mc = m.DeepCopy();
  *mc->spec.additionalDisks->at(0).size = 1;
  mc->spec.additionalNetworkTags->at(0) = "db";
  mc->spec.serviceAccount->scopes->at(0) = "none";
  *mc->spec.additionalMetadata->at(1).value = "x";
  EXPECT_EQ(m.spec.additionalDisks->at(0).size, std::optional<std::int64_t>(375));
  EXPECT_EQ(m.spec.additionalNetworkTags->at(0), "web");
  EXPECT_EQ(m.spec.serviceAccount->scopes->at(0), "cloud-platform");
  // The second metadata item holds a present but empty value, so this also shows that the copy's
  // "x" did not reach an original that looks almost unset.
  EXPECT_EQ(m.spec.additionalMetadata->at(1).value, std::optional<std::string>(""));
  // A null object copies to null. The cast gives the pointer a type, which a bare nullptr lacks,
  // so that the overload for GCPMachine is chosen.
  EXPECT_EQ(DeepCopy(static_cast<const GCPMachine*>(nullptr)), nullptr);

  exp::GCPManagedMachinePool p;
  ASSERT_FALSE(p.ReadJson(*json::Parse(testsupport::KindGolden("providers/gcp", "gcpmanagedmachinepool.json"))));
  auto pc = p.DeepCopy();
  *pc->spec.scaling->minCount = 0;
  pc->spec.kubernetesTaints->at(0).key = "other";
  pc->status.conditions->at(0).status = "False";
  EXPECT_EQ(p.spec.scaling->minCount, std::optional<std::int32_t>(1));
  EXPECT_EQ(p.spec.kubernetesTaints->at(0).key, "dedicated");
  EXPECT_EQ(p.status.conditions->at(0).status, "True");

  // The named containers' copies: an absent one copied into a target gives
  // an empty one; their plain copies keep absent absent.
  Labels l{{"a", "1"}};
  // The target starts with one entry, because an empty target would pass even if the call did
  // nothing.
  Labels::DeepCopyInto(std::nullopt, l);
  EXPECT_TRUE(l.empty());
  Subnets s{SubnetSpec{.name = "s1"}};
  Subnets::DeepCopyInto(std::nullopt, s);
  EXPECT_TRUE(s.empty());
  // The call before has emptied s, so the element read next can only have come from this source.
  Subnets::DeepCopyInto(Subnets{SubnetSpec{.name = "s2"}}, s);
  EXPECT_EQ(s.at(0).name, "s2");
  exp::Taints t{exp::Taint{"NoSchedule", "k", "v"}};
  exp::Taints::DeepCopyInto(std::nullopt, t);
  EXPECT_TRUE(t.empty());
  GCPMachineSpec absent;
  // The member DeepCopy keeps absent labels absent, unlike the static DeepCopyInto above, which
  // turns them into an empty container.
  EXPECT_FALSE(absent.DeepCopy()->additionalLabels);

  // Conditions are the status's own.
  p.SetConditions(std::nullopt);
  // The golden pool had at least one condition, so finding none here proves that setting an absent
  // list clears what was there.
  EXPECT_FALSE(p.GetConditions());
  exp::GCPManagedControlPlane cp;
  cp.SetConditions(capi::Conditions{capi::Condition{"Ready", "True", "", {}, "", ""}});
  // The write goes through the getter's result and is then read from status directly. This holds
  // only while GetConditions hands out the status's own list and not a copy.
  cp.GetConditions()->at(0).reason = "Up";
  EXPECT_EQ(cp.status.conditions->at(0).reason, "Up");
}

TEST(GCPKinds, LabelMethods) {
  const std::optional<Labels> absent, empty = Labels{};
  // Ownership is stored as a key made of "capg-cluster-" and the cluster name, with the value
  // "owned"; the role sits under "capg-role". The tables below vary one of these parts at a time.
  const std::optional<Labels> owned = Labels{{"capg-cluster-c1", "owned"}, {"capg-role", "control-plane"}};
  // Absent and empty labels are different to Equals, although GetRole and ToComputeFilter below
  // treat them alike.
  EXPECT_FALSE(Labels::Equals(absent, empty));
  EXPECT_TRUE(Labels::Equals(absent, absent));
  // The entries are given in the other order, so equality must not depend on how the labels were
  // built.
  EXPECT_TRUE(Labels::Equals(owned, Labels{{"capg-role", "control-plane"}, {"capg-cluster-c1", "owned"}}));
  EXPECT_FALSE(Labels::Equals(owned, empty));

  // Both key and value must match exactly. For "c2" the key capg-cluster-c2 is missing, and
  // "shared" and "Owned" fail on the value, the latter by one capital letter.
  struct Owned {
    std::optional<Labels> labels;
    const char* cluster;
    bool want;
  } owners[] = {
      {owned, "c1", true},
      {owned, "c2", false},
      {Labels{{"capg-cluster-c1", "shared"}}, "c1", false},
      {Labels{{"capg-cluster-c1", "Owned"}}, "c1", false},
      {absent, "c1", false},
  };
  for (const auto& o : owners) EXPECT_EQ(Labels::HasOwned(o.labels, o.cluster), o.want) << o.cluster;
  EXPECT_EQ(Labels::GetRole(owned), "control-plane");
  EXPECT_EQ(Labels::GetRole(empty), "");
  EXPECT_EQ(Labels::GetRole(absent), "");

  // Terms come out in key order, although b is given first, and each one ends in a space,
  // including the last. Quotes, backslashes and newlines in a value are escaped so that the value
  // stays inside its quotes.
  EXPECT_EQ(*Labels::ToComputeFilter(Labels{{"b", "2"}, {"a", "say \"hi\"\\\n"}}),
            "(labels.a = \"say \\\"hi\\\"\\\\\\n\") (labels.b = \"2\") ");
  EXPECT_EQ(*Labels::ToComputeFilter(absent), "");
  EXPECT_EQ(*Labels::ToComputeFilter(empty), "");
  // Digits, underscores and hyphens are accepted in a key, and a non-ASCII value is passed through
  // unescaped.
  EXPECT_EQ(*Labels::ToComputeFilter(Labels{{"zone_1-a", "é"}}), "(labels.zone_1-a = \"é\") ");
  // A key that could close the comparison and add terms of its own.
  for (const char* key : {"a) OR (labels.b", "A", "a b", "a=b", "a\"", "a.b"}) {
    // Keys cannot be quoted in the filter, so they are refused and not escaped. The value "v" is
    // harmless in every round, which leaves the key as the only cause of the failure.
    auto r = Labels::ToComputeFilter(Labels{{key, "v"}});
    ASSERT_FALSE(r) << key;
    EXPECT_NE(r.error().Message().find("cannot stand in a compute filter"), std::string::npos) << key;
  }

  // An entry of the first argument is kept when the second lacks its key or holds another value.
  // Here a is equal and drops out, b differs (2 against 3) and stays with the first side's value,
  // and c exists only in the second and is ignored.
  EXPECT_EQ(Labels::Difference(Labels{{"a", "1"}, {"b", "2"}}, Labels{{"a", "1"}, {"b", "3"}, {"c", "4"}}),
            (Labels{{"b", "2"}}));
  // With an absent first side the result is still a present, empty Labels.
  EXPECT_EQ(Labels::Difference(absent, owned), Labels{});
  EXPECT_EQ(Labels::Difference(owned, absent), *owned);

  std::optional<Labels> none;
  EXPECT_EQ(Labels::AddLabels(none, Labels{{"a", "1"}}), std::optional<Labels>(Labels{{"a", "1"}}));
  std::optional<Labels> still;
  // Adding nothing to absent labels leaves them absent; the container is created only when there
  // is something to put in it, as in the case above.
  EXPECT_FALSE(Labels::AddLabels(still, empty));
  std::optional<Labels> some = Labels{{"a", "0"}, {"b", "2"}};
  std::optional<Labels>& back = Labels::AddLabels(some, Labels{{"a", "1"}});
  // Comparing addresses shows that AddLabels changes its argument in place and returns that same
  // object.
  EXPECT_EQ(&back, &some);
  // On a shared key the added value wins: a goes from 0 to 1, while b is left as it was.
  EXPECT_EQ(*some, (Labels{{"a", "1"}, {"b", "2"}}));
}

TEST(GCPKinds, SubnetMethods) {
  // The name s1 appears twice with different blocks, so that the checks below can tell which of
  // the duplicates each method picks.
  Subnets s{SubnetSpec{.name = "s1", .cidrBlock = "10.0.0.0/24", .region = "r1"},
            SubnetSpec{.name = "s2", .region = "r2"}, SubnetSpec{.name = "s1", .cidrBlock = "10.1.0.0/24", .region = "r1"}};
  EXPECT_EQ(s[0].String(), "name=s1/region=r1");
  EXPECT_EQ(SubnetSpec{}.String(), "name=/region=");
  auto m = s.ToMap();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("s1").cidrBlock, "10.1.0.0/24");
  EXPECT_TRUE(Subnets{}.ToMap().empty());
  EXPECT_EQ(s.FindByName("s1")->cidrBlock, "10.0.0.0/24");
  EXPECT_FALSE(s.FindByName("S1"));
  auto r1 = s.FilterByRegion("r1");
  ASSERT_TRUE(r1);
  ASSERT_EQ(r1->size(), 2u);
  // Filtering keeps both duplicates in their original order, so the second s1 is at index 1.
  EXPECT_EQ(r1->at(1).cidrBlock, "10.1.0.0/24");
  // A region without subnets gives no result at all, not an empty list, so callers have to test
  // before they dereference.
  EXPECT_FALSE(s.FilterByRegion("r3"));
}

TEST(GCPKinds, TruncatedHash) {
  // The exact text is pinned because names derived from a hash must not change between builds. A
  // length of 27 is also what follows "capg-" in the hashed GKE names of the managed tests.
  EXPECT_EQ(*hash::Base36TruncatedHash("abc", 27), "mq6rrdo7kg00f5tj8x8q2clm96t");
  EXPECT_EQ(hash::Base36TruncatedHash("abc", 1)->size(), 1u);
  EXPECT_EQ(hash::Base36TruncatedHash("abc", 64)->size(), 64u);
  // The accepted lengths run from 1 to 64, both tested above; 0 and 65 are the nearest values
  // outside.
  for (std::size_t bad : {0, 65}) {
    auto r = hash::Base36TruncatedHash("abc", bad);
    ASSERT_FALSE(r) << bad;
    // rfind with position 0 looks for the prefix only at the very start, so a result of 0 means
    // "begins with".
    EXPECT_EQ(r.error().Message().rfind("unable to create hash function: ", 0), 0u) << r.error().Message();
  }
}

}  // namespace
}  // namespace nerith::gcp::v1beta1
