// The edge-native pairing records and the AWS cloud configuration records:
// required keys, the "spec." names of the pairing specs, bounds and
// enumerations of the pool forms, duplicates, and what is written.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// --- pairing ------------------------------------------------------------------------

TEST(PairingRecords, RequiredKeysOfThePairingSpecs) {
  // All four required keys, each with an empty value. The first case passes with it, so validation
  // asks whether a key was given and not whether its text or list holds anything.
  const std::string full =
      R"("machinepoolconfig":[],"profiles":[],"registrationToken":"","zorvikAgentVersion":"")";
  // spec is the JSON put under the "spec" key, and shape is the failure expected from that inner
  // record. The loop adds the parentheses of the outer record, so an empty shape means that the
  // whole entity passes.
  struct Case {
    std::string spec;
    std::string shape;
  } cases[] = {
      // Empty texts and empty lists are present.
      {"{" + full + "}", ""},
      {"{}", "(spec.machinepoolconfig spec.profiles spec.registrationToken spec.zorvikAgentVersion)"},
      {R"({"machinepoolconfig":[],"profiles":null,"registrationToken":null,"zorvikAgentVersion":"v1"})",
       "(spec.profiles spec.registrationToken)"},
      // A null pool is skipped; a present one is validated, its failures
      // passing up with their own names.
      {R"({"machinepoolconfig":[null,{"cloudConfig":{}}],"profiles":[],"registrationToken":"t",
           "zorvikAgentVersion":"v"})",
       "(((edgeHosts)))"},
  };
  for (const auto& c : cases) {
    auto entity = ReadModel<V1TarvoEdgeNativeClusterPairEntity>(R"({"spec":)" + c.spec + "}");
    openapi::Failure f = entity.Validate();
    // FailureShape writes one pair of parentheses for each composite failure around the names of
    // the leaves. For a pool with {"cloudConfig":{}} the leaf edgeHosts ends up in four pairs:
    // entity, spec, pool and cloud configuration, three from the table and one added here.
    EXPECT_EQ(FailureShape(f), c.shape.empty() ? "" : "(" + c.shape + ")") << c.spec;
    // The spec failure is the first entry of the entity's failure, and a missing key is the first
    // entry of that. Its location stays "body" although its name carries "spec.". The guard keeps
    // out the case whose leaf sits deeper.
    if (f && c.shape.starts_with("(spec.")) EXPECT_EQ(f.Entries()[0].Entries()[0].In(), "body");
  }
  // Without a spec nothing is required.
  EXPECT_FALSE(ReadModel<V1TarvoEdgeNativeClusterPairEntity>(R"({"metadata":{"name":"p"}})").Validate());

  // The stored pairing's spec has no token.
  auto stored = ReadModel<V1TarvoEdgeNativeClusterPair>(
      R"({"spec":{"machinepoolconfig":[],"profiles":[],"zorvikAgentVersion":"v"},"status":{"state":"any text"}})");
  EXPECT_FALSE(stored.Validate()) << stored.Validate().Text();
  // An empty spec is present, so its three keys are asked for, unlike a spec left out of the
  // pairing entity above.
  EXPECT_EQ(FailureShape(ReadModel<V1TarvoEdgeNativeClusterPair>(R"({"spec":{}})").Validate()),
            "((spec.machinepoolconfig spec.profiles spec.zorvikAgentVersion))");

  // A cluster creation's lists are optional and written as null.
  V1TarvoEdgeNativeClusterEntitySpec create;
  EXPECT_FALSE(create.Validate());
  EXPECT_EQ(WriteModel(create), R"({"machinepoolconfig":null,"profiles":null})");
}

TEST(PairingRecords, WrittenForms) {
  V1TarvoEdgeNativeClusterPairEntitySpec spec;
  // A required key without a value is written as null and not left out, so a spec that would fail
  // validation can still be written.
  EXPECT_EQ(WriteModel(spec),
            R"({"machinepoolconfig":null,"profiles":null,"registrationToken":null,"zorvikAgentVersion":null})");
  EXPECT_EQ(WriteModel(V1TarvoClusterPairMeta{}), "{}");
  EXPECT_EQ(WriteModel(V1TarvoClusterPairStatus{}), "{}");
  EXPECT_EQ(WriteModel(V1ImportEdgeHostConfig{}), R"({"edgeHostUids":null})");
  EXPECT_EQ(WriteModel(V1EdgeNativeClusterConfigPairEntity{}), "{}");

  // The registration token goes to the platform as it is, and is masked in
  // dumps.
  spec.registrationToken = "reg-secret";
  // The cluster token sits one record below the spec, which lets the check of the dump show that
  // masking reaches nested records.
  spec.clusterMeta = openapi::Ptr<V1TarvoClusterPairMeta>::Of(V1TarvoClusterPairMeta{.localClusterToken = "lct"});
  EXPECT_NE(WriteModel(spec).find(R"("registrationToken":"reg-secret")"), std::string::npos);
  auto masked = openapi::MarshalMasked(V1TarvoEdgeNativeClusterPairEntitySpec::Descriptor(), &spec);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find("reg-secret"), std::string::npos) << *masked;
  EXPECT_EQ(masked->find("lct"), std::string::npos) << *masked;
}

