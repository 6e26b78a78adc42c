// EKS and vSphere cloud configurations, private cloud gateways and IP pools:
// one full record per domain read and written back byte for byte, and the
// checks and written forms in which these records differ from their twins.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/ostapi/models/golden_support.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using testsupport::ReadModel;
using testsupport::Shape;
using testsupport::WriteModel;

// Both texts are worked out while a case table is being built, so all rows have been decoded and
// checked before the first comparison. The name is what identifies a row when it fails.
struct Case {
  std::string name;
  std::string got;
  std::string want;
};

// A failed assertion inside the helper returns from the helper alone, so the remaining records are
// still tried after one of them fails. Each name selects a file in the helper's default directory,
// "clouds".
TEST(EksVsphereGateways, FullRecordsRoundTrip) {
  ExpectGoldenRoundTrip<V1EksCloudConfig>("V1EksCloudConfig");
  ExpectGoldenRoundTrip<V1VsphereCloudConfig>("V1VsphereCloudConfig");
  ExpectGoldenRoundTrip<V1Orvanes>("V1Orvanes");
}

// Shape gives the failure structure of a record decoded from the JSON, with "" for a record that
// passes. The rows pair records that look alike but follow different rules: a root disk of 2001
// fails in the request form, while 5000 passes in the returned pool. Required texts such as
// region, name, version and namespace need to be present but may be empty, whereas capacityType
// may be missing but not empty. In the add-ons row the nested composite comes before region,
// following the order of the keys.
TEST(EksVsphereGateways, EksChecksAndWrittenForms) {
  const Case cases[] = {
      // The request form bounds the root disk; 0 means unset.
      {"disk 0", Shape<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":0})"), ""},
      {"disk 1", Shape<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":1})"), ""},
      {"disk 2000", Shape<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":2000})"), ""},
      {"disk 2001", Shape<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":2001})"), "(rootDeviceSize)"},
      {"disk -1", Shape<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":-1})"), "(rootDeviceSize)"},
      {"returned pool unbounded", Shape<V1EksMachinePoolConfig>(R"({"isControlPlane":true,"rootDeviceSize":5000})"), ""},
      {"capacity spot", Shape<V1EksMachineCloudConfigEntity>(R"({"capacityType":"spot"})"), ""},
      {"capacity Spot", Shape<V1EksMachineCloudConfigEntity>(R"({"capacityType":"Spot"})"), "(capacityType)"},
      {"capacity empty", Shape<V1EksMachineCloudConfigEntity>(R"({"capacityType":""})"), "(capacityType)"},
      {"pool without control-plane flag", Shape<V1EksMachinePoolConfig>("{}"), "(isControlPlane)"},
      {"pool equal taints", Shape<V1EksMachinePoolConfig>(
                                R"({"isControlPlane":false,"taints":[{"key":"a"},{"key":"a"}]})"),
       "(taints)"},
      {"cluster without region", Shape<V1EksClusterConfig>("{}"), "(region)"},
      {"cluster empty region", Shape<V1EksClusterConfig>(R"({"region":""})"), ""},
      {"add-on from {}", Shape<V1EksAddon>("{}"), "(name version)"},
      {"add-on empty texts", Shape<V1EksAddon>(R"({"name":"","version":""})"), ""},
      {"add-ons before region", Shape<V1EksClusterConfig>(R"({"addons":[{}]})"), "((name version) region)"},
      // Neither half of the request form is required, unlike the AWS one.
      {"entity from {}", Shape<V1EksMachinePoolConfigEntity>("{}"), ""},
      {"aws entity from {}", Shape<V1AwsMachinePoolConfigEntity>("{}"), "(cloudConfig)"},
      {"selector without namespace", Shape<V1EksFargateProfiles>(R"({"fargateProfiles":[{"name":"p","selectors":[{}]}]})"),
       "(((namespace)))"},
      {"selector empty namespace", Shape<V1FargateProfile>(R"({"name":"p","selectors":[{"namespace":""}]})"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The shape shows just the field, so the wording and the limit of 2000 are checked separately
  // here.
  auto disk = ReadModel<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":2001})").Validate();
  EXPECT_EQ(disk.Entries()[0].Message(), "rootDeviceSize in body should be less than or equal to 2000");
  // A disk size of 0 is dropped on writing, in line with the check that treats it as unset. The
  // two lists still appear as null.
  EXPECT_EQ(WriteModel(ReadModel<V1EksMachineCloudConfigEntity>(R"({"rootDeviceSize":0})")),
            R"({"azs":null,"subnets":null})");
  EXPECT_EQ(WriteModel(V1EksClusterConfig{}), R"({"addons":null,"region":null})");
  // Neither half is written when absent, which matches the check above that requires neither of
  // them.
  EXPECT_EQ(WriteModel(ReadModel<V1EksMachinePoolConfigEntity>("{}")), "{}");
  EXPECT_EQ(WriteModel(V1EksClusterConfigEndpointAccess{}), R"({"privateCIDRs":null,"publicCIDRs":null})");
  // The required flag is null while unset, so a missing isControlPlane can be told from false. The
  // flag useControlPlaneAsWorker shows false in the same state.
  EXPECT_EQ(WriteModel(V1EksMachinePoolConfig{}),
            R"({"azs":null,"isControlPlane":null,"labels":null,"taints":null,"useControlPlaneAsWorker":false})");
}

