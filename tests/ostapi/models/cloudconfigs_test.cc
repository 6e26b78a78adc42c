// Cloud configuration records of Azure, GCP, the generic and custom clouds,
// OpenStack and MAAS, and the price catalogue: one full record per domain
// read and written back byte for byte, and the checks and written forms that
// differ between clouds.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/ostapi/models/golden_support.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using testsupport::ReadModel;
using testsupport::Shape;
using testsupport::WriteModel;

// A round trip checks many keys and their order at once, but only for the values the golden texts
// happen to hold. Unset, empty and invalid values are the business of the tests that follow.
TEST(CloudConfigs, FullRecordsRoundTrip) {
  // The record type and the name of the golden text are given separately and the compiler can't
  // match them up, so they have to be changed together.
  ExpectGoldenRoundTrip<V1AwsAccounts>("V1AwsAccounts");
  ExpectGoldenRoundTrip<V1CloudResourceMetadata>("V1CloudResourceMetadata");
  ExpectGoldenRoundTrip<V1AzureCloudConfig>("V1AzureCloudConfig");
  ExpectGoldenRoundTrip<V1GcpCloudConfig>("V1GcpCloudConfig");
  ExpectGoldenRoundTrip<V1GenericCloudConfig>("V1GenericCloudConfig");
  ExpectGoldenRoundTrip<V1OpenStackCloudConfig>("V1OpenStackCloudConfig");
  ExpectGoldenRoundTrip<V1MaasCloudConfig>("V1MaasCloudConfig");
  ExpectGoldenRoundTrip<V1CustomCloudConfig>("V1CustomCloudConfig");
}

// An entry with no key set is reported by the catalogue itself, under a joined name:
// {"instanceTypes":{"m5":{}}} gives (instanceTypes.m5), one pair. A fault deeper down keeps its
// nesting: for "b":{} and an "a" whose price item has "os":"Linux" the shape is ((((os)))), for
// catalogue, entry, cost and item. Entry b is bad as well and stands first in the text, but a
// comes first in key order and ends the search. The os value is lower case here: "linux" passes.
TEST(CloudConfigs, PriceCatalogue) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"instanceTypes":{"m5":{}}})", "(instanceTypes.m5)"},
      // A present empty list is a key set.
      {R"({"instanceTypes":{"m5":{"nonSupportedZones":[]}}})", ""},
      {R"({"storageTypes":{"gp3":{}}})", "(storageTypes.gp3)"},
      {R"({"storageTypes":{"gp3":{"kind":"ssd","cost":{"price":[{"limit":"x"}]}}}})", ""},
      // The first failing entry in key order; an item's failure keeps its name.
      {R"({"instanceTypes":{"b":{},"a":{"cost":{"price":[{"os":"Linux"}]}}}})", "((((os))))"},
      {R"({"instanceTypes":{"a":{"cost":{"price":[{"os":"linux"},{}]}}}})", ""},
      {R"({"instanceTypes":{},"storageTypes":{}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Shape<V1CloudResourceMetadata>(c.json), c.want) << c.json;
  // An empty map is left out on writing, unlike empty custom credentials, which stay {}.
  EXPECT_EQ(WriteModel(ReadModel<V1CloudResourceMetadata>(R"({"instanceTypes":{}})")), "{}");

  // Written forms: cost between type and the lists; rates written at zero.
  auto t = ReadModel<V1InstanceType>(R"({"nonSupportedZones":null,"cost":{},"type":"m5","category":"c"})");
  // The input has its keys in another order, so the output order comes from the writer. A list
  // given as null and a list not given at all both end up as null.
  EXPECT_EQ(WriteModel(t), R"({"category":"c","type":"m5","cost":{"price":null},"nonSupportedZones":null,)"
                           R"("supportedArchitectures":null})");
  // The storage key is null here but a plain 0 in the cluster rate of the next check: the same
  // name holds different kinds of value in the two records.
  EXPECT_EQ(WriteModel(ReadModel<V1CloudRate>("{}")), R"({"storage":null,"total":0})");
  EXPECT_EQ(WriteModel(ReadModel<V1TotalClusterRate>("{}")), R"({"compute":0,"storage":0,"total":0})");
  EXPECT_EQ(WriteModel(V1StorageRate{}), R"({"rate":0})");
  // Storage price steps are texts.
  V1StoragePrice price;
  // UnmarshalBinary returns an error that is true on failure, so this expects the bare number 0.1
  // to be refused.
  EXPECT_TRUE(price.UnmarshalBinary(R"({"price":0.1})"));
  // The text is kept as it came, so the step is not rounded by a conversion to a number.
  EXPECT_EQ(ReadModel<V1StoragePrice>(R"({"price":"0.1"})").price, "0.1");
}

