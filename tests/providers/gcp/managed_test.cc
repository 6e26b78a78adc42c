// The managed kinds' webhooks: GKE names, defaulting, the create and update
// rules and the autoscaling bounds, with exact messages and paths.
#include <gtest/gtest.h>

#include "platform/k8s/errors.h"
#include "providers/gcp/exp/api/v1beta1/gcpmanagedcluster_types.h"
#include "providers/gcp/exp/api/v1beta1/gcpmanagedmachinepool_types.h"
#include "providers/gcp/exp/api/v1beta1/gkename.h"
#include "tests/support/kind_support.h"

namespace nerith::gcp::exp::v1beta1 {
namespace {

// The field errors of a verdict as their texts; "accepted" for none.
std::vector<std::string> Errors(const Error& e) {
  if (!e) return {"accepted"};
  // Only an error that carries an API status can have field causes; for others the pointer is null
  // and the next line reports the plain message.
  const k8s::Status* st = k8s::StatusOf(e);
  // The "not invalid: " prefix keeps a refusal without field details, such as a wrong old object,
  // from being mistaken for a field error.
  if (!st || !st->details) return {"not invalid: " + e.Message()};
  std::vector<std::string> out;
  // The causes keep their order, and the callers compare whole vectors, so the tests fix the order
  // in which the rules report as well as their texts.
  for (const auto& c : st->details->causes) out.push_back(c.type + " " + c.field + ": " + c.message);
  return out;
}

// A block of known length, so that the names below can be built to an exact number of bytes.
const std::string kAbc26 = "abcdefghijklmnopqrstuvwxyz";

TEST(GKENames, ShortJoinedNamesStayAndLongOnesAreHashed) {
  // The name is the first argument and the namespace the second, but the namespace comes first in
  // the result.
  EXPECT_EQ(*generateGKEName("my.cluster", "default", 40), "default-my-cluster");
  // Joined names of 39, 40 and 41 bytes.
  EXPECT_EQ(*generateGKEName(kAbc26 + "012", "abcdefghi", 40), "abcdefghi-" + kAbc26 + "012");
  // Nine bytes of namespace, a hyphen, 26 letters and four digits make exactly 40, and that is
  // already hashed. A joined name must therefore be shorter than the limit to stay readable: the
  // 39-byte one above is kept.
  EXPECT_EQ(*generateGKEName(kAbc26 + "0123", "abcdefghi", 40), "capg-cyts770p9osuezjsb88x7acdubt");
  auto longer = *generateGKEName(kAbc26 + "01234", "abcdefghi", 40);
  // The 32 bytes are the five of "capg-" and 27 of hash, whatever the length of the input.
  EXPECT_EQ(longer.size(), 32u);
  EXPECT_EQ(longer.rfind("capg-", 0), 0u);
  // The search starts at 5 to skip the prefix, whose hyphen is not in the permitted set.
  EXPECT_EQ(longer.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 5), std::string::npos);
  // One extra digit in the name must lead to a different hash than the 40-byte case.
  EXPECT_NE(longer, "capg-cyts770p9osuezjsb88x7acdubt");
  // Only the name's dots become hyphens, before any hashing.
  EXPECT_EQ(*generateGKEName("a.b", "ns.x", 40), "ns.x-a-b");
  // Both inputs join to 40 bytes and are hashed. The results can be equal only if the dot has
  // become a hyphen before the hash is taken.
  EXPECT_EQ(*generateGKEName(kAbc26 + "012.", "abcdefghi", 40), *generateGKEName(kAbc26 + "012-", "abcdefghi", 40));
}

TEST(GKENames, ControlPlaneDefaulting) {
  // The capture has to exist before the first Default call, since the lines are compared in one go
  // at the end.
  testsupport::ControllerLogLines log;
  GCPManagedControlPlane cp;
  cp.metadata.name = "my.cluster";
  cp.metadata.namespace_ = "default";
  cp.Default();
  EXPECT_EQ(cp.spec.clusterName, "default-my-cluster");
  // The object's name is changed between the calls so that a second generation would be visible as
  // "default-other". Default fills clusterName only while it is empty, which keeps a cluster's
  // name stable.
  cp.metadata.name = "other";
  cp.Default();
  EXPECT_EQ(cp.spec.clusterName, "default-my-cluster");
  // The first call logs its entry and two lines about the generated name. The second logs only its
  // entry, because there was nothing left to generate.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                     "gcpmanagedcontrolplane-resource default name=my.cluster",
                     "gcpmanagedcontrolplane-resource ClusterName is empty, generating name",
                     "gcpmanagedcontrolplane-resource defaulting GKE cluster name cluster-name=default-my-cluster",
                     "gcpmanagedcontrolplane-resource default name=other"}));
  // The other kinds' defaulting changes nothing.
  GCPManagedMachinePool p;
  // A default-constructed pool is compared with another one, so any field that Default filled in
  // would break the equality.
  p.Default();
  EXPECT_EQ(p, GCPManagedMachinePool());
  GCPManagedCluster c;
  c.Default();
  EXPECT_EQ(c, GCPManagedCluster());
}

