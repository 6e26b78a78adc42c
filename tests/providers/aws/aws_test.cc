// The AWS kinds: registration of the four packages, feature gates, EKS
// names, the documents of every kind family, copies and the small queries.
#include <gtest/gtest.h>

#include "platform/featuregate/featuregate.h"
#include "providers/aws/api/v1beta1/awscluster_types.h"
#include "providers/aws/api/v1beta1/awsidentity_types.h"
#include "providers/aws/api/v1beta1/awsmachine_types.h"
#include "providers/aws/api/v1beta1/groupversion_info.h"
#include "providers/aws/api/v1beta1/rules.h"
#include "providers/aws/bootstrap/eks/api/v1beta1/eksconfig_types.h"
#include "providers/aws/bootstrap/eks/api/v1beta1/groupversion_info.h"
#include "providers/aws/controlplane/eks/api/v1beta1/awsmanagedcontrolplane_types.h"
#include "providers/aws/controlplane/eks/api/v1beta1/groupversion_info.h"
#include "providers/aws/exp/api/v1beta1/awsfargateprofile_types.h"
#include "providers/aws/exp/api/v1beta1/awsmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/awsmanagedmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/groupversion_info.h"
#include "providers/aws/feature/gates.h"
#include "providers/aws/pkg/eks/eks.h"
#include "providers/aws/pkg/hash/hash.h"
#include "tests/providers/aws/aws_support.h"

