// The admission rules of the AWS cluster, identity and machine kinds.
#include <gtest/gtest.h>

#include "platform/featuregate/featuregate.h"
#include "providers/aws/api/v1beta1/awscluster_types.h"
#include "providers/aws/api/v1beta1/awsidentity_types.h"
#include "providers/aws/api/v1beta1/awsmachine_types.h"
#include "providers/aws/api/v1beta1/defaults.h"
#include "providers/aws/feature/gates.h"
#include "tests/providers/aws/aws_support.h"

namespace nerith::aws::v1beta1 {
namespace {

using testing::Causes;
using Strings = std::vector<std::string>;

const k8s::TypeMeta kClusterType{"AWSCluster", "infrastructure.cluster.x-k8s.io/v1beta1"};

// Defaults are applied here, before a test makes its changes, so the load balancer and identity
// reference exist. The tests below dereference both without a check.
AWSCluster Cluster() {
  AWSCluster c;
  c.TypeMeta = kClusterType;
  c.metadata.name = "c1";
  c.Default();
  return c;
}

TEST(AWSClusterHooks, DefaultsAreIdempotent) {
  AWSCluster c = Cluster();
  // The raw string needs its own delimiter, j, because the text holds a closing parenthesis
  // followed by a quote after calico, which would end a plain raw string early. The expected text
  // also fixes which parts an empty spec gains: the two CNI rules, the load balancer, the bastion
  // block and the identity.
  EXPECT_EQ(testsupport::Compact(c.spec),
            R"j({"network":{"vpc":{},"cni":{"cniIngressRules":[{"description":"bgp (calico)","protocol":"tcp","fromPort":179,"toPort":179},{"description":"IP-in-IP (calico)","protocol":"4","fromPort":-1,"toPort":65535}]}},"controlPlaneEndpoint":{"host":"","port":0},"controlPlaneLoadBalancer":{"scheme":"internet-facing","crossZoneLoadBalancing":false},"bastion":{"enabled":false,"allowedCIDRBlocks":["0.0.0.0/0"]},"identityRef":{"name":"default","kind":"AWSClusterControllerIdentity"}})j");
  // A second run must change nothing. Default therefore cannot simply append, or the CNI rules
  // would appear twice.
  AWSCluster again = c;
  again.Default();
  EXPECT_EQ(again, c);

  // Only the exact spelling Internet-facing is rewritten. Other capitals are kept, and a load
  // balancer that is present without a scheme stays that way, whereas an absent load balancer is
  // created with internet-facing.
  struct Case {
    const char* name;
    std::optional<std::string> scheme, want;
  } schemes[] = {{"capitalised", "Internet-facing", "internet-facing"},
                 {"all capitals", "INTERNET-FACING", "INTERNET-FACING"},
                 {"none", std::nullopt, std::nullopt}};
  for (const Case& s : schemes) {
    AWSCluster x;
    x.spec.controlPlaneLoadBalancer = AWSLoadBalancerSpec{.scheme = s.scheme};
    // A CNI section that is present but empty is taken as a choice and gets no rules; only an
    // absent one is filled in.
    x.spec.network.cni = CNISpec{};
    // No default block may be added here, because validation forbids allowed blocks together with
    // disabled ingress rules, and the defaulted object would then be refused.
    x.spec.bastion = {.disableIngressRules = true};
    x.Default();
    EXPECT_EQ(x.spec.controlPlaneLoadBalancer->scheme, s.want) << s.name;
    EXPECT_FALSE(x.spec.network.cni->cniIngressRules) << s.name;
    EXPECT_FALSE(x.spec.bastion.allowedCIDRBlocks) << s.name;
  }
  // Defaults reach the spec nested in the template, while the template object itself gains no
  // labels.
  AWSClusterTemplate t;
  t.Default();
  EXPECT_EQ(t.spec.template_.spec.identityRef->name, "default");
  EXPECT_TRUE(t.metadata.labels.empty());
}

TEST(AWSClusterHooks, Create) {
  AWSCluster c = Cluster();
  EXPECT_TRUE(Causes(c.ValidateCreate()).empty());
  c.spec.bastion = {.disableIngressRules = true, .allowedCIDRBlocks = Strings{"a", "b"}};
  c.spec.sshKeyName = " bad";
  // A rule may name CIDR blocks or security groups, not both. The first rule mixes blocks with
  // roles. The second is refused although its block list is empty, because the list is present.
  // The third has blocks alone and passes. That makes two errors, which with the bastion and the
  // key name add up to four.
  c.spec.controlPlaneLoadBalancer->ingressRules =
      std::vector<IngressRule>{{.protocol = "tcp", .cidrBlocks = Strings{"10.0.0.0/8"}, .sourceSecurityGroupRoles = Strings{"node"}},
                               {.protocol = "tcp", .cidrBlocks = Strings{}, .sourceSecurityGroupIds = Strings{"sg"}},
                               {.protocol = "tcp", .cidrBlocks = Strings{"10.0.0.0/8"}}};
  auto got = Causes(c.ValidateCreate());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "spec.bastion.allowedCIDRBlocks: Forbidden: cannot be set if spec.bastion.disableIngressRules is true");
  EXPECT_TRUE(got[1].starts_with("sshKeyName: Invalid value: \" bad\""));
  // The value quoted is the whole rule list, not the one rule that breaks the check, hence the
  // opening bracket.
  EXPECT_TRUE(got[2].starts_with("ingressRules: Invalid value: [{"));
  EXPECT_TRUE(got[3].ends_with(": CIDR blocks and security group IDs or security group roles cannot be used together"));
  EXPECT_EQ(k8s::StatusOf(c.ValidateCreate())->details->kind, "AWSCluster");
}

TEST(AWSClusterHooks, Update) {
  // Region, endpoint and VPC ID are all filled in so that the rules against changing a set value
  // apply. The managed-by annotation has an empty value, so its presence is what counts.
  const AWSCluster old = [] {
    AWSCluster c = Cluster();
    c.spec.region = "eu-west-1";
    c.spec.controlPlaneEndpoint = {.host = "h", .port = 6443};
    c.spec.network.vpc.id = "vpc-1";
    c.metadata.annotations = {{"cluster.x-k8s.io/managed-by", ""}};
    return c;
  }();
  // Each case makes one change to a copy of old and expects exactly the errors listed. Removing
  // the load balancer is reported as a null scheme. Clearing the network reports only the VPC ID,
  // so the CNI rules that vanish with it bring no error. The last case shows that tags are
  // validated on update as well as compared fields.
  struct Case {
    const char* name;
    std::function<void(AWSCluster&)> change;
    Strings want;
  } cases[] = {
      {"unchanged", [](AWSCluster&) {}, {}},
      {"region", [](AWSCluster& c) { c.spec.region = "us-east-1"; },
       {"spec.region: Invalid value: \"us-east-1\": field is immutable"}},
      {"capitalised scheme", [](AWSCluster& c) { c.spec.controlPlaneLoadBalancer->scheme = "Internet-facing"; },
       {"spec.controlPlaneLoadBalancer.scheme: Invalid value: \"Internet-facing\": field is immutable"}},
      {"health check set", [](AWSCluster& c) { c.spec.controlPlaneLoadBalancer->healthCheckProtocol = "TCP"; },
       {"spec.controlPlaneLoadBalancer.healthCheckProtocol: Invalid value: \"TCP\": field is immutable once set"}},
      {"load balancer removed", [](AWSCluster& c) { c.spec.controlPlaneLoadBalancer.reset(); },
       {"spec.controlPlaneLoadBalancer.scheme: Invalid value: null: field is immutable"}},
      {"endpoint port", [](AWSCluster& c) { c.spec.controlPlaneEndpoint.port = 443; },
       {"spec.controlPlaneEndpoint: Invalid value: {\"host\":\"h\",\"port\":443}: field is immutable"}},
      {"network removed", [](AWSCluster& c) { c.spec.network = {}; },
       {"spec.network.vpc.id: Invalid value: \"\": field cannot be modified once set"}},
      {"identity removed", [](AWSCluster& c) { c.spec.identityRef.reset(); },
       {"spec.identityRef: Invalid value: null: field cannot be set to nil"}},
      {"managed-by removed", [](AWSCluster& c) { c.metadata.annotations.clear(); },
       {"metadata.annotations: Invalid value: {}: removal of externally managed annotation is not allowed"}},
      {"bad tag", [](AWSCluster& c) { c.spec.additionalTags = Tags{{"aws:x", ""}}; },
       {"spec.additionalTags: Invalid value: \"aws:x\": user created tag's key cannot have prefix aws:"}},
  };
  for (const Case& c : cases) {
    AWSCluster now = old;
    c.change(now);
    // The receiver is the new object and the argument the old one; swapping them would turn the
    // rules for set values around.
    EXPECT_EQ(Causes(now.ValidateUpdate(&old)), c.want) << c.name;
  }

  // From the capitalised scheme to the lower-case one is the one change
  // allowed; from no load balancer only internet-facing passes.
  AWSCluster was = old, now = old;
  was.spec.controlPlaneLoadBalancer->scheme = "Internet-facing";
  EXPECT_TRUE(Causes(now.ValidateUpdate(&was)).empty());
  was.spec.controlPlaneLoadBalancer.reset();
  now.spec.controlPlaneLoadBalancer->scheme = "internal";
  EXPECT_EQ(Causes(now.ValidateUpdate(&was)),
            (Strings{"spec.controlPlaneLoadBalancer.scheme: Invalid value: \"internal\": field is immutable, default value was set to internet-facing"}));
  // An empty endpoint or VPC ID may still be filled in; only a value already set is fixed. Copying
  // was into now also leaves both without a load balancer, which keeps the scheme rule out of this
  // check.
  was.spec.controlPlaneEndpoint = {};
  was.spec.network.vpc.id.clear();
  now = was;
  now.spec.controlPlaneEndpoint = {.host = "x", .port = 1};
  now.spec.network.vpc.id = "vpc-9";
  EXPECT_TRUE(Causes(now.ValidateUpdate(&was)).empty());

  // An old object of another kind ends the check with a BadRequest before any field is compared.
  AWSMachine machine;
  EXPECT_EQ(Causes(old.ValidateUpdate(&machine)), (Strings{"400 BadRequest: expected an AWSCluster but got a v1beta1.AWSMachine"}));
  EXPECT_FALSE(old.ValidateDelete());
}

TEST(AWSClusterHooks, Template) {
  AWSClusterTemplate t;
  // Three values here would be refused on a cluster: a block that is no CIDR, a key name ending in
  // a blank and a tag with the aws: prefix. A template reports two causes for them, so its create
  // rules are not the same set as the cluster's.
  t.spec.template_.spec.bastion = {.allowedCIDRBlocks = Strings{"x"}};
  t.spec.template_.spec.sshKeyName = "k ";
  t.spec.template_.spec.additionalTags = Tags{{"aws:a", ""}};
  EXPECT_EQ(Causes(t.ValidateCreate()).size(), 2u);
  AWSClusterTemplate now = t;
  // An unchanged spec passes although the same spec fails on create: update looks for a change and
  // does not repeat the create rules.
  EXPECT_FALSE(now.ValidateUpdate(&t));
  // These labels belong to the nested template and so to the spec, which is why changing them is
  // refused.
  now.spec.template_.metadata.labels = std::map<std::string, std::string>{{"a", "b"}};
  EXPECT_EQ(Causes(now.ValidateUpdate(&t)), (Strings{"400 BadRequest: AWSClusterTemplate.Spec is immutable"}));
}

TEST(AWSIdentityHooks, Rules) {
  AWSClusterControllerIdentity ci;
  ci.Default();
  EXPECT_EQ(ci.metadata.labels, (std::map<std::string, std::string>{{"clusterctl.cluster.x-k8s.io/move-hierarchy", ""}}));
  // The move label is added only when there are no labels at all. With a=b already there nothing
  // is added, and the size stays 1.
  ci.metadata.labels = {{"a", "b"}};
  ci.Default();
  EXPECT_EQ(ci.metadata.labels.size(), 1u);

  const std::string singleton = "AWSClusterControllerIdentity is a singleton and only acceptable name is default";
  // The name must match default exactly, in case and in length.
  for (const char* name : {"Default", "default1"}) {
    ci.metadata.name = name;
    EXPECT_EQ(Causes(ci.ValidateCreate()), (Strings{"plain: name: Invalid value: \"" + std::string(name) + "\": " + singleton}));
  }
  ci.metadata.name = "default";
  EXPECT_FALSE(ci.ValidateCreate());
  ci.spec.allowedNamespaces = AllowedNamespaces{.selector = {.matchExpressions = {{.key = "k", .operator_ = "Near"}}}};
  EXPECT_EQ(Causes(ci.ValidateCreate()),
            (Strings{"plain: spec.allowedNamespaces.selector: Invalid value: {\"matchExpressions\":[{\"key\":\"k\",\"operator\":\"Near\"}]}: \"Near\" is not a valid label selector operator"}));
  AWSClusterControllerIdentity next = ci;
  // A label is not part of the spec, so this change is allowed and the check goes on to the
  // selector, which is still the bad one.
  next.metadata.labels["x"] = "y";
  EXPECT_TRUE(Causes(next.ValidateUpdate(&ci))[0].starts_with("plain: spec.allowedNamespaces.selectors: "));
  // Now the spec, the name and the selector are all wrong, but only the immutable error comes
  // back: a changed spec ends the check first. With equal specs, as further below, the name is
  // reached.
  next.spec.allowedNamespaces->namespaceList = Strings{"ns"};
  next.metadata.name = "other";
  EXPECT_EQ(Causes(next.ValidateUpdate(&ci)), (Strings{"plain: AWSClusterControllerIdentity is immutable"}));
  ci.spec = {};
  next = ci;
  next.metadata.name = "other";
  EXPECT_EQ(Causes(next.ValidateUpdate(&ci)), (Strings{"plain: name: Invalid value: \"other\": " + singleton}));

  AWSClusterRoleIdentity ri;
  EXPECT_EQ(Causes(ri.ValidateCreate()), (Strings{"plain: spec.sourceIdentityRef: Invalid value: null: field cannot be set to nil"}));
  ri.spec.sourceIdentityRef = AWSIdentityReference{.name = "a", .kind = "AWSClusterStaticIdentity"};
  EXPECT_FALSE(ri.ValidateCreate());
  // The role ARN and the source's name may change on update. What must hold, on create and update
  // alike, is that a source reference is present.
  AWSClusterRoleIdentity rn = ri;
  rn.spec.sourceIdentityRef->name = "b";
  rn.spec.roleArn = "arn:aws:iam::1:role/x";
  EXPECT_FALSE(rn.ValidateUpdate(&ri));
  rn.spec.sourceIdentityRef.reset();
  EXPECT_EQ(Causes(rn.ValidateUpdate(&ri)).size(), 1u);

  // In a static identity the secret reference is fixed while the allowed namespaces may change.
  AWSClusterStaticIdentity si, sn;
  si.spec.secretRef = "a";
  sn.spec.secretRef = "b";
  EXPECT_EQ(Causes(sn.ValidateUpdate(&si)), (Strings{"plain: spec.secretRef: Invalid value: \"b\": field cannot be updated"}));
  sn.spec.secretRef = "a";
  sn.spec.allowedNamespaces = AllowedNamespaces{.namespaceList = Strings{"x"}};
  EXPECT_FALSE(sn.ValidateUpdate(&si));
  EXPECT_EQ(Causes(sn.ValidateUpdate(&ri)), (Strings{"400 BadRequest: expected an AWSClusterStaticIdentity but got a v1beta1.AWSClusterRoleIdentity"}));
  EXPECT_FALSE(sn.ValidateDelete());
}

TEST(AWSMachineHooks, Defaults) {
  AWSMachine m;
  // A root volume's device name is cleared by Default, whereas a template with one is refused
  // outright.
  m.spec.rootVolume = Volume{.deviceName = "/dev/sda"};
  m.Default();
  EXPECT_EQ(m.spec.cloudInit.secureSecretsBackend, "secrets-manager");
  EXPECT_EQ(m.spec.rootVolume->deviceName, "");
  AWSMachine again = m;
  again.Default();
  EXPECT_EQ(again, m);

  // The backend is filled in only when secrets go through it, so skipping the secrets manager
  // leaves it empty.
  AWSMachine skip;
  skip.spec.cloudInit.insecureSkipSecretsManager = true;
  skip.Default();
  EXPECT_EQ(skip.spec.cloudInit.secureSecretsBackend, "");
  // Ignition and cloud-init settings exclude each other in validation, so Default must leave the
  // backend empty here, or it would make the machine invalid. The root device name is also kept in
  // this case.
  AWSMachine ign;
  ign.spec.ignition = Ignition{};
  ign.spec.rootVolume = Volume{.deviceName = "/dev/sda"};
  ign.Default();
  EXPECT_EQ(ign.spec.ignition->version, "2.3");
  EXPECT_EQ(ign.spec.cloudInit.secureSecretsBackend, "");
  EXPECT_EQ(ign.spec.rootVolume->deviceName, "/dev/sda");
}

TEST(AWSMachineHooks, Create) {
  // The cases run on a fresh machine without Default, so the backend is empty unless a case sets
  // it. One setting can break two rules: a prefix with the skip flag is forbidden by the flag and
  // also lacks its count.
  struct Case {
    const char* name;
    std::function<void(AWSMachineSpec&)> set;
    // Errors for non-root volumes carry no index, so their order has to tell them apart. The io1
    // volume gives the iops error and the first device name error, the gp2 one passes, and the
    // empty one gives the second device name error.
    Strings want;
  } cases[] = {
      {"skip with prefix", [](AWSMachineSpec& s) { s.cloudInit = {.insecureSkipSecretsManager = true, .secretPrefix = "p"}; },
       {"spec.cloudInit.secretPrefix: Forbidden: cannot be set if spec.cloudInit.insecureSkipSecretsManager is true",
        "spec.cloudInit.secretCount: Forbidden: must be set together with spec.CloudInit.SecretPrefix"}},
      {"ignition with the gate off and a backend", [](AWSMachineSpec& s) { s.ignition = Ignition{}; s.cloudInit.secureSecretsBackend = "secrets-manager"; },
       {"spec.ignition: Forbidden: can be set only if the BootstrapFormatIgnition feature gate is enabled",
        "spec.cloudInit: Forbidden: cannot be set if spec.ignition is set"}},
      {"io2 root volume", [](AWSMachineSpec& s) { s.rootVolume = Volume{.type = "io2", .throughput = 5}; },
       {"spec.rootVolume.iops: Required value: iops required if type is 'io1' or 'io2'",
        "spec.rootVolume.throughput: Required value: throughput is valid only for type 'gp3'"}},
      {"gp3 negative throughput", [](AWSMachineSpec& s) { s.rootVolume = Volume{.type = "gp3", .throughput = -1}; },
       {"spec.rootVolume.throughput: Required value: throughput must be nonnegative"}},
      {"non-root volumes", [](AWSMachineSpec& s) { s.nonRootVolumes = std::vector<Volume>{{.type = "io1"}, {.deviceName = "d", .type = "gp2"}, {}}; },
       {"spec.nonRootVolumes.iops: Required value: iops required if type is 'io1' or 'io2'",
        "spec.nonRootVolumes.deviceName: Required value: non root volume should have device name",
        "spec.nonRootVolumes.deviceName: Required value: non root volume should have device name"}},
      {"group by ID and filter", [](AWSMachineSpec& s) { s.additionalSecurityGroups = std::vector<AWSResourceReference>{{.id = "sg", .filters = std::vector<Filter>{{.name = "n"}}}, {.arn = "arn"}}; },
       {"spec.additionalSecurityGroups: Forbidden: only one of ID or Filters may be specified, specifying both is forbidden"}},
      {"ssh key and tags", [](AWSMachineSpec& s) { s.sshKeyName = "\t"; s.additionalTags = Tags{{"", ""}}; },
       {"sshKeyName: Invalid value: \"\\t\": Name is invalid. Must be specified in ASCII and must not start or end in whitespace",
        "spec.additionalTags: Invalid value: \"\": key cannot be empty"}},
  };
  for (const Case& c : cases) {
    AWSMachine m;
    c.set(m.spec);
    EXPECT_EQ(Causes(m.ValidateCreate()), c.want) << c.name;
  }

  // The log is captured only from here on, since the table above also holds a group given by ARN
  // and its message would spoil the single line expected. An ARN is accepted and merely logged.
  testsupport::ControllerLogLines log;
  AWSMachine arn;
  arn.spec.additionalSecurityGroups = std::vector<AWSResourceReference>{{.arn = "arn"}};
  EXPECT_FALSE(arn.ValidateCreate());
  EXPECT_EQ(log.Lines(), (Strings{"awsmachine-resource ARN field is deprecated and is no operation function."}));

  // The gates are shared by the whole process, so the last line of this test must switch this one
  // off again; the template test below expects it off. The check in between is an EXPECT, which
  // lets the reset run even when it fails.
  ASSERT_FALSE(featuregate::SharedFeatureGates().SetOne(feature::BootstrapFormatIgnition, true));
  AWSMachine ign;
  ign.spec.ignition = Ignition{.version = "2.3"};
  ign.spec.cloudInit.secureSecretsBackend = "secrets-manager";
  EXPECT_EQ(Causes(ign.ValidateCreate()), (Strings{"spec.cloudInit: Forbidden: cannot be set if spec.ignition is set"}));
  ASSERT_FALSE(featuregate::SharedFeatureGates().SetOne(feature::BootstrapFormatIgnition, false));
}

TEST(AWSMachineHooks, Update) {
  AWSMachine old;
  old.metadata.name = "m";
  old.spec.instanceType = "t3.large";
  old.Default();
  const AWSMachine kept = old;
  AWSMachine now = old;
  // These are fields that may change after creation: the IDs, tags, security groups and the
  // cloud-init secret settings. They are left out of the comparison, so changing them all at once
  // still passes.
  now.spec.providerID = "aws:///i-1";
  now.spec.instanceID = "i-1";
  now.spec.additionalTags = Tags{{"a", "b"}};
  now.spec.additionalSecurityGroups = std::vector<AWSResourceReference>{{.id = "sg"}};
  now.spec.cloudInit.secretPrefix = "p";
  now.spec.cloudInit.secretCount = 2;
  now.spec.cloudInit.secureSecretsBackend = "ssm";
  EXPECT_FALSE(now.ValidateUpdate(&old));
  // The instance type is not among them. The result is one error for the whole spec, whose text
  // holds the old and new documents, so the test looks for fragments.
  now.spec.instanceType = "t3.small";
  auto got = Causes(now.ValidateUpdate(&old));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("spec: Forbidden: cannot be modified.oldAWSMachineSpec: {")) << got[0];
  EXPECT_NE(got[0].find("\"instanceType\":\"t3.small\""), std::string::npos);
  EXPECT_EQ(old, kept);  // compared on documents: the inputs stay as given