TEST(ManagedWebhooks, ControlPlaneRules) {
  // The validation limit is inclusive: 40 bytes pass and 41 fail. This differs from
  // generateGKEName with a limit of 40, which hashes a joined name from 40 bytes on.
  const std::string name40(40, 'a'), name41(41, 'a');
  // A failed rule does not stop the next one, so the 41-byte row expects both errors in a single
  // verdict. The last row shows that a present but empty channel satisfies the autopilot rule.
  struct Create {
    const char* name;
    std::string clusterName;
    bool autopilot;
    std::optional<std::string> channel;
    std::vector<std::string> want;
  } creates[] = {
      {"40 bytes", name40, false, std::nullopt, {"accepted"}},
      {"41 bytes and autopilot without a channel", name41, true, std::nullopt,
       {"FieldValueInvalid spec.ClusterName: Invalid value: \"" + name41 +
            "\": cluster name cannot have more than 40 characters",
        "FieldValueRequired spec.ReleaseChannel: Required value: Release channel is required for an autopilot "
        "enabled cluster"}},
      {"empty channel", "c", true, "", {"accepted"}},
  };
  for (const auto& c : creates) {
    GCPManagedControlPlane cp;
    cp.metadata.name = "cp";
    cp.spec.clusterName = c.clusterName;
    cp.spec.enableAutopilot = c.autopilot;
    cp.spec.releaseChannel = c.channel;
    EXPECT_EQ(Errors(cp.ValidateCreate()), c.want) << c.name;
  }
  GCPManagedControlPlane bad;
  bad.metadata.name = "cp";
  bad.spec.clusterName = name41;
  // With a single error the message has no brackets around it; the ClusterUpdate test below has
  // two errors and expects "[" after "is invalid: ".
  EXPECT_EQ(bad.ValidateCreate().Message().rfind("GCPManagedControlPlane.infrastructure.cluster.x-k8s.io \"cp\" is "
                                                 "invalid: spec.ClusterName: Invalid value: ",
                                                 0),
            0u);

  GCPManagedControlPlane was;
  // This name would be refused at creation. The "changeable" row still expects acceptance, so an
  // update must not check the length of an unchanged name.
  was.spec.clusterName = name41;
  was.spec.project = "p";
  was.spec.location = "l";
  struct Update {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*change)(GCPManagedControlPlaneSpec&);
    std::vector<std::string> want;
  } updates[] = {
      {"changeable", [](GCPManagedControlPlaneSpec& s) {
         s.releaseChannel = "rapid";
         s.controlPlaneVersion = "1.29";
         s.endpoint.port = 443;
       }, {"accepted"}},
      {"everything fixed", [](GCPManagedControlPlaneSpec& s) {
         s.clusterName = "n";
         s.project = "p2";
         s.location = "l2";
         s.enableAutopilot = true;
       }, {"FieldValueInvalid spec.ClusterName: Invalid value: \"n\": field is immutable",
           "FieldValueInvalid spec.Project: Invalid value: \"p2\": field is immutable",
           "FieldValueInvalid spec.Location: Invalid value: \"l2\": field is immutable",
           "FieldValueInvalid spec.EnableAutopilot: Invalid value: true: field is immutable"}},
  };
  for (const auto& u : updates) {
    // Each row starts from a fresh copy of the old object, so the differences are exactly those
    // its lambda makes.
    GCPManagedControlPlane now = was;
    u.change(now.spec);
    EXPECT_EQ(Errors(now.ValidateUpdate(&was)), u.want) << u.name;
  }
  // Setting a name where there was none is a change.
  GCPManagedControlPlane unnamed = was, named = was;
  unnamed.spec.clusterName.clear();
  // The old object is the unnamed one, and the error quotes the new value. Only the immutability
  // rule reports, although the name is also longer than 40 bytes.
  EXPECT_EQ(Errors(named.ValidateUpdate(&unnamed)),
            (std::vector<std::string>{"FieldValueInvalid spec.ClusterName: Invalid value: \"" + name41 +
                                      "\": field is immutable"}));
  // Without an old object there is nothing to compare, so the answer is a plain error and not a
  // list of field errors.
  EXPECT_EQ(Errors(named.ValidateUpdate(nullptr)),
            (std::vector<std::string>{"not invalid: expected a GCPManagedControlPlane but got a <nil>"}));
  EXPECT_FALSE(named.ValidateDelete());
}