TEST(EksVsphereGateways, VsphereChecksAndWrittenForms) {
  // Both fragments leave out the outer braces so that rows can splice them into larger objects. An
  // empty placement is enough to satisfy the presence checks, which lets a row fail for its own
  // reason alone.
  const std::string placement = R"("placement":{})";
  const std::string cluster = R"("clusterConfig":{"placement":{}})";
  // Presence and content are separate rules in these rows. Sizes of 0 and even -2 CPUs pass, but a
  // null memoryMiB fails, so the sizes must keep "missing" apart from 0. Required lists behave
  // alike: [] passes, while an absent or null list is reported under its own name. Uniqueness also
  // varies by record. The pool row repeats both its taints and its placements, and taints alone is
  // reported; repeated folders fail in V1VsphereDatacenter but pass in V1VsphereCloudDatacenter.
  const Case cases[] = {
      {"spec with empty pools", Shape<V1VsphereCloudConfigSpec>("{" + cluster + R"(,"machinePoolConfig":[]})"), ""},
      {"spec without pools", Shape<V1VsphereCloudConfigSpec>("{" + cluster + "}"), "(machinePoolConfig)"},
      {"spec without cluster", Shape<V1VsphereCloudConfigSpec>(R"({"machinePoolConfig":[]})"), "(clusterConfig)"},
      {"sizes zero", Shape<V1VsphereInstanceType>(R"({"diskGiB":0,"memoryMiB":0,"numCPUs":0})"), ""},
      {"negative cpus", Shape<V1VsphereInstanceType>(R"({"diskGiB":1,"memoryMiB":1,"numCPUs":-2})"), ""},
      {"no memory", Shape<V1VsphereInstanceType>(R"({"diskGiB":1,"memoryMiB":null,"numCPUs":1})"), "(memoryMiB)"},
      {"pool from {}", Shape<V1VsphereMachinePoolConfig>("{}"), "(instanceType isControlPlane)"},
      {"pool equal taints", Shape<V1VsphereMachinePoolConfig>(
                                R"({"instanceType":{"diskGiB":1,"memoryMiB":1,"numCPUs":1},"isControlPlane":false,)"
                                R"("taints":[{"key":"a"},{"key":"a"}],"placements":[{},{}]})"),
       "(taints)"},
      {"request part without size", Shape<V1VsphereMachinePoolCloudConfigEntity>("{}"), ""},
      {"request without cloud part", Shape<V1VsphereMachinePoolConfigEntity>("{}"), "(cloudConfig)"},
      {"cluster without placement", Shape<V1VsphereClusterConfig>("{}"), "(placement)"},
      {"request cluster without placement", Shape<V1VsphereClusterConfigEntity>("{}"), "(placement)"},
      {"gateway cluster without placements", Shape<V1VsphereOrvaneClusterConfigEntity>("{}"), ""},
      {"network without name", Shape<V1VspherePlacementConfig>(R"({"network":{}})"), "((networkName))"},
      {"request network without name", Shape<V1VspherePlacementConfigEntity>(R"({"network":{"parentPoolUid":"p"}})"),
       "((networkName))"},
      {"machine with empty nics", Shape<V1VsphereMachineSpec>("{" + placement + R"(,"nics":[],"vcenterServer":"v"})"), ""},
      {"machine nic without network", Shape<V1VsphereMachineSpec>(
                                          "{" + placement + R"(,"nics":[{"index":1}],"vcenterServer":"v","images":[{}]})"),
       "((networkName))"},
      {"machine from {}", Shape<V1VsphereMachineSpec>("{}"), "(nics placement vcenterServer)"},
      {"compute cluster datastores", Shape<V1VsphereComputeCluster>(R"({"datastores":["a","a"]})"), "(datastores)"},
      {"edge host datacenter folders", Shape<V1VsphereCloudDatacenter>(R"({"folders":["f","f"]})"), ""},
      {"account datacenter folders", Shape<V1VsphereDatacenter>(R"({"folders":["f","f"]})"), "(folders)"},
      {"datacenters without items", Shape<V1VsphereDatacenters>("{}"), "(items)"},
      {"datacenters empty", Shape<V1VsphereDatacenters>(R"({"items":[]})"), ""},
      {"machines without items", Shape<V1VsphereMachines>(R"({"items":null})"), "(items)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // A size of 0 is left out while the false flag is written. The required instanceType and
  // isControlPlane stay null, so the output still fails the checks when it is read back.
  EXPECT_EQ(WriteModel(ReadModel<V1VsphereMachinePoolConfig>(R"({"size":0,"useControlPlaneAsWorker":false})")),
            R"({"instanceType":null,"isControlPlane":null,"labels":null,"placements":null,"taints":null,)"
            R"("useControlPlaneAsWorker":false})");
  EXPECT_EQ(WriteModel(V1VsphereClusterConfig{}), R"({"ntpServers":null,"placement":null,"sshKeys":null})");
  // The request wrapper leaves its unset part out, whereas the cluster record just above writes
  // its unset placement as null.
  EXPECT_EQ(WriteModel(ReadModel<V1VsphereCloudClusterConfigEntity>("{}")), "{}");
  // An index beyond int8 or a fraction does not decode; the record keeps its content.
  V1VsphereNic nic = ReadModel<V1VsphereNic>(R"({"index":-1,"networkName":"n"})");
  // A true Error means the decode failed. The value 200 is above the int8 maximum of 127, and 1.5
  // on the next line has no integer form.
  EXPECT_TRUE(nic.UnmarshalBinary(R"({"index":200})"));
  EXPECT_TRUE(nic.UnmarshalBinary(R"({"index":1.5})"));
  // Still -1 and "n" after two failed decodes on the same record, so a failure must not leave a
  // half-written result or clear what was there.
  EXPECT_EQ(WriteModel(nic), R"({"index":-1,"networkName":"n","privateIPs":null})");
}

// Equality is checked on the list before its elements. Two gateways that are equal and also repeat
// a command inside give "(items)" alone, and equal IP pools with repeated addresses do the same.
// With a single pool the inner failure does surface, four composites down: gateway, spec, pool,
// status. Two null pools are equal and fail, while one null pool passes. Texts compare exactly, so
// "c-1" and "C-1" are different clusters.
TEST(EksVsphereGateways, GatewayAndPoolChecksAndWrittenForms) {
  const Case cases[] = {
      {"gateways without items", Shape<V1Orvanes>("{}"), "(items)"},
      {"gateways null items", Shape<V1Orvanes>(R"({"items":null})"), "(items)"},
      {"gateways empty", Shape<V1Orvanes>(R"({"items":[]})"), ""},
      {"gateways equal", Shape<V1Orvanes>(R"({"items":[{"kind":"a","status":{"kubectlCommands":["x","x"]}},)"
                                          R"({"kind":"a","status":{"kubectlCommands":["x","x"]}}]})"),
       "(items)"},
      // An IP pool's repeated address comes up under its own name.
      {"gateway pool repeats an address",
       Shape<V1Orvane>(R"({"spec":{"ipPools":[{"status":{"allottedIps":["10.0.0.1","10.0.0.1"]}}]}})"),
       "((((allottedIps))))"},
      {"status repeats a command", Shape<V1OrvantStatus>(R"({"kubectlCommands":["k","k"]})"), "(kubectlCommands)"},
      {"status from {}", Shape<V1OrvantStatus>("{}"), ""},
      {"commands missing", Shape<V1PcgServiceKubectlCommands>(R"({"kubectlCommands":null})"), "(kubectlCommands)"},
      {"commands empty", Shape<V1PcgServiceKubectlCommands>(R"({"kubectlCommands":[]})"), ""},
      {"commands repeated", Shape<V1PcgServiceKubectlCommands>(R"({"kubectlCommands":["k","k"]})"), "(kubectlCommands)"},
      {"account create without account", Shape<V1OrvaneVsphereAccountCreate>("{}"), ""},
      {"account without password",
       Shape<V1OrvaneVsphereAccountCreate>(R"({"account":{"username":"u","vcenterServer":"v"}})"), "((password))"},
      {"config negative size", Shape<V1OrvaneMaasCloudConfig>(R"({"size":-1})"), ""},
      {"pools null items", Shape<V1IPPools>(R"({"items":null})"), "(items)"},
      {"pools two nulls", Shape<V1IPPools>(R"({"items":[null,null]})"), "(items)"},
      {"pools one null", Shape<V1IPPools>(R"({"items":[null]})"), ""},
      {"pools equal, bad status unchecked",
       Shape<V1IPPools>(R"({"items":[{"status":{"allottedIps":["a","a"]}},{"status":{"allottedIps":["a","a"]}}]})"),
       "(items)"},
      {"clusters differ in case", Shape<V1IPPoolStatus>(R"({"associatedClusters":["c-1","C-1"]})"), ""},
      {"input spec {}", Shape<V1IPPoolInputEntity>(R"({"spec":{}})"), "((spec.pool))"},
      {"input without spec", Shape<V1IPPoolInputEntity>("{}"), ""},
      {"pool of odd ranges", Shape<V1IPPool>(R"({"prefix":99,"pools":[{"start":"10.0.0.9","end":"10.0.0.1"}]})"), ""},
  };
  // Some rows pin the absence of a rule: a size of -1, a prefix of 99 and a range whose start lies
  // after its end all pass. Adding range checks to these records would change the expected shapes.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Both twins of a pool spec write their flag differently.
  EXPECT_EQ(WriteModel(ReadModel<V1IPPoolInputEntitySpec>(R"({"restrictToSingleCluster":false,"pool":{}})")),
            R"({"pool":{}})");
  // The input twin above drops a false restrictToSingleCluster, and this one writes it even when
  // nothing is set. Merging the two types would change one of the written forms.
  EXPECT_EQ(WriteModel(V1IPPoolEntitySpec{}), R"({"restrictToSingleCluster":false})");
  // Unset uids are written as empty texts and the pool list as null, so a fresh spec shows three
  // keys.
  EXPECT_EQ(WriteModel(V1OrvantSpec{}), R"({"cloudAccountUid":"","ipPools":null,"tarvoClusterUid":""})");
  EXPECT_EQ(WriteModel(V1OrvantStatus{}), R"({"isActive":false,"isReady":false,"kubectlCommands":null})");
  EXPECT_EQ(WriteModel(V1OrvantVsphereOva{}), R"({"location":""})");
  EXPECT_EQ(WriteModel(V1OrvaneVsphereCloudConfig{}), R"({"clusterProfiles":null})");
  // A prefix of 0 is treated as unset and leaves no trace in the output.
  EXPECT_EQ(WriteModel(ReadModel<V1Pool>(R"({"prefix":0})")), "{}");
  EXPECT_EQ(WriteModel(V1Nameserver{}), R"({"addresses":null,"search":null})");
}

}  // namespace
}  // namespace nerith::models