namespace nerith::aws::v1beta1 {
namespace {

using testsupport::Compact;
namespace exp = ::nerith::aws::exp::v1beta1;
namespace cp = ::nerith::aws::eks::v1beta1;
namespace boot = ::nerith::aws::eksbootstrap::v1beta1;

// Runs one package's registration function on a fresh scheme and returns the kinds found under gv.
// An Error converts to true when something failed, so EXPECT_FALSE means success here and
// throughout these tests. The function runs twice on the same scheme, and the size taken between
// the two calls shows that a repeated registration succeeds and adds nothing.
std::vector<std::string> Registered(Error (*add)(k8s::Scheme&), const k8s::GroupVersion& gv) {
  k8s::Scheme s;
  EXPECT_FALSE(add(s));
  const std::size_t size = s.Size();
  EXPECT_FALSE(add(s));
  EXPECT_EQ(s.Size(), size);
  return testsupport::RegisteredKinds(s, gv);
}

TEST(AWSKinds, Registration) {
  const k8s::GroupVersion infra{"infrastructure.cluster.x-k8s.io", "v1beta1"};
  // The names are compared as vectors, so their order counts as well. It is not alphabetical: the
  // static identity comes before the role identity, and the controller identity last of the three.
  EXPECT_EQ(Registered(AddToScheme, infra),
            (std::vector<std::string>{"AWSCluster", "AWSClusterList", "AWSClusterTemplate", "AWSClusterTemplateList",
                                      "AWSClusterStaticIdentity", "AWSClusterStaticIdentityList",
                                      "AWSClusterRoleIdentity", "AWSClusterRoleIdentityList",
                                      "AWSClusterControllerIdentity", "AWSClusterControllerIdentityList", "AWSMachine",
                                      "AWSMachineList", "AWSMachineTemplate", "AWSMachineTemplateList"}));
  // Five builder entries stand behind the fourteen names above, so one entry may add more than one
  // kind together with its list. A new kind need not change this number, but a new entry does.
  EXPECT_EQ(SchemeBuilder().Size(), 5u);
  EXPECT_EQ(testsupport::LoggersFrom("awscluster-resource", 5),
            (std::vector<std::string>{"awscluster-resource", "awsclustercontrolleridentity-resource",
                                      "awsclusterroleidentity-resource", "awsclusterstaticidentity-resource",
                                      "awsmachine-resource"}));
  // This package shares the group and version of the core kinds. The core kinds are still absent
  // from the list because Registered builds a new scheme for each call.
  EXPECT_EQ(Registered(exp::AddToScheme, infra),
            (std::vector<std::string>{"AWSFargateProfile", "AWSFargateProfileList", "AWSMachinePool",
                                      "AWSMachinePoolList", "AWSManagedMachinePool", "AWSManagedMachinePoolList"}));
  EXPECT_EQ(testsupport::LoggersFrom("awsmachinepool-resource", 2),
            (std::vector<std::string>{"awsmachinepool-resource", "awsmanagedmachinepool-resource"}));
  EXPECT_EQ(Registered(cp::AddToScheme, {"controlplane.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{"AWSManagedControlPlane", "AWSManagedControlPlaneList"}));
  EXPECT_EQ(Registered(boot::AddToScheme, {"bootstrap.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{"EKSConfig", "EKSConfigList", "EKSConfigTemplate", "EKSConfigTemplateList"}));

  // One kind from each of three packages sets up its webhook on the same manager. The count of
  // three shows that each setup adds exactly one entry, for a template kind too.
  k8s::Manager mgr;
  EXPECT_FALSE(AWSMachineTemplate().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(exp::AWSFargateProfile().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(boot::EKSConfigTemplate().SetupWebhookWithManager(mgr));
  EXPECT_EQ(mgr.Webhooks().size(), 3u);
  // Nothing is asserted on these two calls; they require only that the list types have a Hub
  // method that can be called on a temporary.
  AWSClusterList().Hub();
  exp::AWSMachinePoolList().Hub();

  AWSMachine m;
  m.SetConditions(capi::Conditions{{.type = "Ready"}});
  // Comparing addresses rather than values proves that GetConditions hands out the status field
  // itself. A version returning a copy would pass the next line but fail here.
  EXPECT_EQ(&m.GetConditions(), &m.status.conditions);
  EXPECT_EQ(m.GetConditions()->at(0).type, "Ready");
}

TEST(AWSKinds, Sets) {
  // The two probes pin how the sets nest: "stopped" counts as operational and known but not as
  // running, while "terminated" is known but no longer operational.
  EXPECT_TRUE(OperationalInstanceStates().contains("stopped"));
  EXPECT_TRUE(KnownInstanceStates().contains("stopped"));
  EXPECT_FALSE(RunningInstanceStates().contains("stopped"));
  EXPECT_TRUE(KnownInstanceStates().contains("terminated"));
  EXPECT_FALSE(OperationalInstanceStates().contains("terminated"));
  EXPECT_EQ(KnownInstanceStates().size(), 6u);
  // The loop takes the address of each returned set, so the three functions have to return
  // references of the same type. The capitalised probe shows that lookups are case-sensitive; the
  // "IO1" probe below does the same for volume types.
  for (const auto* set : {&RunningInstanceStates(), &OperationalInstanceStates(), &KnownInstanceStates()}) {
    EXPECT_FALSE(set->contains("Running"));
  }
  EXPECT_TRUE(IopsVolumeTypes().contains("io1"));
  EXPECT_TRUE(IopsVolumeTypes().contains("io2"));
  EXPECT_FALSE(IopsVolumeTypes().contains("gp3"));
  EXPECT_FALSE(IopsVolumeTypes().contains("IO1"));
}

TEST(AWSFeatureGates, DefaultsSettingsAndConflicts) {
  // Registration writes to the process-wide gates, so it has to tolerate being run again, for
  // instance by another test in the same binary. The second call would show a conflict if an equal
  // table were refused.
  feature::Register();
  feature::Register();
  auto& gates = featuregate::SharedFeatureGates();
  // Each default is checked twice: through the package's own Enabled, where just two names may be
  // on, and through the shared gates, which must hold the identical spec. A new gate that is on by
  // default has to be added to this condition.
  for (const auto& [name, spec] : feature::DefaultFeatureGates()) {
    EXPECT_EQ(feature::Enabled(name), name == "EKS" || name == "AutoControllerIdentityCreator") << name;
    EXPECT_EQ(gates.Known().at(name), spec) << name;
  }
  EXPECT_EQ(feature::DefaultFeatureGates().size(), 9u);
  EXPECT_EQ(gates.Known().at("MachinePool"), (featuregate::FeatureSpec{false, false, "ALPHA"}));

  // Settings change the answer; an equal table again is no conflict, another
  // spec for a known name is, and adds nothing.
  featuregate::FeatureGate g;
  // A local gate set is used from here on, because the settings and the Bind below would otherwise
  // stay in the shared gates for later tests. This Add is an ASSERT since every later line relies
  // on the names being known.
  ASSERT_FALSE(g.Add(feature::DefaultFeatureGates()));
  EXPECT_FALSE(g.Add(feature::DefaultFeatureGates()));
  // One string carries two settings, and each reverses its default: EKS goes from on to off,
  // BootstrapFormatIgnition from off to on. Checking both shows that the whole list is applied,
  // not just its first item.
  EXPECT_FALSE(g.Set("EKS=false,BootstrapFormatIgnition=true"));
  EXPECT_FALSE(g.Enabled("EKS"));
  EXPECT_TRUE(g.Enabled("BootstrapFormatIgnition"));
  EXPECT_FALSE(g.Set("EKSFargate=false"));
  EXPECT_FALSE(g.Enabled("EKSFargate"));
  // Both calls must return an error: the first names a gate that was never added, the second gives
  // a value that is not accepted as a boolean.
  EXPECT_TRUE(g.Set("Unknown=true"));
  EXPECT_TRUE(g.Set("EKS=yes"));
  // The table mixes a conflicting spec for EKS with a new, valid name. The lookup that follows
  // proves the refusal covers the table as a whole, so a caller never ends up with half of it.
  EXPECT_TRUE(g.Add({{"EKS", {false, false, "BETA"}}, {"Other", {true, false, ""}}}));
  EXPECT_FALSE(g.Known("Other"));
  // After Bind even a new name without any conflict is refused, so all gates have to be added
  // before binding. That is why this step closes the test.
  g.Bind();
  EXPECT_TRUE(g.Add({{"Later", {}}}));
}

TEST(EKSNames, LimitsAndHash) {
  // The second argument is the length of the result in characters. The 8-character hash is not a
  // prefix of the 27-character one, so the length influences the digest itself, and changing it
  // would change every character of names already in use.
  EXPECT_EQ(*hash::Base36TruncatedHash("abc", 27), "mq6rrdo7kg00f5tj8x8q2clm96t");
  EXPECT_EQ(*hash::Base36TruncatedHash("abc", 8), "07k0fx5h");
  // The namespace comes first, joined to the name by an underscore. Dots become underscores while
  // the hyphen in "team-a" stays.
  EXPECT_EQ(*eks::GenerateEKSName("web.prod", "team-a", 100), "team-a_web_prod");
  for (std::size_t limit : {eks::kMaxClusterNameLength, eks::kMaxNodegroupNameLength,
                            eks::kMaxFargateProfileNameLength, eks::kMaxFargateRoleNameLength}) {
    // namespace "n", "_", and a name: one byte below the limit, at it, above it.
    std::string below(limit - 3, 'a'), at(limit - 2, 'a'), above(limit + 10, 'a');
    // A joined name is kept only while it is strictly shorter than the limit. With a limit of 100,
    // 97 letters after "n_" give 99 bytes and stay as they are; 98 letters give exactly 100 and
    // are already hashed in the loop below.
    EXPECT_EQ(*eks::GenerateEKSName(below, "n", limit), "n_" + below) << limit;
    for (const std::string& name : {at, above}) {
      auto got = eks::GenerateEKSName(name, "n", limit);
      ASSERT_TRUE(got);
      // The hashed form has the same size for every limit: 5 bytes of "rure_" plus 27 of hash make
      // 32. The hash covers the joined "n_..." text, so equal names in different namespaces still
      // get different results.
      EXPECT_EQ(got->size(), 32u);
      EXPECT_EQ(*got, "rure_" + *hash::Base36TruncatedHash("n_" + name, 27)) << limit;
    }
  }
}

// Pins which members an otherwise empty value still writes. Required strings and numbers appear as
// "" and 0, an absent required list as null, a nested struct as {}, and unset optional members not
// at all, whereas a list that is present but empty is written as []. Some keys differ from the
// field names, as ingressRules is written under "ingressRule". Durations differ too: idleTimeout
// is a plain number of nanoseconds, defaultCoolDown a text such as "0s".
TEST(AWSKinds, EmptyEncodings) {
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"cluster spec", Compact(AWSClusterSpec{}),
       R"({"network":{"vpc":{}},"controlPlaneEndpoint":{"host":"","port":0},"bastion":{"enabled":false}})"},
      {"cluster status", Compact(AWSClusterStatus{}),
       R"({"ready":false,"networkStatus":{"apiServerElb":{"attributes":{}}},"oidcProvider":{}})"},
      {"security group rules under ingressRule", Compact(SecurityGroup{.ingressRules = IngressRules{{}}}),
       R"({"id":"","name":"","ingressRule":[{"description":"","protocol":"","fromPort":0,"toPort":0}]})"},
      {"health check under healthChecks, nanosecond durations",
       Compact(ClassicELB{.healthCheck = ClassicELBHealthCheck{}, .attributes = {.idleTimeout = 1000000000}}),
       R"({"healthChecks":{"target":"","interval":0,"timeout":0,"healthyThreshold":0,"unhealthyThreshold":0},"attributes":{"idleTimeout":1000000000}})"},
      {"bucket without node profiles", Compact(S3Bucket{}),
       R"({"controlPlaneIAMInstanceProfile":"","nodesIAMInstanceProfiles":null,"name":""})"},
      {"machine spec", Compact(AWSMachineSpec{}), R"({"ami":{},"instanceType":"","cloudInit":{}})"},
      {"filter", Compact(Filter{}), R"({"name":"","values":null})"},
      {"reference with an empty ID", Compact(*AWSResourceReference{.id = ""}.DeepCopy()), R"({"id":""})"},
      {"volume", Compact(Volume{}), R"({"size":0})"},
      {"instance", Compact(Instance{.state = "running"}), R"({"id":"","instanceState":"running"})"},
      {"static identity spec", Compact(AWSClusterStaticIdentitySpec{}), R"({"allowedNamespaces":null,"secretRef":""})"},
      {"allowed namespaces", Compact(AllowedNamespaces{}), R"({"list":null,"selector":{}})"},
      {"role identity spec", Compact(AWSClusterRoleIdentitySpec{}), R"({"allowedNamespaces":null,"roleARN":""})"},
      {"identity reference", Compact(AWSIdentityReference{}), R"({"name":"","kind":""})"},
      {"control plane spec", Compact(cp::AWSManagedControlPlaneSpec{}),
       R"({"network":{"vpc":{}},"endpointAccess":{},"controlPlaneEndpoint":{"host":"","port":0},"bastion":{"enabled":false},"VpcCni":{},"kubeProxy":{}})"},
      {"control plane status", Compact(cp::AWSManagedControlPlaneStatus{}),
       R"({"networkStatus":{"apiServerElb":{"attributes":{}}},"oidcProvider":{},"initialized":false,"ready":false,"identityProviderStatus":{}})"},
      {"present empty addons", Compact(cp::AWSManagedControlPlaneSpec{.addons = std::vector<cp::Addon>{}}.addons),
       R"([])"},
      {"role mapping", Compact(cp::RoleMapping{{.userName = "u"}, "arn:r"}),
       R"({"rolearn":"arn:r","username":"u","groups":null})"},
      {"addon state", Compact(cp::AddonState{}),
       R"({"name":"","version":"","arn":"","createdAt":null,"modifiedAt":null})"},
      {"EKS config", Compact(boot::EKSConfig{}), R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})"},
      {"pause container", Compact(boot::PauseContainer{}), R"({"accountNumber":"","version":""})"},
      {"EKS config template", Compact(boot::EKSConfigTemplate{}.spec), R"({"template":{"spec":{}}})"},
      {"machine pool spec", Compact(exp::AWSMachinePoolSpec{}),
       R"({"minSize":0,"maxSize":0,"awsLaunchTemplate":{"ami":{}},"defaultCoolDown":"0s"})"},
      {"update config", Compact(exp::UpdateConfig{}), R"({})"},
      {"update percentage", Compact(exp::UpdateConfig{.maxUnavailablePercentage = 25}),
       R"({"maxUnavailablePrecentage":25})"},
      {"fargate spec", Compact(exp::FargateProfileSpec{}), R"({"clusterName":""})"},
      {"overrides", Compact(exp::Overrides{}), R"({"instanceType":""})"},
      {"taint", Compact(exp::Taint{}), R"({"effect":"","key":"","value":""})"},
  };
  // The encodings were already made when the table was built. EXPECT lets the loop go on after a
  // mismatch, so one run lists every row that changed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(AWSKinds, Documents) {
  AWSCluster c;
  // The object goes in empty and is read afterwards, so the helper also fills it from the golden
  // document. The extra field checks after some round trips show that the data reached the typed
  // member and was not merely carried through.
  testsupport::ExpectKindRoundTrip(c, testsupport::KindGolden("providers/aws", "awscluster.json"), "cluster");
  EXPECT_EQ(c.status.networkStatus.securityGroups->at("bastion").ingressRules->size(), 1u);
  AWSMachine m;
  testsupport::ExpectKindRoundTrip(m, testsupport::KindGolden("providers/aws", "awsmachine.json"), "machine");
  AWSClusterRoleIdentity r;
  testsupport::ExpectKindRoundTrip(r, testsupport::KindGolden("providers/aws", "awsclusterroleidentity.json"), "identity");
  EXPECT_EQ(r.spec.roleArn, "arn:aws:iam::123456789012:role/edge");
  cp::AWSManagedControlPlane p;
  testsupport::ExpectKindRoundTrip(p, testsupport::KindGolden("providers/aws", "awsmanagedcontrolplane.json"), "control plane");
  EXPECT_EQ(p.spec.vpcCni.env->at(0).name, "AWS_VPC_K8S_CNI_EXTERNALSNAT");
  exp::AWSManagedMachinePool mp;
  testsupport::ExpectKindRoundTrip(mp, testsupport::KindGolden("providers/aws", "awsmanagedmachinepool.json"), "pool");
  exp::AWSMachinePool pool;
  testsupport::ExpectKindRoundTrip(pool, testsupport::KindGolden("providers/aws", "awsmachinepool.json"), "machine pool");
  // 330 seconds, or five and a half minutes, held as nanoseconds. The LL suffixes keep the product
  // in 64 bits, since 330,000,000,000 does not fit into 32.
  EXPECT_EQ(pool.spec.defaultCoolDown.Nanos, 330LL * 1000000000LL);
}

TEST(AWSKinds, CopiesKeepPresence) {
  // An empty list that is present differs from an absent one, both in the encoding and in
  // comparison. The copy has to keep that difference: taints stays present and empty, while
  // scaling, never set, stays absent.
  exp::AWSManagedMachinePoolSpec s{.taints = exp::Taints{}};
  auto copy = s.DeepCopy();
  EXPECT_TRUE(copy->taints && copy->taints->empty());
  EXPECT_FALSE(copy->scaling);
  EXPECT_NE(s, exp::AWSManagedMachinePoolSpec{});

  boot::EKSConfigSpec e{.kubeletExtraArgs = std::map<std::string, std::string>{}};
  auto ec = e.DeepCopy();
  EXPECT_TRUE(ec->kubeletExtraArgs && ec->kubeletExtraArgs->empty());
  // Changing the copy must leave the source alone. Here a whole optional member is set on the
  // copy; the addon case below changes an element inside a nested list, which would reach the
  // source if the list were shared.
  ec->pauseContainer = boot::PauseContainer{.version = "3.1"};
  EXPECT_FALSE(e.pauseContainer);

  cp::AWSManagedControlPlaneSpec a{.addons = std::vector<cp::Addon>{{.name = "vpc-cni"}}};
  auto ac = a.DeepCopy();
  ac->addons->at(0).name = "coredns";
  EXPECT_EQ(a.addons->at(0).name, "vpc-cni");
}

TEST(AWSKinds, TaintsAndLogTypes) {
  exp::Taint t{.effect = "NoSchedule", .key = "k", .value = "v"}, other = t;
  // The two taints now differ in value alone, which is enough for Contains to miss the wanted one.
  // Effect, key and value therefore do not identify a taint unless the value matches too.
  other.value = "w";
  EXPECT_TRUE(exp::Taint::Equals(&t, &t));
  EXPECT_TRUE(exp::Taint::Equals(nullptr, nullptr));
  EXPECT_FALSE(exp::Taint::Equals(&t, nullptr));
  EXPECT_FALSE(exp::Taints{other}.Contains(&t));
  EXPECT_TRUE((exp::Taints{other, t}.Contains(&t)));
  EXPECT_FALSE(exp::Taints{}.Contains(&t));
  // Equals treats two null pointers as equal, but Contains never finds null, because the elements
  // of the list are real objects.
  EXPECT_FALSE(exp::Taints{t}.Contains(nullptr));

  // Only the audit type is switched on. A type that is off, a name in other letter case, an empty
  // name and missing logging settings all give false rather than an error.
  std::optional<cp::ControlPlaneLoggingSpec> logging = cp::ControlPlaneLoggingSpec{.audit = true};
  EXPECT_TRUE(cp::ControlPlaneLoggingSpec::IsLogEnabled(logging, "audit"));
  EXPECT_FALSE(cp::ControlPlaneLoggingSpec::IsLogEnabled(logging, "Audit"));
  EXPECT_FALSE(cp::ControlPlaneLoggingSpec::IsLogEnabled(logging, ""));
  EXPECT_FALSE(cp::ControlPlaneLoggingSpec::IsLogEnabled(logging, "api"));
  EXPECT_FALSE(cp::ControlPlaneLoggingSpec::IsLogEnabled(std::nullopt, "audit"));
}

}  // namespace
}  // namespace nerith::aws::v1beta1