TEST(PairingRecords, PoolRequests) {
  // pool is the whole request and shape the failure of its cloud configuration; the loop adds the
  // request's own parentheses. Two hosts equal in every key fail the list as a whole, under the
  // single name edgeHosts. An empty hostUid counts as given, so in the fourth case just the second
  // host fails, and its "secondary" is accepted. The last case shows that the priority is matched
  // by exact case.
  struct Case {
    std::string pool;
    std::string shape;
  } cases[] = {
      {R"({"cloudConfig":{"edgeHosts":[]}})", ""},
      {R"({"cloudConfig":{"edgeHosts":[{"hostUid":"h"},{"hostUid":"h"}]}})", "(edgeHosts)"},
      // Differing in one key: not duplicates; then each is validated.
      {R"({"cloudConfig":{"edgeHosts":[{"hostUid":"h","nicName":"a"},{"hostUid":"h"}]}})", ""},
      {R"({"cloudConfig":{"edgeHosts":[{"hostUid":""},{"twoNodeCandidatePriority":"secondary"}]}})",
       "((hostUid))"},
      {R"({"cloudConfig":{"edgeHosts":[{"hostUid":"h","twoNodeCandidatePriority":"Secondary"}]}})",
       "((twoNodeCandidatePriority))"},
  };
  for (const auto& c : cases) {
    auto p = ReadModel<V1EdgeNativeMachinePoolConfigEntity>(c.pool);
    EXPECT_EQ(FailureShape(p.Validate()), c.shape.empty() ? "" : "(" + c.shape + ")") << c.pool;
  }
  EXPECT_EQ(WriteModel(V1EdgeNativeMachinePoolHostEntity{}), R"({"hostUid":null})");
  EXPECT_EQ(FailureShape(ReadModel<V1ImportClusterConfig>(R"({"importMode":"Read-Only"})").Validate()),
            "(importMode)");
  EXPECT_FALSE(ReadModel<V1ImportClusterConfig>(R"({"importMode":"read-only","proxy":{"noProxy":"a,b"}})").Validate());
}

// --- AWS cloud configuration ---------------------------------------------------------

TEST(AwsRecords, PoolRequestBoundsAndCapacity) {
  // rootDeviceSize must lie from 1 to 2000, yet 0 passes because it counts as not set, while -5 is
  // checked and fails. capacityType differs: a given empty text is not the same as an absent key
  // and fails the enumeration. instanceType needs just to be given, so "" passes. Unlike in the
  // pool table above, shape is the complete expected shape.
  struct Case {
    std::string cloud;
    std::string shape;
  } cases[] = {
      {R"({"instanceType":"t3","rootDeviceSize":1})", ""},
      {R"({"instanceType":"t3","rootDeviceSize":2000})", ""},
      {R"({"instanceType":"t3","rootDeviceSize":0})", ""},
      {R"({"instanceType":"t3","rootDeviceSize":2001})", "(rootDeviceSize)"},
      {R"({"instanceType":"t3","rootDeviceSize":-5})", "(rootDeviceSize)"},
      {R"({"instanceType":"","capacityType":"spot"})", ""},
      {R"({"instanceType":"t3","capacityType":"Spot"})", "(capacityType)"},
      {R"({"instanceType":"t3","capacityType":""})", "(capacityType)"},
      {R"({})", "(instanceType)"},
  };
  for (const auto& c : cases) {
    auto e = ReadModel<V1AwsMachinePoolCloudConfigEntity>(c.cloud);
    EXPECT_EQ(FailureShape(e.Validate()), c.shape) << c.cloud;
  }
  auto over = ReadModel<V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3","rootDeviceSize":2001})");
  EXPECT_EQ(over.Validate().Entries()[0].Message(), "rootDeviceSize in body should be less than or equal to 2000");
  auto under = ReadModel<V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3","rootDeviceSize":-5})");
  EXPECT_EQ(under.Validate().Entries()[0].Message(), "rootDeviceSize in body should be greater than or equal to 1");
  // The 0 that was read is gone from the output, as if no size had been given.
  EXPECT_EQ(WriteModel(ReadModel<V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3","rootDeviceSize":0})")),
            R"({"additionalSecurityGroups":null,"azs":null,"instanceType":"t3","subnets":null})");

  // The request's AWS half is required.
  V1AwsMachinePoolConfigEntity entity;
  EXPECT_EQ(FailureShape(entity.Validate()), "(cloudConfig)");
  EXPECT_EQ(WriteModel(entity), R"({"cloudConfig":null})");
  entity = ReadModel<V1AwsMachinePoolConfigEntity>(R"({"cloudConfig":{}})");
  EXPECT_EQ(FailureShape(entity.Validate()), "((instanceType))");
}

