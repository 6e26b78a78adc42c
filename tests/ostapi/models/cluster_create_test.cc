// Creating, importing and pricing clusters: the create entities with their
// inline specifications ("spec." names), what an empty specification writes,
// the import entities' one rule, the rate entities, and the small creation
// blocks.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::WriteModel;

template <typename T>
std::string Shape(const std::string& json) {
  return FailureShape(ReadModel<T>(json).Validate());
}

TEST(CreateEntities, SpecificationFailures) {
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
    EXPECT_EQ(Shape<V1TarvoAwsClusterEntity>(R"({"spec":)" + c.spec + "}"), c.shape.empty() ? "" : "(" + c.shape + ")")
        << c.spec;
  }
  openapi::Failure f = ReadModel<V1TarvoAwsClusterEntity>(
                           R"({"spec":{"cloudAccountUid":"","cloudConfig":{"region":"r"},"clusterType":"x"}})")
                           .Validate();
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Entries()[0].Entries()[0].Message(), "spec.clusterType in body should be one of [SolvanManage SolvanAttach]");
  // Without a specification nothing is required.
  EXPECT_EQ(Shape<V1TarvoAwsClusterEntity>("{}"), "");
  EXPECT_EQ(WriteModel(ReadModel<V1TarvoAwsClusterEntity>("{}")), "{}");
}

TEST(CreateEntities, WrittenForms) {
  EXPECT_EQ(WriteModel(V1TarvoAwsClusterEntitySpec{}),
            R"({"cloudAccountUid":null,"cloudConfig":null,"machinepoolconfig":null,"profiles":null})");
  V1TarvoAwsClusterEntitySpec spec;
  spec.machinepoolconfig.SetPresent();
  spec.clusterType = "SolvanManage";
  EXPECT_EQ(WriteModel(spec),
            R"({"cloudAccountUid":null,"cloudConfig":null,"clusterType":"SolvanManage","machinepoolconfig":[],)"
            R"("profiles":null})");
}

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
  EXPECT_EQ(Shape<V1TarvoGenericClusterImportEntity>(R"({"spec":{"edgeConfig":{"edgeHostUids":["a","a"]}}})"), "");
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterRefs>("{}")), R"({"clusters":null})");
  EXPECT_EQ(WriteModel(V1ClusterMetaAttributeEntity{}), "{}");
}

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
}

TEST(CreationBlocks, EndpointAndLocation) {
  EXPECT_EQ(Shape<V1ControlPlaneEndPoint>(R"({"type":"DDNS","ddnsSearchDomain":"x"})"), "");
  EXPECT_EQ(Shape<V1ControlPlaneEndPoint>(R"({"type":"IP"})"), "(type)");
  EXPECT_EQ(Shape<V1ControlPlaneEndPoint>(R"({"type":"vip"})"), "(type)");
  EXPECT_EQ(Shape<V1TarvoClusterLocationInputEntity>(R"({"location":{"geoLoc":{"latitude":123}}})"), "");
}

}  // namespace
}  // namespace nerith::models