// Presence is what counts for the aadProfile: {} fails on both keys, while an empty list and
// "managed":false pass, so the record must know false from absent. Empty texts are treated
// differently by record: "osType":"" passes in a pool, "type":"" fails in a load balancer. Values
// are matched with their capital letters, so "linux" fails as a pool's osType although the price
// catalogue takes it. No rule ties sizes together, and minSize 5 with maxSize 1 passes.
TEST(CloudConfigs, AzureChecksAndWrittenForms) {
  // The three required cluster keys without braces. Rows add one more key after a comma, so a
  // failure can only come from that key.
  const std::string cluster = R"("location":"l","sshKey":"k","subscriptionId":"s")";
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  } cases[] = {
      {"cluster from {}", Shape<V1AzureClusterConfig>("{}"), "(location sshKey subscriptionId)"},
      {"empty aad profile", Shape<V1AzureClusterConfig>("{" + cluster + R"(,"aadProfile":{}})"),
       "((adminGroupObjectIDs managed))"},
      {"aad profile present", Shape<V1AzureClusterConfig>(
                                  "{" + cluster + R"(,"aadProfile":{"adminGroupObjectIDs":[],"managed":false}})"),
       ""},
      {"balancer type", Shape<V1AzureClusterConfig>("{" + cluster + R"(,"infraLBConfig":{"apiServerLB":{"type":"External"}}})"),
       "(((type)))"},
      {"balancer lower case", Shape<V1LoadBalancerSpec>(R"({"ipAllocationMethod":"static","type":"internal"})"),
       "(ipAllocationMethod type)"},
      {"balancer empty type", Shape<V1LoadBalancerSpec>(R"({"type":""})"), "(type)"},
      {"balancer proper", Shape<V1LoadBalancerSpec>(R"({"ipAllocationMethod":"Static","type":"Internal"})"), ""},
      {"pool os type", Shape<V1AzureMachinePoolConfig>(R"({"isControlPlane":true,"osType":"linux"})"), "(osType)"},
      {"pool disk os type", Shape<V1AzureMachinePoolConfig>(R"({"isControlPlane":true,"osDisk":{"osType":"linux"}})"),
       "((osType))"},
      {"pool empty os type", Shape<V1AzureMachinePoolConfig>(R"({"isControlPlane":true,"osType":""})"), ""},
      {"pool sizes unrelated", Shape<V1AzureMachinePoolConfig>(R"({"isControlPlane":false,"minSize":5,"maxSize":1})"), ""},
      {"pool equal taints", Shape<V1AzureMachinePoolConfig>(
                                R"({"isControlPlane":true,"taints":[{"key":"a"},{"key":"a"}]})"),
       "(taints)"},
      {"entity without cloud part", Shape<V1AzureMachinePoolConfigEntity>(R"({"cloudConfig":null})"), "(cloudConfig)"},
      {"machine spec from {}", Shape<V1AzureMachineSpec>("{}"), "(instanceType location osDisk)"},
      {"machine disk os type", Shape<V1AzureMachineSpec>(
                                   R"({"instanceType":"","location":"","osDisk":{"osType":"windows"}})"),
       "((osType))"},
      {"machine lacking location", Shape<V1AzureMachine>(R"({"spec":{"instanceType":"t","osDisk":{}}})"),
       "((location))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The table shows that this input fails on osType alone, so entry 0 of the result is that
  // failure.
  auto os = ReadModel<V1AzureMachinePoolConfig>(R"({"isControlPlane":true,"osType":"linux"})").Validate();
  EXPECT_EQ(os.Entries()[0].Message(), "osType in body should be one of [Linux Windows]");

  // Only the three keys named by the validation of {} show up; the optional profile and balancer
  // parts are left out when unset.
  EXPECT_EQ(WriteModel(V1AzureClusterConfig{}), R"({"location":null,"sshKey":null,"subscriptionId":null})");
  // Three treatments in one record: unset lists and labels are null, isControlPlane is null
  // because absent differs from false, and the other two switches are written as a plain false.
  EXPECT_EQ(WriteModel(V1AzureMachinePoolConfig{}),
            R"({"azs":null,"isControlPlane":null,"isSystemNodePool":false,"labels":null,"taints":null,)"
            R"("useControlPlaneAsWorker":false})");
  // The empty cloud part stays an object and shows its own null azs. It must not shrink to null,
  // which is the state that validation refuses.
  EXPECT_EQ(WriteModel(ReadModel<V1AzureMachinePoolConfigEntity>(R"({"cloudConfig":{}})")),
            R"({"cloudConfig":{"azs":null}})");
  // The switch is written even when it is false, as in the ordinary Azure pool.
  EXPECT_EQ(WriteModel(V1AzureManagedMachinePoolConfig{}), R"({"isSystemNodePool":false})");
  // Three of these nulls are required keys; nics is null too, but validating {} does not ask for
  // it.
  EXPECT_EQ(WriteModel(V1AzureMachineSpec{}), R"({"instanceType":null,"location":null,"nics":null,"osDisk":null})");
  // Keys are matched without regard to case when reading, and the writer uses its own spelling, so
  // subscriptionid comes back as subscriptionID.
  EXPECT_EQ(WriteModel(ReadModel<V1AzureImage>(R"({"subscriptionid":"s"})")), R"({"subscriptionID":"s"})");
}

// The clouds differ in what a pool request must hold. GCP and custom need a cloudConfig and the
// generic one does not; once it is there, GCP also wants an instanceType, while custom is content
// with {}. In the generic spec with the pools {"isControlPlane":false}, {} and {}, the first
// passes because false is present, the second gives ((isControlPlane)) and ends the search, and
// the two equal pools are not reported as duplicates. Equal taints in the custom base are.
TEST(CloudConfigs, GcpGenericAndCustomClouds) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  } cases[] = {
      {"gcp cluster from {}", Shape<V1GcpClusterConfig>("{}"), "(project region)"},
      {"gcp cluster empty texts", Shape<V1GcpClusterConfig>(R"({"project":"","region":""})"), ""},
      {"gcp pool", Shape<V1GcpMachinePoolConfig>(R"({"instanceType":"any"})"), "(isControlPlane)"},
      {"gcp request sizes unbounded", Shape<V1GcpMachinePoolCloudConfigEntity>(
                                          R"({"instanceType":"n1","rootDeviceSize":-1})"),
       ""},
      {"gcp request without cloud part", Shape<V1GcpMachinePoolConfigEntity>("{}"), "(cloudConfig)"},
      {"gcp request empty cloud part", Shape<V1GcpMachinePoolConfigEntity>(R"({"cloudConfig":{}})"), "((instanceType))"},
      {"generic request without cloud part", Shape<V1GenericMachinePoolConfigEntity>("{}"), ""},
      {"generic second pool", Shape<V1GenericCloudConfigSpec>(
                                  R"({"machinePoolConfig":[{"isControlPlane":false},{},{}]})"),
       "((isControlPlane))"},
      {"custom cluster values", Shape<V1CustomClusterConfig>("{}"), "(values)"},
      {"custom cluster entity", Shape<V1CustomCloudClusterConfigEntity>(R"({"clusterConfig":{}})"), "((values))"},
      {"custom pool", Shape<V1CustomMachinePoolConfig>(R"({"isControlPlane":null})"), "(isControlPlane)"},
      {"custom request without cloud part", Shape<V1CustomMachinePoolConfigEntity>("{}"), "(cloudConfig)"},
      {"custom request empty cloud part", Shape<V1CustomMachinePoolConfigEntity>(R"({"cloudConfig":{}})"), ""},
      {"custom base equal taints", Shape<V1CustomMachinePoolBaseConfigEntity>(R"({"taints":[{},{}]})"), "(taints)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // The required part shows as null, whereas the generic request in the next check leaves its
  // optional part out entirely.
  EXPECT_EQ(WriteModel(V1GcpMachinePoolConfigEntity{}), R"({"cloudConfig":null})");
  EXPECT_EQ(WriteModel(V1GenericMachinePoolConfigEntity{}), "{}");
  // Both switches were read as false, but only isControlPlane is written, since its presence is
  // what validation looks for.
  EXPECT_EQ(WriteModel(ReadModel<V1GenericMachinePoolConfig>(R"({"isControlPlane":false,"useControlPlaneAsWorker":false})")),
            R"({"isControlPlane":false,"labels":null})");
  // The apiVersion and the status are accepted on reading and do not come back, so this record
  // does not preserve whatever it is given.
  EXPECT_EQ(WriteModel(ReadModel<V1GenericCloudConfig>(R"({"apiVersion":"v1","status":{},"kind":"k"})")),
            R"({"kind":"k"})");
  // The custom pool writes useControlPlaneAsWorker even when false, where the generic pool above
  // drops it.
  EXPECT_EQ(WriteModel(ReadModel<V1CustomMachinePoolConfig>(R"({"isControlPlane":false})")),
            R"({"isControlPlane":false,"taints":null,"useControlPlaneAsWorker":false})");
  // Here an unset isControlPlane is false and not null: this base has no absent state for it,
  // unlike the custom pool config, which fails on null.
  EXPECT_EQ(WriteModel(V1CustomMachinePoolBaseConfigEntity{}),
            R"({"isControlPlane":false,"taints":null,"useControlPlaneAsWorker":false})");

  // One record where the key is plural: a list does not decode, and the
  // receiver keeps what it held.
  auto status = ReadModel<V1GcpCloudConfigStatus>(R"({"sourceImageId":"keep"})");
  // The key takes one object, so an array is a type error and the call returns a true error.
  EXPECT_TRUE(status.UnmarshalBinary(R"({"images":[{"name":"a"}]})"));
  // The failed input does not mention sourceImageId, so a reader that cleared the record before
  // decoding would lose "keep" here.
  EXPECT_EQ(status.sourceImageId, "keep");
}

// Six clouds have their own interface type, and the same limits are checked on them in one loop.
// The range is that of a signed eight-bit number, -128 to 127, and a value outside it has to be
// refused and not cut down to fit.
TEST(CloudConfigs, NetworkInterfaceIndexIsEightBits) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing. Through it, record
    // types with no common base can share the loop.
    Error (*read)(std::string_view);
  } cases[] = {
      {"gcp", [](std::string_view j) { V1GcpNic n; return n.UnmarshalBinary(j); }},
      {"generic", [](std::string_view j) { V1GenericNic n; return n.UnmarshalBinary(j); }},
      {"custom", [](std::string_view j) { V1CustomNic n; return n.UnmarshalBinary(j); }},
      {"azure", [](std::string_view j) { V1AzureNic n; return n.UnmarshalBinary(j); }},
      {"openstack", [](std::string_view j) { V1OpenStackNic n; return n.UnmarshalBinary(j); }},
      {"maas", [](std::string_view j) { V1MaasNic n; return n.UnmarshalBinary(j); }},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.read(R"({"index":127})")) << c.name;
    EXPECT_FALSE(c.read(R"({"index":-128})")) << c.name;
    // The first value past the range. Cut to eight bits it would turn into -128, a valid but wrong
    // index.
    EXPECT_TRUE(c.read(R"({"index":128})")) << c.name;
    // Cut to eight bits, 200 would become -56.
    EXPECT_TRUE(c.read(R"({"index":200})")) << c.name;
    // A fraction is an error too and is not rounded to a whole index.
    EXPECT_TRUE(c.read(R"({"index":1.5})")) << c.name;
  }
  // Index 0 is left out, so a reader can't tell it from an index that was never set. The next
  // check shows that -1, being other than zero, is written.
  EXPECT_EQ(WriteModel(ReadModel<V1AzureNic>(R"({"index":0})")), R"({"privateIPs":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1AzureNic>(R"({"index":-1})")), R"({"index":-1,"privateIPs":null})");
}