TEST(AwsRecords, ReturnedPoolForm) {
  // No bounds here; isControlPlane is what is required.
  auto pool = ReadModel<V1AwsMachinePoolConfig>(R"({"isControlPlane":false,"rootDeviceSize":5000})");
  // A size of 5000 would break the request form's limit of 2000, but this form accepts it.
  // isControlPlane false meets the requirement because the field tells false from absent.
  EXPECT_FALSE(pool.Validate()) << pool.Validate().Text();
  V1AwsMachinePoolConfig empty;
  EXPECT_EQ(FailureShape(empty.Validate()), "(isControlPlane)");
  // isControlPlane without a value is null, while an unset useControlPlaneAsWorker is written as
  // false and an unset rootDeviceSize is left out.
  EXPECT_EQ(WriteModel(empty), R"({"additionalSecurityGroups":null,"azs":null,"isControlPlane":null,"labels":null,)"
                               R"("taints":null,"useControlPlaneAsWorker":false})");
  // Equal security groups pass here, unlike in a launch template.
  const std::string groups = R"("additionalSecurityGroups":[{"id":"sg-1"},{"id":"sg-1"}])";
  EXPECT_FALSE(ReadModel<V1AwsMachinePoolConfig>(R"({"isControlPlane":true,)" + groups + "}").Validate());
  EXPECT_EQ(FailureShape(ReadModel<V1AwsLaunchTemplate>("{" + groups + "}").Validate()), "(additionalSecurityGroups)");
  // An absent filter list and an empty one differ.
  EXPECT_FALSE(ReadModel<V1AwsLaunchTemplate>(
                   R"({"additionalSecurityGroups":[{"id":"sg-1"},{"id":"sg-1","filters":[]}]})")
                   .Validate());
  // Equal taints report the duplicates only.
  auto taints = ReadModel<V1AwsMachinePoolConfig>(
      R"({"isControlPlane":true,"taints":[{"effect":"bad","key":"k"},{"effect":"bad","key":"k"}]})");
  // The duplicate check comes before the check of each taint and ends the validation of the list,
  // so the effect "bad" is not reported.
  EXPECT_EQ(FailureShape(taints.Validate()), "(taints)");

  struct Case {
    std::string json;
    bool fails;
  } filters[] = {
      {R"({"values":["a","a"]})", true},
      {R"({"values":["a","A"]})", false},
      {R"({"values":null})", false},
  };
  for (const auto& c : filters) {
    EXPECT_EQ(static_cast<bool>(ReadModel<V1AwsResourceFilter>(c.json).Validate()), c.fails) << c.json;
  }
  EXPECT_FALSE(ReadModel<V1AwsAmiReference>(R"({"eksOptimizedLookupType":"AmazonLinuxGPU"})").Validate());
  EXPECT_TRUE(ReadModel<V1AwsAmiReference>(R"({"eksOptimizedLookupType":"amazonlinuxgpu"})").Validate());
  // An empty poolCloudType passes here, whereas an empty capacityType fails above; how empty text
  // is treated is settled field by field.
  EXPECT_FALSE(ReadModel<V1AwsHybridMachinePool>(R"({"poolCloudType":""})").Validate());
  EXPECT_EQ(FailureShape(ReadModel<V1AwsHybridMachinePool>(R"({"poolCloudType":"aws"})").Validate()),
            "(poolCloudType)");
}