TEST(ManagedWebhooks, MachinePoolRules) {
  const std::string minDetail = "FieldValueInvalid spec.scaling.minCount: Invalid value: ";
  const std::string maxDetail = "FieldValueInvalid spec.scaling.maxCount: Invalid value: ";
  struct Case {
    const char* name;
    std::string pool;
    // Positional values are the minimum, then the maximum. The maximum is compared only with a
    // given minimum, so -5 alone is accepted, and equal bounds pass as well. For -1 and -2 both
    // rules report: the minimum is below zero, and the maximum is below the minimum.
    std::optional<NodePoolAutoScaling> scaling;
    std::vector<std::string> want;
  } cases[] = {
      {"no scaling", "p", std::nullopt, {"accepted"}},
      {"max without min", "p", NodePoolAutoScaling{std::nullopt, -5}, {"accepted"}},
      {"equal bounds", "p", NodePoolAutoScaling{3, 3}, {"accepted"}},
      {"both negative", "p", NodePoolAutoScaling{-1, -2},
       {minDetail + "-1: must be greater or equal zero",
        maxDetail + "-2: must be greater than field spec.scaling.minCount"}},
      {"max below min", "p", NodePoolAutoScaling{2, 1},
       {maxDetail + "1: must be greater than field spec.scaling.minCount"}},
      {"long name and bad bounds", std::string(41, 'p'), NodePoolAutoScaling{2, 1},
       {"FieldValueInvalid spec.NodePoolName: Invalid value: \"" + std::string(41, 'p') +
            "\": node pool name cannot have more than 40 characters",
        maxDetail + "1: must be greater than field spec.scaling.minCount"}},
  };
  for (const auto& c : cases) {
    GCPManagedMachinePool p;
    p.spec.nodePoolName = c.pool;
    p.spec.scaling = c.scaling;
    EXPECT_EQ(Errors(p.ValidateCreate()), c.want) << c.name;
  }
  // At update only a changed name counts, then the bounds.
  GCPManagedMachinePool was;
  // Too long for creation, yet accepted below as long as it stays unchanged.
  was.spec.nodePoolName = std::string(41, 'p');
  GCPManagedMachinePool now = was;
  now.spec.instanceType = "e2-large";
  now.spec.kubernetesTaints = Taints{Taint{"NoSchedule", "k", "v"}};
  EXPECT_EQ(Errors(now.ValidateUpdate(&was)), (std::vector<std::string>{"accepted"}));
  now.spec.nodePoolName = "q";
  // The bounds are checked again at update, even though the old pool had no scaling. With no
  // maximum given, only the negative minimum is reported, after the name.
  now.spec.scaling = NodePoolAutoScaling{-1, std::nullopt};
  EXPECT_EQ(Errors(now.ValidateUpdate(&was)),
            (std::vector<std::string>{"FieldValueInvalid spec.NodePoolName: Invalid value: \"q\": field is immutable",
                                      minDetail + "-1: must be greater or equal zero"}));
  GCPManagedCluster other;
  // The pool still carries the changed name and the minimum of -1, so a single entry here proves
  // that a wrong kind ends the validation before the field rules run.
  EXPECT_EQ(Errors(now.ValidateUpdate(&other)),
            (std::vector<std::string>{"not invalid: expected a GCPManagedMachinePool but got a v1beta1.GCPManagedCluster"}));
  EXPECT_FALSE(now.ValidateDelete());
}