// The duplicate rule belongs to single lists. Two equal nics on an OpenStack machine pass, while
// equal zones, subnets and MAAS tags fail under the name of their list. Equality covers whole
// items: zones that share a name but differ in description pass, and subnets are compared down to
// their vlans. A null tag alone is skipped, but two are duplicates. Number ranges and address
// formats go unchecked here: minCPU -1, size -3 and the nodeCidr "bad" all pass.
TEST(CloudConfigs, OpenStackAndMaas) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  } cases[] = {
      {"os request without cloud part", Shape<V1OpenStackMachinePoolConfigEntity>("{}"), "(cloudConfig)"},
      {"os request without flavor", Shape<V1OpenStackMachinePoolConfigEntity>(R"({"cloudConfig":{}})"),
       "((flavorConfig))"},
      {"os request flavor without name", Shape<V1OpenStackMachinePoolConfigEntity>(
                                             R"({"cloudConfig":{"flavorConfig":{}}})"),
       "(((name)))"},
      {"os cluster never fails", Shape<V1OpenStackCloudClusterConfigEntity>(R"({"clusterConfig":{"nodeCidr":"bad"}})"),
       ""},
      {"os machine", Shape<V1OpenStackMachineSpec>(R"({"instanceType":{},"nics":[]})"), ""},
      {"os machine without nics", Shape<V1OpenStackMachineSpec>(R"({"instanceType":{}})"), "(nics)"},
      {"os machine equal nics", Shape<V1OpenStackMachineSpec>(
                                    R"({"instanceType":{},"nics":[{"networkName":"n"},{"networkName":"n"}]})"),
       ""},
      {"os machine second nic", Shape<V1OpenStackMachineSpec>(
                                    R"({"instanceType":{},"nics":[{"networkName":""},{}]})"),
       "((networkName))"},
      {"os zones", Shape<V1OpenStackAzs>(R"({"azs":[{"name":"a"},{"name":"a"}]})"), "(azs)"},
      {"os regions", Shape<V1OpenStackRegions>(R"({"regions":[]})"), "(domains)"},
      {"os regions from {}", Shape<V1OpenStackRegions>("{}"), "(domains regions)"},
      {"os network equal subnets", Shape<V1OpenStackNetworks>(
                                       R"({"items":[{"subnets":[{"id":"s"},{"id":"s"}]}]})"),
       "((subnets))"},
      {"os network without subnets", Shape<V1OpenStackNetwork>("{}"), ""},
      {"maas pool request empty cloud part", Shape<V1MaasMachinePoolConfigEntity>(R"({"cloudConfig":{}})"),
       "((instanceType resourcePool))"},
      {"maas pool request present parts", Shape<V1MaasMachinePoolCloudConfigEntity>(
                                              R"({"instanceType":{},"resourcePool":""})"),
       ""},
      {"maas gateway machine", Shape<V1MaasMachineConfigEntity>("{}"), ""},
      {"maas pool", Shape<V1MaasMachinePoolConfig>(R"({"instanceType":{"minCPU":-1},"size":-3})"), ""},
      {"maas cluster", Shape<V1MaasClusterConfig>(R"({"sshKeys":[]})"), "(domain)"},
      {"maas two null tags", Shape<V1MaasTags>(R"({"items":[null,null]})"), "(items)"},
      {"maas one null tag", Shape<V1MaasTags>(R"({"items":[null]})"), ""},
      {"maas zones differing", Shape<V1MaasZones>(R"({"items":[{"name":"z"},{"name":"z","description":"d"}]})"), ""},
      {"maas subnets by vlan", Shape<V1MaasSubnets>(
                                   R"({"items":[{"id":1,"vlans":{"fabric":"a"}},{"id":1,"vlans":{"fabric":"a"}}]})"),
       "(items)"},
  };
  // A mismatch names the row, and the loop goes on to the remaining ones.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  EXPECT_EQ(WriteModel(ReadModel<V1OpenstackFlavorConfig>(R"({"name":"m1"})")), R"({"name":"m1"})");
  // The flavorConfig is null because it is required and unset; azs is null as well, though the
  // request rows never complain about it.
  EXPECT_EQ(WriteModel(V1OpenStackMachineConfigEntity{}), R"({"azs":null,"flavorConfig":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1OpenStackAzs>("{}")), R"({"azs":null})");
  // MAAS drops an isControlPlane of false and an empty resourcePool, where the generic and custom
  // pools keep the false. The five other keys are written as null, so the output shows lists and
  // parts that the input never had.
  EXPECT_EQ(WriteModel(ReadModel<V1MaasMachinePoolConfig>(R"({"isControlPlane":false,"resourcePool":""})")),
            R"({"azs":null,"instanceType":null,"labels":null,"tags":null,"taints":null})");
  V1MaasSubnet subnet;
  // As with the GCP images, the plural key holds a single object, and a list in its place is
  // refused with an error.
  EXPECT_TRUE(subnet.UnmarshalBinary(R"({"vlans":[{"id":1}]})"));
}

}  // namespace
}  // namespace nerith::models
