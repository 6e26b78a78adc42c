// Creating, importing and pricing clusters: the create entities with their
// inline specifications ("spec." names), what an empty specification writes,
// the import entities' one rule, the rate entities, and the small creation
// blocks.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"
#include "tests/support/support.h"

namespace nerith::models {
namespace {

using testsupport::FailureShape;
using testsupport::Shape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// The qualified call matters: an unqualified ReadFile in this body would find this same function
// and recurse without end. Callers pass a bare file name.
std::string ReadFile(const std::string& name) {
  return testsupport::ReadFile(std::string(NERITH_SOURCE_DIR) + "/tests/ostapi/models/testdata/" + name);
}

// A create request with every block set, written in field order whatever the
// order it was read in.
TEST(CreateEntities, GoldenAwsEntity) {
  std::string in = ReadFile("awscreate.json");
  // Stops on an empty text, because the last check indexes into a pool and a taint that the file
  // has to supply.
  ASSERT_FALSE(in.empty());
  auto entity = ReadModel<V1TarvoAwsClusterEntity>(in);
  EXPECT_FALSE(entity.Validate()) << entity.Validate().Text();
  // The writer ends without a newline and the golden file ends with one, hence the addition. The
  // match is byte for byte, so key order and the choice between null and a left-out key are both
  // held fixed.
  EXPECT_EQ(WriteModel(entity) + "\n", ReadFile("awscreate.golden.json"));
  EXPECT_EQ(entity.spec->machinepoolconfig[0]->poolConfig->taints[0]->effect, "NoSchedule");
}

// Each row is the value of "spec" alone, and its shape leaves out the entity's own pair of
// parentheses. In the pool row the {} lacks its configuration and gives (cloudConfig); the third
// pool, whose configuration is present but empty, would fail differently and does not show.
TEST(CreateEntities, SpecificationFailures) {
  // An empty text satisfies the required account, so rows that start with this fragment show only
  // the failures of the other keys. It ends in a comma, so another key must follow it.
  const std::string account = R"("cloudAccountUid":"",)";
  struct Case {
    std::string spec;
    std::string shape;
  } cases[] = {
      {"{}", "(spec.cloudAccountUid spec.cloudConfig)"},
      {R"({"cloudAccountUid":null,"cloudConfig":null})", "(spec.cloudAccountUid spec.cloudConfig)"},
      {"{" + account + R"("cloudConfig":{"region":"r"}})", ""},
      // The cloud configuration's own failures keep their names.
      {"{" + account + R"("cloudConfig":{}})", "((region))"},
      // The cluster type's single failure takes the key with "spec." in front.
      {"{" + account + R"("cloudConfig":{"region":"r"},"clusterType":"solvanManage"})", "(spec.clusterType)"},
      {"{" + account + R"("cloudConfig":{"region":"r"},"clusterType":""})", ""},
      // Pools: a null one is skipped, the first failing one alone reported.
      {"{" + account + R"("cloudConfig":{"region":"r"},"machinepoolconfig":[null,{},{"cloudConfig":{}}]})",
       "((cloudConfig))"},
      {"{" + account + R"("cloudConfig":{"region":"r"},"policies":{"backupPolicy":{"namespaces":["a","a"]}}})",
       "(((namespaces)))"},
      {"{" + account + R"("cloudConfig":{"region":"r"},"profiles":[{"packValues":[{}]}]})", "(((name)))"},
  };
  for (const auto& c : cases) {
    // A failing specification is wrapped once more by the entity: "((region))" is expected as
    // "(((region)))". A passing body gives no group at all, so an empty shape must stay empty and
    // not become "()".
    EXPECT_EQ(Shape<V1TarvoAwsClusterEntity>(R"({"spec":)" + c.spec + "}"), c.shape.empty() ? "" : "(" + c.shape + ")")
        << c.spec;
  }
  // Shapes show names only, so the message text is checked apart. The first entry is the
  // specification's group, and the entry inside it is the cluster type's failure.
  openapi::Failure f = ReadModel<V1TarvoAwsClusterEntity>(
                           R"({"spec":{"cloudAccountUid":"","cloudConfig":{"region":"r"},"clusterType":"x"}})")
                           .Validate();
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Entries()[0].Entries()[0].Message(), "spec.clusterType in body should be one of [SolvanManage SolvanAttach]");
  // Without a specification nothing is required.
  EXPECT_EQ(Shape<V1TarvoAwsClusterEntity>("{}"), "");
  // An unset specification is left out, not written as null.
  EXPECT_EQ(WriteModel(ReadModel<V1TarvoAwsClusterEntity>("{}")), "{}");
}

TEST(CreateEntities, WrittenForms) {
  EXPECT_EQ(WriteModel(V1TarvoAwsClusterEntitySpec{}),
            R"({"cloudAccountUid":null,"cloudConfig":null,"machinepoolconfig":null,"profiles":null})");
  V1TarvoAwsClusterEntitySpec spec;
  // Marks the list as present without adding an item, which turns its written form from null into
  // []. The untouched profiles list stays null beside it.
  spec.machinepoolconfig.SetPresent();
  spec.clusterType = "SolvanManage";
  EXPECT_EQ(WriteModel(spec),
            R"({"cloudAccountUid":null,"cloudConfig":null,"clusterType":"SolvanManage","machinepoolconfig":[],)"
            R"("profiles":null})");
}

TEST(CreateEntities, OtherMembers) {
  // The custom member's metadata has no rule; its specification has no
  // policies and checks its cloud type like the AWS one.
  EXPECT_EQ(Shape<V1TarvoCustomClusterEntity>(R"({"metadata":{"name":"","labels":{"":""}}})"), "");
  // The configuration's failure sits between the two "spec." names as a group of its own, without
  // the prefix. The empty policies block adds nothing.
  EXPECT_EQ(Shape<V1TarvoCustomClusterEntity>(R"({"spec":{"cloudConfig":{},"clusterType":"x","policies":{}}})"),
            "((spec.cloudAccountUid (values) spec.clusterType))");
  EXPECT_EQ(WriteModel(V1TarvoCustomClusterEntitySpec{}),
            R"({"cloudAccountUid":null,"cloudConfig":null,"machinepoolconfig":null,"profiles":null})");
  // The other members have no cluster type: the key is not read.
  auto azure = ReadModel<V1TarvoAzureClusterEntitySpec>(R"({"clusterType":"x","cloudAccountUid":"a"})");
  EXPECT_EQ(WriteModel(azure), R"({"cloudAccountUid":"a","cloudConfig":null,"machinepoolconfig":null,"profiles":null})");
  // Validating the specification directly gives one pair of parentheses, as no entity wraps it.
  EXPECT_EQ(FailureShape(azure.Validate()), "(spec.cloudConfig)");
  EXPECT_EQ(Shape<V1TarvoGcpClusterEntity>(R"({"spec":{"cloudAccountUid":"","cloudConfig":{}}})"),
            "(((project region)))");
}

// The shapes here are complete, with nothing added in the loop. "Read-only" fails because the
// match is case-sensitive, while the malformed proxy address in the same row adds no failure.
TEST(ImportEntities, OnlyTheImportModeIsChecked) {
  struct Case {
    std::string body;
    std::string shape;
  } cases[] = {
      {"{}", ""},
      {R"({"spec":{}})", ""},
      {R"({"metadata":{"name":"x","labels":{"a":"b"}},"spec":{"clusterConfig":{"importMode":"read-only"}}})", ""},
      {R"({"spec":{"clusterConfig":{"importMode":""}}})", ""},
      {R"({"spec":{"clusterConfig":{"importMode":"Read-only","proxy":{"httpProxy":"not an address"}}}})",
       "(((importMode)))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shape<V1TarvoAwsClusterImportEntity>(c.body), c.shape) << c.body;
    EXPECT_EQ(Shape<V1TarvoVsphereClusterImportEntity>(c.body), c.shape) << c.body;
    EXPECT_EQ(Shape<V1TarvoGenericClusterImportEntity>(c.body), c.shape) << c.body;
  }
  // Repeated host uids pass, so this list has no uniqueness rule.
  EXPECT_EQ(Shape<V1TarvoGenericClusterImportEntity>(R"({"spec":{"edgeConfig":{"edgeHostUids":["a","a"]}}})"), "");
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterRefs>("{}")), R"({"clusters":null})");
  EXPECT_EQ(WriteModel(V1ClusterMetaAttributeEntity{}), "{}");
}