  // Tags may change, but the new ones are still validated.
  AWSMachine tags = old;
  tags.spec.additionalTags = Tags{{"aws:x", ""}};
  EXPECT_EQ(Causes(tags.ValidateUpdate(&old)).size(), 1u);
  AWSCluster cluster;
  EXPECT_EQ(Causes(old.ValidateUpdate(&cluster)), (Strings{"400 BadRequest: expected an AWSMachine but got a v1beta1.AWSCluster"}));
}

TEST(AWSMachineHooks, Template) {
  AWSMachineTemplate t;
  auto& s = t.spec.template_.spec;
  // The values are chosen to break seven rules at once. Prefix, count, provider ID and root device
  // name are per-machine values that a template must not carry. The skip flag is enough to count
  // as cloud-init settings beside ignition. The paths are compared as whole strings, and some
  // start with spec.template.spec while others do not.
  s.cloudInit.secretPrefix = "p";
  s.cloudInit.secretCount = 3;
  s.providerID = "x";
  s.rootVolume = Volume{.deviceName = "d"};
  s.nonRootVolumes = std::vector<Volume>{{}};
  s.ignition = Ignition{};
  s.cloudInit.insecureSkipSecretsManager = true;
  EXPECT_EQ(Causes(t.ValidateCreate()),
            (Strings{"spec.template.spec.cloudInit.secretPrefix: Forbidden: cannot be set in templates",
                     "spec.cloudInit.secretCount: Forbidden: cannot be set in templates",
                     "spec.template.spec.providerID: Forbidden: cannot be set in templates",
                     "spec.template.spec.rootVolume.deviceName: Forbidden: root volume shouldn't have device name",
                     "spec.template.spec.nonRootVolumes.deviceName: Required value: non root volume should have device name",
                     "spec.ignition: Forbidden: can be set only if the BootstrapFormatIgnition feature gate is enabled",
                     "spec.template.spec.cloudInit: Forbidden: cannot be set if spec.template.spec.ignition is set"}));

  AWSMachineTemplate old, now;
  // Gaining the default backend does not count as a change, so a template stored without it can
  // still be updated. The next check shows that the comparison leaves the new object's own backend
  // in place.
  now.spec.template_.spec.cloudInit.secureSecretsBackend = "secrets-manager";
  EXPECT_FALSE(now.ValidateUpdate(&old));
  EXPECT_EQ(now.spec.template_.spec.cloudInit.secureSecretsBackend, "secrets-manager");
  now.spec.template_.spec.instanceType = "t3.small";
  EXPECT_EQ(Causes(now.ValidateUpdate(&old)), (Strings{"400 BadRequest: AWSMachineTemplate.Spec is immutable"}));
}

}  // namespace
}  // namespace nerith::aws::v1beta1
