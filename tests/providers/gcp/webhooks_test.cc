// The webhook rules of the GCP kinds with their exact messages and paths.
#include <gtest/gtest.h>

#include "platform/k8s/errors.h"
#include "providers/gcp/api/v1beta1/gcpcluster_types.h"
#include "providers/gcp/api/v1beta1/gcpmachine_types.h"
#include "tests/support/kind_support.h"

namespace nerith::gcp::v1beta1 {
namespace {

// A short name for the shared helper, whose texts are compared in full below: "accepted", a
// "plain: " message, or a code and reason such as "422 Invalid: ".
constexpr auto Verdict = testsupport::VerdictText;

// The causes of an invalid-object verdict as "<type> <field>".
std::vector<std::string> Causes(const Error& e) {
  std::vector<std::string> out;
  const k8s::Status* st = k8s::StatusOf(e);
  // An accepted object, or an error without field details, gives an empty list, so comparing with
  // a non-empty one also proves that the object was refused.
  if (st && st->details) {
    // The message is left out because the verdict texts already pin it.
    for (const auto& c : st->details->causes) out.push_back(c.type + " " + c.field);
  }
  return out;
}

TEST(GCPWebhooks, ConfidentialComputeAtCreation) {
  // The absent-maintenance row expects this same text, so a missing value is reported as Migrate.
  const std::string hostMessage =
      "plain: ConfidentialCompute require OnHostMaintenance to be set to Terminate, the current value is: Migrate";
  const std::string seriesMessage = "plain: ConfidentialCompute require instance type in the following series: [n2d c2d]";
  // The maintenance rule comes first: the "migrate" row also has an unsuitable e2 type but gets
  // only the maintenance message. That rule refuses just an absent value and Migrate, so "Other"
  // goes on to the series check. Series names are case-sensitive, and the bare "n2d" counts as
  // part of its series. Spelling "Enabled" in lower case switches both rules off.
  struct Case {
    const char* name;
    std::optional<std::string> confidential, maintenance;
    std::string type, want;
  } cases[] = {
      {"n2d with terminate", "Enabled", "Terminate", "n2d-standard-2", "accepted"},
      {"c2d", "Enabled", "Terminate", "c2d-highcpu-4", "accepted"},
      {"bare series", "Enabled", "Terminate", "n2d", "accepted"},
      {"other series", "Enabled", "Terminate", "e2-standard-2", seriesMessage},
      {"series in capitals", "Enabled", "Terminate", "N2D-standard-2", seriesMessage},
      {"empty type", "Enabled", "Terminate", "", seriesMessage},
      {"absent maintenance", "Enabled", std::nullopt, "n2d-standard-2", hostMessage},
      {"migrate", "Enabled", "Migrate", "e2-standard-2", hostMessage},
      {"other maintenance passes that step", "Enabled", "Other", "n2d-standard-2", "accepted"},
      {"lower-case enabled", "enabled", std::nullopt, "e2", "accepted"},
      {"not asked", std::nullopt, std::nullopt, "e2", "accepted"},
  };
  for (const auto& c : cases) {
    GCPMachine m;
    m.spec.confidentialCompute = c.confidential;
    m.spec.onHostMaintenance = c.maintenance;
    m.spec.instanceType = c.type;
    EXPECT_EQ(Verdict(m.ValidateCreate()), c.want) << c.name;
    GCPMachineTemplate t;
    // The template receives the very same spec and must reach the same verdict, so the two kinds
    // cannot drift apart in this rule.
    t.spec.template_.spec = m.spec;
    EXPECT_EQ(Verdict(t.ValidateCreate()), c.want) << c.name;
  }
  // A machine that breaks the rule may still change what may change.
  GCPMachine was;
  // No maintenance is set, so creation would refuse this spec. The update is accepted because it
  // compares old with new and does not run the creation rule again.
  was.spec.confidentialCompute = "Enabled";
  GCPMachine now = was;
  now.spec.providerID = "gce://p/z/m";
  EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), "accepted");
}