// Rate bodies have no "spec" level, so their shapes are one pair shallower than those of the
// create entities. Two null pools pass, which shows that equal items are allowed, and of two
// failing pools only the first is reported.
TEST(RateEntities, NothingRequiredListsItemByItem) {
  struct Case {
    std::string body;
    std::string shape;
  } cases[] = {
      {"{}", ""},
      {R"({"machinepoolconfig":[null,null]})", ""},
      {R"({"cloudConfig":{}})", "((region))"},
      {R"({"machinepoolconfig":[{"cloudConfig":{}},{}]})", "(((instanceType)))"},
      {R"({"cloudConfig":{},"machinepoolconfig":[{}]})", "((region) (cloudConfig))"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shape<V1TarvoAwsClusterRateEntity>(c.body), c.shape) << c.body;
  // The generic member accepts an empty configuration and empty, equal pools, unlike the AWS one
  // above.
  EXPECT_EQ(Shape<V1TarvoGenericClusterRateEntity>(R"({"cloudConfig":{},"machinepoolconfig":[{},{}]})"), "");
  EXPECT_EQ(Shape<V1TarvoMaasClusterRateEntity>(R"({"cloudConfig":{}})"), "((domain))");
}

TEST(ClusterRate, OnlyThePriceTablesCanFail) {
  EXPECT_EQ(Shape<V1TarvoClusterRate>(R"({"machinePools":[null,{},{"rate":null},{"rate":{}}],"rate":{}})"), "");
  // An empty price table fails as a missing map entry, and its key becomes part of the name.
  EXPECT_EQ(Shape<V1TarvoClusterRate>(R"({"resourceMetadata":{"instanceTypes":{"m5":{}}}})"),
            "((instanceTypes.m5))");
  // A node count of 0 is left out, so the reader of the output cannot tell it from an unset one.
  EXPECT_EQ(WriteModel(V1MachinePoolRate{.name = "p", .nodesCount = 0}), R"({"name":"p"})");
  EXPECT_EQ(WriteModel(V1TarvoClusterRate{}), R"({"machinePools":null})");
}

TEST(CreationBlocks, EndpointAndLocation) {
  EXPECT_EQ(Shape<V1ControlPlaneEndPoint>(R"({"type":"DDNS","ddnsSearchDomain":"x"})"), "");
  EXPECT_EQ(Shape<V1ControlPlaneEndPoint>(R"({"type":"IP"})"), "(type)");
  EXPECT_EQ(Shape<V1ControlPlaneEndPoint>(R"({"type":"vip"})"), "(type)");
  // A latitude of 123 is beyond the 90 degrees of a real one and still passes: no range is checked
  // on this path.
  EXPECT_EQ(Shape<V1TarvoClusterLocationInputEntity>(R"({"location":{"geoLoc":{"latitude":123}}})"), "");
}

}  // namespace
// This test and the next stand outside the unnamed namespace, so their suite and test names must
// stay unique within nerith::models across the whole test binary.
TEST(CreateEntities, EksMemberHasFargateProfiles) {
  EXPECT_EQ(WriteModel(V1TarvoEksClusterEntitySpec{}),
            R"({"cloudAccountUid":null,"cloudConfig":null,"fargateProfiles":null,"machinepoolconfig":null,"profiles":null})");
  // A failing Fargate profile stands between the cluster configuration and
  // the pools; only the first failing one is reported.
  EXPECT_EQ(Shape<V1TarvoEksClusterEntity>(R"({"spec":{"cloudAccountUid":"","cloudConfig":{"region":"r"},)"
                                           R"("fargateProfiles":[null,{},{}],"machinepoolconfig":[{"cloudConfig":{"capacityType":"Spot"}}]}})"),
            "(((name) ((capacityType))))");
  EXPECT_EQ(Shape<V1TarvoEksClusterEntity>(R"({"spec":{"cloudConfig":{}}})"), "((spec.cloudAccountUid (region)))");
  // An empty pool passes here, whereas the AWS rate entity reports its missing cloudConfig.
  EXPECT_EQ(Shape<V1TarvoEksClusterRateEntity>(R"({"cloudConfig":{},"machinepoolconfig":[{}]})"), "((region))");
}

TEST(CreateEntities, VsphereMemberNeedsNoCloudAccount) {
  EXPECT_EQ(WriteModel(V1TarvoVsphereClusterEntitySpec{}), R"({"cloudConfig":null,"machinepoolconfig":null,"profiles":null})");
  EXPECT_EQ(Shape<V1TarvoVsphereClusterEntity>(R"({"spec":{}})"), "((spec.cloudConfig))");
  EXPECT_EQ(Shape<V1TarvoVsphereClusterEntity>(R"({"spec":{"cloudConfig":{"placement":{}},"edgeHostUid":"h"}})"), "");
  // The rate entity does require a placement inside the configuration, and the pair around it is
  // the configuration's own group.
  EXPECT_EQ(Shape<V1TarvoVsphereClusterRateEntity>(R"({"cloudConfig":{}})"), "((placement))");
}

}  // namespace nerith::models