TEST(ManagedWebhooks, ClusterUpdate) {
  GCPManagedCluster was;
  was.metadata.name = "c1";
  was.spec.project = "p";
  was.spec.region = "r";
  was.spec.credentialsRef = gcp::v1beta1::ObjectReference{"ns", "creds"};
  GCPManagedCluster now = was;
  // Endpoint, network and labels may change; the region and the reference set further down may
  // not.
  now.spec.controlPlaneEndpoint.host = "h";
  now.spec.network.name = "n";
  now.spec.additionalLabels = gcp::v1beta1::Labels{{"a", "b"}};
  EXPECT_EQ(Errors(now.ValidateUpdate(&was)), (std::vector<std::string>{"accepted"}));
  now.spec.region = "r2";
  // Removing the reference counts as a change, and since the error shows the new value, it reads
  // null.
  now.spec.credentialsRef.reset();
  EXPECT_EQ(Errors(now.ValidateUpdate(&was)),
            (std::vector<std::string>{"FieldValueInvalid spec.Region: Invalid value: \"r2\": field is immutable",
                                      "FieldValueInvalid spec.CredentialsRef: Invalid value: null: field is immutable"}));
  // Several errors are joined inside brackets, so the prefix checked here ends with "[".
  EXPECT_EQ(now.ValidateUpdate(&was).Message().rfind("GCPManagedCluster.infrastructure.cluster.x-k8s.io \"c1\" is invalid: [", 0),
            0u);
  GCPManagedCluster none = was, alsoNone = was;
  none.spec.credentialsRef.reset();
  alsoNone.spec.credentialsRef.reset();
  // Two absent references are equal, so the immutability rule must not fire when neither side has
  // one.
  EXPECT_FALSE(none.ValidateUpdate(&alsoNone));
  EXPECT_FALSE(now.ValidateCreate());
  EXPECT_FALSE(now.ValidateDelete());
}

// The update hooks are given a null old object and fail, yet their lines are expected as well. A
// hook that logged only after checking its argument would leave a gap in the list.
TEST(ManagedWebhooks, EveryHookLogsFirst) {
  testsupport::ControllerLogLines log;
  GCPManagedCluster c;
  c.metadata.name = "c";
  (void)c.ValidateCreate();
  (void)c.ValidateUpdate(nullptr);
  (void)c.ValidateDelete();
  GCPManagedMachinePool p;
  p.metadata.name = "p";
  p.Default();
  (void)p.ValidateCreate();
  (void)p.ValidateUpdate(nullptr);
  GCPManagedControlPlane cp;
  cp.metadata.name = "cp";
  // With the name already set, Default writes only its entry line and not the two about generating
  // one.
  cp.spec.clusterName = "set";
  cp.Default();
  (void)cp.ValidateCreate();
  (void)cp.ValidateUpdate(nullptr);
  (void)cp.ValidateDelete();
  // Ten calls give ten lines in call order, each naming the logger of its own kind.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "gcpmanagedcluster-resource validate create name=c", "gcpmanagedcluster-resource validate update name=c",
                "gcpmanagedcluster-resource validate delete name=c", "gcpmanagedmachinepool-resource default name=p",
                "gcpmanagedmachinepool-resource validate create name=p",
                "gcpmanagedmachinepool-resource validate update name=p",
                "gcpmanagedcontrolplane-resource default name=cp",
                "gcpmanagedcontrolplane-resource validate create name=cp",
                "gcpmanagedcontrolplane-resource validate update name=cp",
                "gcpmanagedcontrolplane-resource validate delete name=cp"}));
}

}  // namespace
}  // namespace nerith::gcp::exp::v1beta1