TEST(GCPWebhooks, ClusterUpdate) {
  GCPCluster was;
  was.metadata.name = "c1";
  was.spec.project = "p1";
  was.spec.region = "r1";
  // One error is printed bare and two are put in brackets, separated by a comma. An object as the
  // bad value is shown as its JSON text, and a string in quotes.
  struct Case {
    const char* name;
    void (*change)(GCPClusterSpec&);
    std::string want;
  } cases[] = {
      {"free fields", [](GCPClusterSpec& s) {
         s.network.name = "n2";
         s.failureDomains = std::vector<std::string>{"z"};
         s.controlPlaneEndpoint.port = 443;
         s.additionalLabels = Labels{{"a", "b"}};
       }, "accepted"},
      {"project and region", [](GCPClusterSpec& s) {
         s.project = "p2";
         s.region = "r2";
       }, "422 Invalid: GCPCluster.infrastructure.cluster.x-k8s.io \"c1\" is invalid: [spec.Project: Invalid value: "
          "\"p2\": field is immutable, spec.Region: Invalid value: \"r2\": field is immutable]"},
      {"reference added", [](GCPClusterSpec& s) { s.credentialsRef = ObjectReference{"ns", "creds"}; },
       "422 Invalid: GCPCluster.infrastructure.cluster.x-k8s.io \"c1\" is invalid: spec.CredentialsRef: Invalid value: "
       "{\"namespace\":\"ns\",\"name\":\"creds\"}: field is immutable"},
  };
  for (const auto& c : cases) {
    // Starting each row from the old cluster keeps the changes of one row out of the next.
    GCPCluster now = was;
    c.change(now.spec);
    EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), c.want) << c.name;
  }
  // Removing the reference is a change; the bad value is then null.
  GCPCluster withRef = was;
  // The namespace is left empty, and the reference still counts as present: what matters is the
  // optional, not its contents.
  withRef.spec.credentialsRef = ObjectReference{"", "creds"};
  EXPECT_EQ(Verdict(was.ValidateUpdate(&withRef)),
            "422 Invalid: GCPCluster.infrastructure.cluster.x-k8s.io \"c1\" is invalid: spec.CredentialsRef: Invalid "
            "value: null: field is immutable");
  EXPECT_EQ(Causes(was.ValidateUpdate(&withRef)), (std::vector<std::string>{"FieldValueInvalid spec.CredentialsRef"}));
  GCPMachine machine;
  // A wrong kind is the caller's mistake and answers 400, while a broken field rule answers 422.
  // The message names the type that was passed, or <nil> for a null pointer.
  EXPECT_EQ(Verdict(was.ValidateUpdate(&machine)), "400 BadRequest: expected a GCPCluster but got a v1beta1.GCPMachine");
  EXPECT_EQ(Verdict(was.ValidateUpdate(nullptr)), "400 BadRequest: expected a GCPCluster but got a <nil>");
}

TEST(GCPWebhooks, ClusterTemplateUpdate) {
  GCPClusterTemplate was;
  was.spec.template_.spec.project = "p1";
  // The template is judged as a whole, so the refusal is one fixed text without a field path, and
  // a 400 where the cluster's field rules give 422.
  const std::string immutable = "400 BadRequest: GCPClusterTemplate.Spec is immutable";
  // Only the object's own metadata may change; the metadata inside the template belongs to the
  // spec and is fixed. The comparison is strict: failure domains that go from absent to empty
  // count as a change, unlike the additional disks of a machine in the next test.
  struct Case {
    const char* name;
    void (*change)(GCPClusterTemplate&);
    std::string want;
  } cases[] = {
      {"labels of the object", [](GCPClusterTemplate& t) { t.metadata.labels = {{"a", "b"}}; }, "accepted"},
      {"one more label", [](GCPClusterTemplate& t) { t.spec.template_.spec.additionalLabels = Labels{{"a", "b"}}; },
       immutable},
      {"absent failure domains become empty", [](GCPClusterTemplate& t) {
         t.spec.template_.spec.failureDomains.emplace();
       }, immutable},
      {"template metadata", [](GCPClusterTemplate& t) { t.spec.template_.metadata.annotations = {{"a", "b"}}; },
       immutable},
  };
  for (const auto& c : cases) {
    GCPClusterTemplate now = was;
    c.change(now);
    EXPECT_EQ(Verdict(now.ValidateUpdate(&was)), c.want) << c.name;
  }
  GCPCluster cluster;
  EXPECT_EQ(Verdict(was.ValidateUpdate(&cluster)),
            "400 BadRequest: expected an GCPClusterTemplate but got a v1beta1.GCPCluster");
  EXPECT_EQ(Verdict(was.ValidateUpdate(nullptr)), "400 BadRequest: expected an GCPClusterTemplate but got a <nil>");
}

