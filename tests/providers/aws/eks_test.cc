// The admission rules of the EKS control plane, the machine pools, the
// managed node groups, the Fargate profiles and the EKS bootstrap kinds.
#include <gtest/gtest.h>

#include "providers/aws/bootstrap/eks/api/v1beta1/eksconfig_types.h"
#include "providers/aws/controlplane/eks/api/v1beta1/awsmanagedcontrolplane_types.h"
#include "providers/aws/exp/api/v1beta1/awsfargateprofile_types.h"
#include "providers/aws/exp/api/v1beta1/awsmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/awsmanagedmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/roles.h"
#include "providers/aws/controlplane/eks/api/v1beta1/roles.h"
#include "providers/aws/pkg/eks/eks.h"
#include "tests/providers/aws/aws_support.h"

namespace nerith::aws {
namespace {

using testing::Causes;
using Strings = std::vector<std::string>;
namespace cp = eks::v1beta1;
namespace mp = ::nerith::aws::exp::v1beta1;
namespace infra = v1beta1;

// Builds the object as a user would submit it, before any defaulting, so eksClusterName is still
// empty and a test must call Default or set the name itself. TypeMeta is filled because the error
// status takes its kind from it. The dot in the name and the hyphen in the namespace exercise the
// name generation.
cp::AWSManagedControlPlane ControlPlane(std::optional<std::string> version = std::nullopt) {
  cp::AWSManagedControlPlane p;
  p.TypeMeta = {"AWSManagedControlPlane", "controlplane.cluster.x-k8s.io/v1beta1"};
  p.metadata.name = "web.prod";
  p.metadata.namespace_ = "team-a";
  p.spec.version = version;
  return p;
}

TEST(EKSControlPlaneHooks, Defaults) {
  auto p = ControlPlane("1.21.3");
  p.Default();
  EXPECT_EQ(p.spec.eksClusterName, "team-a_web_prod");
  EXPECT_EQ(p.spec.identityRef->kind, "AWSClusterControllerIdentity");
  // The version is normalised to "v", major and minor: "1.21.3" loses its patch number and gains
  // the prefix.
  EXPECT_EQ(p.spec.version, "v1.21");
  EXPECT_EQ(p.spec.bastion.allowedCIDRBlocks, (Strings{"0.0.0.0/0"}));
  EXPECT_EQ(p.spec.networkSpec.cni->cniIngressRules->size(), 2u);
  // Defaulting has to be idempotent, since an admission webhook can see an object that was
  // defaulted before. The second pass also has to parse the "v1.21" written by the first.
  auto again = p;
  again.Default();
  EXPECT_EQ(again, p);

  // The capture has to exist before Default runs, or the line checked at the end would be missed.
  testsupport::ControllerLogLines log;
  // An unparsable version ends the defaulting early instead of failing it. The cluster name and
  // the identity are set, while the bastion CIDRs and the CNI rules stay absent, so those two come
  // after the version step. Moving a default across that step changes what such an object
  // receives.
  auto latest = ControlPlane("latest");
  latest.Default();
  EXPECT_EQ(latest.spec.version, "latest");
  EXPECT_FALSE(latest.spec.bastion.allowedCIDRBlocks);
  EXPECT_FALSE(latest.spec.networkSpec.cni);
  EXPECT_EQ(latest.spec.eksClusterName, "team-a_web_prod");
  EXPECT_TRUE(latest.spec.identityRef);
  EXPECT_EQ(log.Lines().back(), "awsmanagedcontrolplane-resource couldn't parse version");
}

TEST(EKSControlPlaneHooks, Create) {
  struct Case {
    const char* name;
    std::function<void(cp::AWSManagedControlPlane&)> set;
    Strings want;
  } cases[] = {
      {"valid", [](auto&) {}, {}},
      {"no name", [](auto& p) { p.spec.eksClusterName.clear(); }, {"spec.eksClusterName: Required value: eksClusterName is required"}},
      {"addons on 1.17", [](auto& p) { p.spec.version = "1.17"; p.spec.addons = std::vector<cp::Addon>{{.name = "a"}}; },
       {"spec.addons: Invalid value: \"1.17\": addons requires Kubernetes v1.18.0 or greater"}},
      {"addons on 1.18", [](auto& p) { p.spec.version = "v1.18"; p.spec.addons = std::vector<cp::Addon>{{.name = "a"}}; }, {}},
      {"addons without version", [](auto& p) { p.spec.addons = std::vector<cp::Addon>{{.name = "a"}}; }, {}},
      {"bad version twice", [](auto& p) { p.spec.version = "x1"; p.spec.addons = std::vector<cp::Addon>{{.name = "a"}}; },
       {"spec.version: Invalid value: \"x1\": could not parse \"x1\" as version",
        "spec.version: Invalid value: \"x1\": could not parse \"x1\" as version"}},
      {"one-part version", [](auto& p) { p.spec.version = "1"; }, {"spec.version: Invalid value: \"1\": illegal version string \"1\""}},
      {"zero prefix", [](auto& p) { p.spec.version = "01.2"; },
       {"spec.version: Invalid value: \"01.2\": illegal zero-prefixed version component \"01\" in \"01.2\""}},
      {"huge minor", [](auto& p) { p.spec.version = "1.99999999999999999999"; },
       {"spec.version: Invalid value: \"1.99999999999999999999\": illegal non-numeric version component \"99999999999999999999\" in \"1.99999999999999999999\": \"99999999999999999999\" is out of the unsigned 64-bit range"}},
      {"suffix and blanks", [](auto& p) { p.spec.version = "  v1.21-rc.0"; }, {}},
      {"secondary CIDR ok", [](auto& p) { p.spec.secondaryCidrBlock = "100.64.0.0/16"; }, {}},
      {"secondary CIDR small", [](auto& p) { p.spec.secondaryCidrBlock = "100.64.0.0/29"; },
       {"spec.secondaryCidrBlock: Invalid value: \"100.64.0.0/29\": CIDR block sizes must be between a /16 netmask and /28 netmask"}},
      {"secondary CIDR range", [](auto& p) { p.spec.secondaryCidrBlock = "10.0.0.0/16"; },
       {"spec.secondaryCidrBlock: Invalid value: \"10.0.0.0/16\": must be within the 100.64.0.0/10 or 198.19.0.0/16 range"}},
      {"secondary CIDR both", [](auto& p) { p.spec.secondaryCidrBlock = "100.64.0.0/8"; },
       {"spec.secondaryCidrBlock: Invalid value: \"100.64.0.0/8\": CIDR block sizes must be between a /16 netmask and /28 netmask",
        "spec.secondaryCidrBlock: Invalid value: \"100.64.0.0/8\": must be within the 100.64.0.0/10 or 198.19.0.0/16 range"}},
      {"secondary CIDR text", [](auto& p) { p.spec.secondaryCidrBlock = "abc"; },
       {"spec.secondaryCidrBlock: Invalid value: \"abc\": must be valid CIDR range"}},
      {"switches and addons", [](auto& p) {
         // Only kube-proxy is disabled, so the vpc-cni addon in the list raises nothing. The
         // kube-proxy addon is listed twice but yields a single cause.
         p.spec.kubeProxy.disable = true;
         p.spec.addons = std::vector<cp::Addon>{{.name = "vpc-cni"}, {.name = "kube-proxy"}, {.name = "kube-proxy"}};
       },
       {"spec.kubeProxy.disable: Invalid value: true: cannot disable kube-proxy if the kube-proxy addon is specified"}},
      {"vpc cni", [](auto& p) { p.spec.disableVPCCNI = true; p.spec.addons = std::vector<cp::Addon>{{.name = "vpc-cni"}}; },
       {"spec.disableVPCCNI: Invalid value: true: cannot disable vpc cni if the vpc-cni addon is specified"}},
  };
  for (const Case& c : cases) {
    auto p = ControlPlane();
    // Default runs before the row's change. In the other order, the name cleared by the "no name"
    // row would be generated again and the rule never reached.
    p.Default();
    c.set(p);
    EXPECT_EQ(Causes(p.ValidateCreate()), c.want) << c.name;
  }

  auto p = ControlPlane();
  // This object is never defaulted, so the name is set by hand to keep the missing-name cause out
  // of the count.
  p.spec.eksClusterName = "n";
  p.spec.iamAuthenticatorConfig = cp::IAMAuthenticatorConfig{
      .roleMappings = std::vector<cp::RoleMapping>{{{}, ""}, {{"u", Strings{"g"}}, "arn:aws:iam::1:user/x"},
                                                   {{"u", Strings{"g"}}, "arn:aws:sts::1:assumed-role/r/s"}},
      .userMappings = std::vector<cp::UserMapping>{{{"u", Strings{"g"}}, "arn:aws"}}};
  auto got = Causes(p.ValidateCreate());
  // The six causes are one for the user mapping, which comes first, four for the empty role
  // mapping, and one for the role mapping that holds a user ARN. The assumed-role mapping adds
  // none. The assertion has to stop the test on a mismatch because fixed indexes are read below.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[0].starts_with("spec.iamAuthenticatorConfig.mapUsers[0]: Invalid value: {\"userarn\":\"arn:aws\""));
  EXPECT_TRUE(got[0].ends_with(": supplied value is not a ARN"));
  Strings tails;
  // The rejected value is printed as JSON and contains colons of its own, so the message is cut
  // out after the last ": ". This works as long as the messages themselves contain no colon
  // followed by a blank.
  for (std::size_t i = 1; i < got.size(); ++i) tails.push_back(got[i].substr(got[i].rfind(": ") + 2));
  EXPECT_EQ(tails, (Strings{"rolearn is required", "username is required", "groups are required",
                            "supplied value is not a ARN", "supplied ARN is not a role ARN"}));
  EXPECT_TRUE(got[5].starts_with("spec.iamAuthenticatorConfig.mapRoles[1]: "));

  auto bare = ControlPlane();
  // The missing cluster name makes this create fail, which provides a status to look at. Its kind
  // is empty because it is copied from TypeMeta and not filled in by the hook.
  bare.TypeMeta = {};
  EXPECT_EQ(k8s::StatusOf(bare.ValidateCreate())->details->kind, "");
}

TEST(EKSControlPlaneHooks, Update) {
  auto old = ControlPlane("1.22");
  old.Default();
  // Region and encryption are given values here because the rules tested below concern changing or
  // removing something already set.
  old.spec.region = "r1";
  old.spec.encryptionConfig = cp::EncryptionConfig{.provider = "kms-1"};
  // Versions are compared by major and minor: against 1.22, "1.21" is refused, while "2.0" and
  // "1.22.1" pass. The encryption rule reports a removal on encryptionConfig itself and a new key
  // on its provider field.
  struct Case {
    const char* name;
    std::function<void(cp::AWSManagedControlPlane&)> change;
    Strings want;
  } cases[] = {
      {"unchanged", [](auto&) {}, {}},
      {"older", [](auto& p) { p.spec.version = "1.21"; }, {"spec.version: Invalid value: \"1.21\": new version less than old version"}},
      {"newer", [](auto& p) { p.spec.version = "2.0"; }, {}},
      {"patch lower", [](auto& p) { p.spec.version = "1.22.1"; }, {}},
      {"renamed", [](auto& p) { p.spec.eksClusterName = "other"; },
       {"spec.eksClusterName: Invalid value: \"other\": eksClusterName is different to current cluster name"}},
      {"region, encryption and identity", [](auto& p) {
         // Three violations in one update show that the rules do not stop at the first one, and
         // that a cleared member is printed as null.
         p.spec.region = "r2";
         p.spec.encryptionConfig.reset();
         p.spec.identityRef.reset();
       },
       {"spec.region: Invalid value: \"r2\": field is immutable",
        "spec.encryptionConfig: Invalid value: null: disabling EKS encryption is not allowed after it has been enabled",
        "spec.identityRef: Invalid value: null: field cannot be set to nil"}},
      {"provider", [](auto& p) { p.spec.encryptionConfig->provider = "kms-2"; },
       {"spec.encryptionConfig.provider: Invalid value: \"kms-2\": changing EKS encryption is not allowed after it has been enabled"}},
  };
  for (const Case& c : cases) {
    // The change is applied to a copy of the defaulted object, and Default is not run again.
    // Otherwise the cleared identity would be filled in and the update admitted.
    auto now = old;
    c.change(now);
    EXPECT_EQ(Causes(now.ValidateUpdate(&old)), c.want) << c.name;
  }
  // Without an old version there is nothing to compare with, so even "1.1" is admitted.
  auto noVersion = old;
  noVersion.spec.version.reset();
  auto now = old;
  now.spec.version = "1.1";
  EXPECT_FALSE(now.ValidateUpdate(&noVersion));

  // The hook accepts any object as the old one and has to cope with a different kind. It answers
  // with an error, not a crash. The text begins with a colon because the cause names no field and
  // Causes puts the empty path in front.
  infra::AWSCluster other;
  auto e = old.ValidateUpdate(&other);
  EXPECT_EQ(Causes(e), (Strings{": Internal error: failed to convert old AWSManagedControlPlane to object"}));
  EXPECT_EQ(k8s::StatusOf(e)->details->group, "controlplane.cluster.x-k8s.io");
}

TEST(EKSMachinePoolHooks, CoolDownVolumesSubnetsAndGroups) {
  auto pool = [](std::int64_t nanos) {
    mp::AWSMachinePool p;
    p.spec.defaultCoolDown.Nanos = nanos;
    return p;
  };
  // Half a second in either direction is treated like zero and replaced by 300 seconds, so the
  // default depends on the whole seconds of the value. The result then passes create.
  for (std::int64_t n : {500000000LL, -500000000LL, 0LL}) {
    auto p = pool(n);
    p.Default();
    EXPECT_EQ(p.spec.defaultCoolDown.Nanos, 300000000000LL) << n;
    EXPECT_FALSE(p.ValidateCreate()) << n;
  }
  // At minus 1.5 seconds a whole second remains, so Default leaves the value alone and create
  // refuses it as negative.
  auto neg = pool(-1500000000LL);
  neg.Default();
  EXPECT_EQ(Causes(neg.ValidateCreate()), (Strings{"spec.DefaultCoolDown: Required value: DefaultCoolDown must be greater than zero"}));
  // Zero is admitted by create even when Default has not run; the only cool-down refused in this
  // test is the negative one.
  EXPECT_FALSE(pool(0).ValidateCreate());

  auto v = pool(1000000000LL);
  // The volume breaks several rules at once: io1 without iops, throughput on a type other than
  // gp3, a negative throughput and a device name on the root volume. The two throughput rules are
  // independent, hence two causes on the same path.
  v.spec.awsLaunchTemplate.rootVolume = infra::Volume{.deviceName = "d", .type = "io1", .throughput = -5};
  EXPECT_EQ(Causes(v.ValidateCreate()),
            (Strings{"spec.awsLaunchTemplate.rootVolume.iops: Required value: iops required if type is 'io1' or 'io2'",
                     "spec.awsLaunchTemplate.rootVolume.throughput: Required value: throughput is valid only for type 'gp3'",
                     "spec.awsLaunchTemplate.rootVolume.throughput: Required value: throughput must be nonnegative",
                     "spec.awsLaunchTemplate.rootVolume.deviceName: Forbidden: root volume shouldn't have device name"}));
  // An update with the very same volume is admitted, so the root volume rules belong to create
  // alone.
  EXPECT_FALSE(v.ValidateUpdate(&v));

  testsupport::ControllerLogLines log;
  auto s = pool(1000000000LL);
  using Refs = std::vector<infra::AWSResourceReference>;
  // The filters are present but empty, and that already counts as giving both an ID and filters.
  // The two offending subnets share one cause, whereas each offending security group gets its own.
  s.spec.subnets = Refs{{.arn = "a"}, {.id = "s", .filters = std::vector<infra::Filter>{}}, {.id = "t", .filters = std::vector<infra::Filter>{}}};
  s.spec.awsLaunchTemplate.additionalSecurityGroups = Refs{{.id = "g", .filters = std::vector<infra::Filter>{}}, {.id = "h", .filters = std::vector<infra::Filter>{{}}}};
  // A null old object is accepted here, which shows that these rules look at the new object alone.
  EXPECT_EQ(Causes(s.ValidateUpdate(nullptr)),
            (Strings{"spec.subnets.filters: Forbidden: providing either subnet ID or filter is supported, should not provide both",
                     "spec.awsLaunchTemplate.AdditionalSecurityGroups: Forbidden: either ID or filters should be used",
                     "spec.awsLaunchTemplate.AdditionalSecurityGroups: Forbidden: either ID or filters should be used"}));
  // The subnet that gives just an ARN causes this log line and no error. Comparing the full list
  // proves it is logged once and that nothing else is.
  EXPECT_EQ(log.Lines(), (Strings{"awsmachinepool-resource ARN field is deprecated and is no operation function."}));
}

// Unlike ControlPlane, this helper returns an object that is already defaulted: the node group
// name is "ns_pool" and the update config allows one unavailable node. Tests can therefore break a
// single thing in an otherwise valid pool.
mp::AWSManagedMachinePool ManagedPool() {
  mp::AWSManagedMachinePool p;
  p.TypeMeta = {"AWSManagedMachinePool", "infrastructure.cluster.x-k8s.io/v1beta1"};
  p.metadata = {.name = "pool", .namespace_ = "ns"};
  p.Default();
  return p;
}

TEST(EKSManagedMachinePoolHooks, DefaultsAndCreate) {
  auto p = ManagedPool();
  EXPECT_EQ(p.spec.eksNodegroupName, "ns_pool");
  EXPECT_EQ(p.spec.updateConfig, (mp::UpdateConfig{.maxUnavailable = 1}));
  auto again = p;
  again.Default();
  EXPECT_EQ(again, p);

  using Scaling = mp::ManagedMachinePoolScaling;
  // Scaling lists the minimum first. {3, 2} breaks only the order rule, {2, 2} is fine, and {-1,
  // -2} gives three causes: a negative minimum, a maximum below the minimum and a negative
  // maximum. With no minimum the order rule is skipped. An update config must set exactly one of
  // its two limits, so both {} and {1, 2} are refused while a percentage alone passes.
  struct Case {
    const char* name;
    std::function<void(mp::AWSManagedMachinePoolSpec&)> set;
    Strings want;
  } cases[] = {
      {"max below min", [](auto& s) { s.scaling = Scaling{3, 2}; },
       {"spec.scaling.maxSize: Invalid value: 2: must be greater than field spec.scaling.minSize"}},
      {"both negative", [](auto& s) { s.scaling = Scaling{-1, -2}; },
       {"spec.scaling.minSize: Invalid value: -1: must be greater or equal zero",
        "spec.scaling.maxSize: Invalid value: -2: must be greater than field spec.scaling.minSize",
        "spec.scaling.maxSize: Invalid value: -2: must be greater than zero"}},
      {"equal", [](auto& s) { s.scaling = Scaling{2, 2}; }, {}},
      {"negative max alone", [](auto& s) { s.scaling = Scaling{std::nullopt, -1}; },
       {"spec.scaling.maxSize: Invalid value: -1: must be greater than zero"}},
      {"empty update config", [](auto& s) { s.updateConfig = mp::UpdateConfig{}; },
       {"spec.updateConfig: Invalid value: {}: must specify one of maxUnavailable or maxUnavailablePercentage when using nodegroup updateconfig"}},
      {"both limits", [](auto& s) { s.updateConfig = mp::UpdateConfig{1, 2}; },
       {"spec.updateConfig: Invalid value: {\"maxUnavailable\":1,\"maxUnavailablePrecentage\":2}: cannot specify both maxUnavailable and maxUnavailablePercentage"}},
      {"percentage", [](auto& s) { s.updateConfig = mp::UpdateConfig{std::nullopt, 2}; }, {}},
      {"public, no groups", [](auto& s) { s.remoteAccess = mp::ManagedRemoteAccess{.sourceSecurityGroups = Strings{}, .public_ = true}; }, {}},
      {"public with a group", [](auto& s) { s.remoteAccess = mp::ManagedRemoteAccess{.sourceSecurityGroups = Strings{"sg"}, .public_ = true}; },
       {"spec.remoteAccess.sourceSecurityGroups: Invalid value: [\"sg\"]: must be empty if public is set"}},
      {"launch template", [](auto& s) {
         // A launch template excludes an instance type and a disk size on the pool and may not
         // carry an IAM instance profile. Each of the three conflicts is reported separately.
         s.awsLaunchTemplate = mp::AWSLaunchTemplate{.iamInstanceProfile = "p"};
         s.instanceType = "t3";
         s.diskSize = 20;
       },
       {"spec.InstanceType: Invalid value: \"t3\": InstanceType cannot be specified when LaunchTemplate is specified",
        "spec.DiskSize: Invalid value: 20: DiskSize cannot be specified when LaunchTemplate is specified",
        "spec.AWSLaunchTemplate.IamInstanceProfile: Invalid value: \"p\": IAM instance profile in launch template is prohibited in EKS managed node group"}},
      {"no name", [](auto& s) { s.eksNodegroupName.clear(); }, {"spec.eksNodegroupName: Required value: eksNodegroupName is required"}},
  };
  for (const Case& c : cases) {
    auto pool = ManagedPool();
    // ManagedPool has already run Default, so a name cleared here or an emptied update config
    // stays that way and reaches the validation.
    c.set(pool.spec);
    EXPECT_EQ(Causes(pool.ValidateCreate()), c.want) << c.name;
  }
}

TEST(EKSManagedMachinePoolHooks, Update) {
  auto old = ManagedPool();
  // The old role has to be non-empty for the role rule to apply; the "empty old role" row shows
  // that a role may still be set once.
  old.spec.roleName = "a";
  // The callback gets both objects because some rules depend on the old state. Adding a capacity
  // type is allowed, removing one is not. Replacing absent subnets with an empty list counts as a
  // change. For launch templates, adding one or renaming it is refused, while a different instance
  // type inside it passes.
  struct Case {
    const char* name;
    std::function<void(mp::AWSManagedMachinePoolSpec&, mp::AWSManagedMachinePoolSpec&)> set;  // (old, new)
    Strings want;
  } cases[] = {
      {"free fields", [](auto&, auto& n) { n.labels = std::map<std::string, std::string>{{"a", "b"}}; n.instanceType = "t3"; n.scaling = mp::ManagedMachinePoolScaling{1, 2}; }, {}},
      {"role name", [](auto&, auto& n) { n.roleName = "b"; }, {"spec.roleName: Invalid value: \"b\": field is immutable"}},
      {"empty old role", [](auto& o, auto& n) { o.roleName.clear(); n.roleName = "x"; }, {}},
      {"capacity type added", [](auto&, auto& n) { n.capacityType = "SPOT"; }, {}},
      {"capacity type removed", [](auto& o, auto&) { o.capacityType = "SPOT"; },
       {"spec.capacityType: Invalid value: null: field is immutable"}},
      {"subnets made present", [](auto&, auto& n) { n.subnetIDs = Strings{}; }, {"spec.subnetIDs: Invalid value: []: field is immutable"}},
      {"launch template added", [](auto&, auto& n) { n.awsLaunchTemplate = mp::AWSLaunchTemplate{}; },
       {"spec.AWSLaunchTemplate: Invalid value: null: field is immutable"}},
      {"launch template renamed", [](auto& o, auto& n) { o.awsLaunchTemplate = mp::AWSLaunchTemplate{.name = "x"}; n.awsLaunchTemplate = mp::AWSLaunchTemplate{.name = "y"}; },
       {"spec.awsLaunchTemplate.name: Invalid value: \"y\": field is immutable"}},
      {"launch template type", [](auto& o, auto& n) { o.awsLaunchTemplate = mp::AWSLaunchTemplate{.name = "x"}; n.awsLaunchTemplate = mp::AWSLaunchTemplate{.name = "x", .instanceType = "t3"}; }, {}},
      {"name cleared", [](auto&, auto& n) { n.eksNodegroupName.clear(); }, {"spec.eksNodegroupName: Invalid value: \"\": field is immutable"}},
      {"name set later", [](auto& o, auto&) { o.eksNodegroupName.clear(); }, {}},
  };
  for (const Case& c : cases) {
    // Both sides start as copies of the same object, so a row's causes come from its own change
    // alone and no row affects the next.
    auto was = old, now = old;
    c.set(was.spec, now.spec);
    EXPECT_EQ(Causes(now.ValidateUpdate(&was)), c.want) << c.name;
  }
  auto now = ManagedPool();
  // With TypeMeta cleared, the status still carries the kind, so this hook names it itself. The
  // control plane hook differs: there an empty TypeMeta gives an empty kind.
  now.TypeMeta = {};
  mp::AWSMachinePool other;
  auto e = now.ValidateUpdate(&other);
  EXPECT_EQ(Causes(e), (Strings{": Internal error: failed to convert old AWSManagedMachinePool to object"}));
  EXPECT_EQ(k8s::StatusOf(e)->details->kind, "AWSManagedMachinePool");
}

TEST(EKSFargateProfileHooks, DefaultsAndUpdate) {
  mp::AWSFargateProfile f;
  f.TypeMeta = {"AWSFargateProfile", "infrastructure.cluster.x-k8s.io/v1beta1"};
  f.metadata = {.name = "prof", .namespace_ = "ns"};
  // The label starts with a wrong cluster name to show that Default overwrites it from
  // spec.clusterName and does not merely fill a gap. The cluster name therefore has to be set
  // before Default is called.
  f.metadata.labels = {{"cluster.x-k8s.io/cluster-name", "other"}};
  f.spec.clusterName = "c1";
  f.Default();
  EXPECT_EQ(f.metadata.labels.at("cluster.x-k8s.io/cluster-name"), "c1");
  EXPECT_EQ(f.spec.profileName, "ns_prof");
  auto again = f;
  again.Default();
  EXPECT_EQ(again, f);
  EXPECT_FALSE(f.ValidateCreate());

  // The old object looks as if it was stored before its role and profile names were filled in.
  // Moving from those empty names to the generated ones must not count as a change, although the
  // spec is otherwise immutable.
  mp::AWSFargateProfile old = f;
  old.spec.roleName.clear();
  old.spec.profileName.clear();
  // An untouched copy of the old object, compared after the loop to prove that validation does not
  // write its assumed defaults into the caller's object.
  const mp::AWSFargateProfile kept = old;
  // Tags may change freely. A role may go from empty to the default role or to the generated one,
  // whose name is built from "c1-ns_prof" and "fargate" and reads "c1-ns_prof_fargate" unless it
  // reaches the length limit. A role of the user's own choice, new selectors or an empty subnet
  // list are refused.
  struct Case {
    const char* name;
    std::function<void(mp::FargateProfileSpec&)> set;
    bool ok;
  } cases[] = {
      {"generated profile name", [](auto&) {}, true},
      {"tags", [](auto& s) { s.additionalTags = infra::Tags{{"a", "b"}}; }, true},
      {"default role", [](auto& s) { s.roleName = mp::DefaultEKSFargateRole(); }, true},
      {"generated role", [](auto& s) { s.roleName = *eks::GenerateEKSName("fargate", "c1-ns_prof", eks::kMaxFargateRoleNameLength); }, true},
      {"other role", [](auto& s) { s.roleName = "mine"; }, false},
      {"selectors", [](auto& s) { s.selectors = std::vector<mp::FargateSelector>{{.namespace_ = "x"}}; }, false},
      {"subnets made present", [](auto& s) { s.subnetIDs = Strings{}; }, false},
  };
  for (const Case& c : cases) {
    mp::AWSFargateProfile now = f;
    c.set(now.spec);
    // Taken after the row's change and before validation, so the comparison at the end of the loop
    // detects a write to the new object as well.
    const mp::AWSFargateProfile given = now;
    auto got = Causes(now.ValidateUpdate(&old));
    EXPECT_EQ(got.empty(), c.ok) << c.name;
    if (!c.ok) {
      // An immutable change gives a single cause on the whole spec, with the full spec as its
      // value, instead of one cause per field. The assertion also guards the access to the first
      // element.
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_TRUE(got[0].starts_with("spec: Invalid value: {") && got[0].ends_with(": is immutable")) << got[0];
    }
    EXPECT_EQ(now, given) << c.name;  // compared on copies
  }
  EXPECT_EQ(old, kept);
  mp::AWSFargateProfile badTags = f;
  // Tags can change but are still checked on update. AWS reserves the "aws:" prefix for its own
  // tags, and this key yields one cause.
  badTags.spec.additionalTags = infra::Tags{{"aws:x", ""}};
  EXPECT_EQ(Causes(badTags.ValidateUpdate(&old)).size(), 1u);
  infra::AWSMachine other;
  EXPECT_EQ(Causes(f.ValidateUpdate(&other)), (Strings{": Internal error: failed to convert old AWSFargateProfile to object"}));
}

TEST(EKSRoleNames, ShareTheSuffix) {
  // The three default role names must end in the same constant, which supplies the separating dot
  // itself. Without that leading dot the prefix and the suffix would run together.
  const std::string suffix = infra::IAMSuffix;
  EXPECT_EQ(suffix.front(), '.');
  EXPECT_EQ(cp::DefaultEKSControlPlaneRole(), "eks-controlplane" + suffix);
  EXPECT_EQ(mp::DefaultEKSFargateRole(), "eks-fargate" + suffix);
  EXPECT_EQ(mp::DefaultEKSNodegroupRole(), "eks-nodegroup" + suffix);
}

TEST(EKSBootstrapHooks, AdmitEverything) {
  eksbootstrap::v1beta1::EKSConfig c;
  c.spec.containerRuntime = "containerd";
  // The full copy shows that Default changes no field of the bootstrap config at all.
  const auto before = c;
  c.Default();
  EXPECT_EQ(c, before);
  EXPECT_FALSE(c.ValidateCreate());
  EXPECT_FALSE(c.ValidateUpdate(nullptr));
  EXPECT_FALSE(c.ValidateDelete());
  eksbootstrap::v1beta1::EKSConfigTemplate t;
  // The old object is of a different kind, yet the update is admitted. The other kinds here report
  // a failed conversion in that case; this hook accepts the object whatever its type.
  EXPECT_FALSE(t.ValidateUpdate(&c));
}

}  // namespace
}  // namespace nerith::aws