TEST(AwsRecords, CloudConfigDecodesAndValidatesApart) {
  // Pools without isControlPlane decode; only validation fails, with the
  // first failing pool alone and its names unprefixed.
  auto cfg = ReadModel<V1AwsCloudConfig>(R"({"spec":{"clusterConfig":{"region":""},
      "machinePoolConfig":[{"name":"a"},{"isControlPlane":true},{"name":"c"}]}})");
  openapi::Failure f = cfg.Validate();
  // Three pairs of parentheses stand for the configuration, its spec and one pool. Pools "a" and
  // "c" both lack isControlPlane, yet there is one entry, since validation of the list stops at
  // the first failing pool. The empty region passes because it was given.
  EXPECT_EQ(FailureShape(f), "(((isControlPlane)))");
  cfg = ReadModel<V1AwsCloudConfig>(R"({"spec":{"clusterConfig":{}}})");
  EXPECT_EQ(FailureShape(cfg.Validate()), "(((region)))");
  EXPECT_EQ(WriteModel(V1AwsClusterConfig{}), R"({"region":null})");
  EXPECT_EQ(WriteModel(V1AwsCloudClusterConfigEntity{}), "{}");
  EXPECT_EQ(WriteModel(V1AwsCloudConfigStatus{}), R"({"conditions":null,"images":null})");
  auto status = ReadModel<V1AwsCloudConfigStatus>(R"({"isAddonLayer":false,"useCapiImage":true,"roleDigest":{}})");
  // The false flag and the empty roleDigest were read but are dropped on writing, while the true
  // flag stays. Writing back what was read need not give the same text.
  EXPECT_EQ(WriteModel(status), R"({"conditions":null,"images":null,"useCapiImage":true})");
  EXPECT_EQ(WriteModel(V1SystemsManager{}), "{}");

  // The hybrid CA key and the activation code are masked in dumps.
  auto hybrid = ReadModel<V1AwsHybridConfig>(
      R"({"iamRolesAnywhere":{"rootCaPrivateKey":"pk-1"},"systemsManager":{"activationCode":"ac-1"}})");
  auto masked = openapi::MarshalMasked(V1AwsHybridConfig::Descriptor(), &hybrid);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find("pk-1"), std::string::npos) << *masked;
  EXPECT_EQ(masked->find("ac-1"), std::string::npos) << *masked;
}

TEST(AwsRecords, Machines) {
  EXPECT_EQ(FailureShape(V1AwsMachineSpec{}.Validate()), "(ami instanceType vpcId)");
  EXPECT_FALSE(ReadModel<V1AwsMachineSpec>(R"({"ami":"","instanceType":"","vpcId":""})").Validate());

  // The list must be given but may be empty. Equal items fail as duplicates before each is
  // validated, and two nulls count as equal too. In the last case the items differ, so validation
  // goes into them and reports the first one's missing spec keys in three pairs: list, machine and
  // spec.
  struct Case {
    std::string json;
    std::string shape;
  } lists[] = {
      {R"({"items":null})", "(items)"},
      {R"({"items":[]})", ""},
      {R"({"items":[{"spec":{}},{"spec":{}}]})", "(items)"},
      {R"({"items":[null,null]})", "(items)"},
      {R"({"items":[{"spec":{}},{"kind":"m"}]})", "(((ami instanceType vpcId)))"},
  };
  for (const auto& c : lists) {
    EXPECT_EQ(FailureShape(ReadModel<V1AwsMachines>(c.json).Validate()), c.shape) << c.json;
  }

  V1AwsNic nic;
  // UnmarshalBinary returns an error that is true on failure, so ASSERT_FALSE means that the text
  // was read. 127 is the highest index accepted.
  ASSERT_FALSE(nic.UnmarshalBinary(R"({"index":127,"publicIp":"1.2.3.4"})"));
  EXPECT_EQ(nic.index, 127);
  // 128 is one too many and fails the read; the record keeps the index and the address from the
  // read before.
  EXPECT_TRUE(nic.UnmarshalBinary(R"({"index":128})"));
  EXPECT_EQ(nic.index, 127);
  EXPECT_EQ(nic.publicIp, "1.2.3.4");
  EXPECT_EQ(WriteModel(V1AwsNic{}), R"({"privateIPs":null})");

  EXPECT_EQ(FailureShape(ReadModel<V1CloudMachineStatus>(R"({"instanceState":"running"})").Validate()),
            "(instanceState)");
  EXPECT_FALSE(ReadModel<V1CloudMachineStatus>(R"({"instanceState":"Running"})").Validate());
  EXPECT_EQ(WriteModel(ReadModel<V1CloudMachineStatus>(R"({"instanceState":""})")), "{}");
}

}  // namespace
}  // namespace nerith::models