TEST(GCPWebhooks, MachineAndTemplateUpdates) {
  GCPMachineSpec base;
  base.instanceType = "e2-small";
  // The base has labels so that the first row replaces an existing entry and does not merely add
  // one.
  base.additionalLabels = Labels{{"a", "1"}};
  const std::string forbidden = "is invalid: spec: Forbidden: cannot be modified";
  // Each row carries a verdict for the machine and one for the template, because the two differ in
  // one place. Gaining ipForwarding where there was none is refused for a machine and accepted for
  // a template, while changing or removing it is refused for both.
  struct Case {
    const char* name;
    void (*was)(GCPMachineSpec&);
    void (*now)(GCPMachineSpec&);
    bool machine, tmpl;  // accepted
  } cases[] = {
      {"changeable fields", [](GCPMachineSpec&) {}, [](GCPMachineSpec& s) {
         s.providerID = "gce://p/z/m";
         s.additionalLabels = Labels{{"b", "2"}};
         s.additionalNetworkTags = std::vector<std::string>{"web"};
       }, true, true},
      {"machine type", [](GCPMachineSpec&) {}, [](GCPMachineSpec& s) { s.instanceType = "e2-large"; }, false, false},
      {"absent disks become empty", [](GCPMachineSpec&) {},
       [](GCPMachineSpec& s) { s.additionalDisks.emplace(); }, true, true},
      {"forwarding gained", [](GCPMachineSpec&) {}, [](GCPMachineSpec& s) { s.ipForwarding = "Enabled"; }, false,
       true},
      {"forwarding changed", [](GCPMachineSpec& s) { s.ipForwarding = "Enabled"; },
       [](GCPMachineSpec& s) { s.ipForwarding = "Disabled"; }, false, false},
      {"forwarding removed", [](GCPMachineSpec& s) { s.ipForwarding = "Enabled"; },
       [](GCPMachineSpec& s) { s.ipForwarding.reset(); }, false, false},
  };
  for (const auto& c : cases) {
    GCPMachine was, now;
    was.metadata.name = now.metadata.name = "m1";
    // Both sides start equal, and the two lambdas then shape the old and the new spec, which lets
    // a row describe a field that was set before.
    was.spec = now.spec = base;
    c.was(was.spec);
    c.now(now.spec);
    // The status differs in every row, including the accepted ones, so the update rule must look
    // at the spec alone.
    now.status.ready = true;
    // Copies of both objects are kept to show that validation leaves its inputs untouched. If it
    // set the changeable fields aside for the comparison in the objects themselves, the equality
    // checks below would fail.
    const GCPMachine before = now, beforeOld = was;
    Error e = now.ValidateUpdate(&was);
    EXPECT_EQ(Verdict(e), c.machine ? "accepted"
                                    : "422 Invalid: GCPMachine.infrastructure.cluster.x-k8s.io \"m1\" " + forbidden)
        << c.name;
    // The refusal names the spec as a whole and not the field that changed, so there is one cause
    // however many fields differ.
    if (!c.machine) EXPECT_EQ(Causes(e), (std::vector<std::string>{"FieldValueForbidden spec"})) << c.name;
    EXPECT_EQ(now, before) << c.name;
    EXPECT_EQ(was, beforeOld) << c.name;

    GCPMachineTemplate twas, tnow;
    twas.metadata.name = tnow.metadata.name = "t1";
    // The specs come from the machine check just above, so both kinds are judged on identical
    // input.
    twas.spec.template_.spec = was.spec;
    tnow.spec.template_.spec = now.spec;
    EXPECT_EQ(Verdict(tnow.ValidateUpdate(&twas)),
              c.tmpl ? "accepted" : "422 Invalid: GCPMachineTemplate.infrastructure.cluster.x-k8s.io \"t1\" " + forbidden)
        << c.name;
  }
  GCPCluster cluster;
  // A fresh machine is enough here, since the kind of the old object is checked and no field has
  // to be set.
  EXPECT_EQ(Verdict(GCPMachine().ValidateUpdate(&cluster)),
            "400 BadRequest: expected a GCPMachine but got a v1beta1.GCPCluster");
  EXPECT_EQ(Verdict(GCPMachineTemplate().ValidateUpdate(nullptr)),
            "400 BadRequest: expected a GCPMachineTemplate but got a <nil>");
}

TEST(GCPWebhooks, LogLines) {
  // Everything logged from here on is collected and compared as one list, so both the order of the
  // calls and the absence of a line are tested.
  testsupport::ControllerLogLines log;
  GCPCluster c;
  c.metadata.name = "c1";
  c.Default();
  (void)c.ValidateCreate();
  (void)c.ValidateUpdate(&c);
  (void)c.ValidateDelete();
  GCPClusterTemplate t;
  t.metadata.name = "t1";
  t.Default();
  (void)t.ValidateCreate();
  (void)t.ValidateUpdate(&t);
  (void)t.ValidateDelete();
  GCPMachine m;
  m.metadata.name = "m1";
  m.Default();
  (void)m.ValidateCreate();
  (void)m.ValidateUpdate(&m);
  (void)m.ValidateDelete();
  GCPMachineTemplate mt;
  mt.metadata.name = "mt1";
  (void)mt.ValidateUpdate(&mt);
  (void)mt.ValidateDelete();
  // Fourteen calls give eleven lines. ValidateUpdate logs only for GCPCluster; for the cluster
  // template, the machine and the machine template it leaves no line. The machine kinds write
  // under gcpcluster-resource, so in their lines the object's name is what tells them apart from a
  // cluster.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                            "gcpcluster-resource default name=c1", "gcpcluster-resource validate create name=c1",
                            "gcpcluster-resource validate update name=c1", "gcpcluster-resource validate delete name=c1",
                            "gcpclustertemplate-resource default name=t1",
                            "gcpclustertemplate-resource validate create name=t1",
                            "gcpclustertemplate-resource validate delete name=t1", "gcpcluster-resource default name=m1",
                            "gcpcluster-resource validate create name=m1", "gcpcluster-resource validate delete name=m1",
                            "gcpcluster-resource validate delete name=mt1"}));
}

}  // namespace
}  // namespace nerith::gcp::v1beta1
