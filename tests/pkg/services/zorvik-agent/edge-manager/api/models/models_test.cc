#include <gtest/gtest.h>

#include "pkg/services/zorvik-agent/edge-manager/api/models/models.h"
#include "platform/openapi/model.h"

namespace nerith::edgemanager::models {
namespace {

using openapi::Failure;

template <typename T>
T Read(std::string_view text) {
  T v;
  Error e = v.UnmarshalBinary(text);
  EXPECT_FALSE(e) << text << ": " << e.Message();
  return v;
}

template <typename T>
std::string Write(const T& v) {
  auto r = v.MarshalBinary();
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : std::string();
}

// The names of a failure tree, composites as "(...)".
std::string Shape(const Failure& f) {
  if (!f) return "";
  if (!f.IsComposite()) return f.Name();
  std::string out = "(";
  for (std::size_t i = 0; i < f.Entries().size(); ++i) {
    if (i) out += " ";
    out += Shape(f.Entries()[i]);
  }
  return out + ")";
}

class EdgeManagerModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_FALSE(Init()); }
};

TEST_F(EdgeManagerModels, Validation) {
  struct Case {
    std::string name;
    Failure got;
    std::string want;  // failure shape; "" = valid
  };
  const Case cases[] = {
      {"empty configuration", Read<V1ClusterConfiguration>("{}").Validate(), ""},
      {"spec without cluster and pools", Read<V1EdgeNativeCloudConfigSpec>("{}").Validate(),
       "(clusterConfig machinePoolConfig)"},
      {"empty pool list passes required", Read<V1EdgeNativeCloudConfigSpec>(R"({"clusterConfig":{},"machinePoolConfig":[]})").Validate(), ""},
      {"null pool list fails required", Read<V1EdgeNativeCloudConfigSpec>(R"({"clusterConfig":{},"machinePoolConfig":null})").Validate(),
       "(machinePoolConfig)"},
      {"pool without hosts", Read<V1EdgeNativeMachinePoolConfig>("{}").Validate(), "(hosts)"},
      {"pool with hosts only", Read<V1EdgeNativeMachinePoolConfig>(R"({"hosts":[{}]})").Validate(), ""},
      {"secondary priority", Read<V1EdgeNativeHost>(R"({"twoNodeCandidatePriority":"secondary"})").Validate(), ""},
      {"capitalised priority", Read<V1EdgeNativeHost>(R"({"twoNodeCandidatePriority":"Secondary"})").Validate(),
       "(twoNodeCandidatePriority)"},
      {"NoExecute", Read<V1Taint>(R"({"effect":"NoExecute"})").Validate(), ""},
      {"noexecute", Read<V1Taint>(R"({"effect":"noexecute"})").Validate(), "(effect)"},
      {"condition without status and type", Read<V1Condition>("{}").Validate(), "(status type)"},
      {"condition with empty status", Read<V1Condition>(R"({"status":"","type":"x"})").Validate(), ""},
      {"only the first failing taint", Read<V1EdgeNativeMachinePoolConfig>(
           R"({"hosts":[],"taints":[{"effect":"a"},{"effect":"b"}]})").Validate(), "((effect))"},
      {"failing host and strategy, host first", Read<V1EdgeNativeMachinePoolConfig>(
           R"({"hosts":[{"twoNodeCandidatePriority":"x"}],"updateStrategy":{"type":"x"}})").Validate(),
       "((twoNodeCandidatePriority) (type))"},
      {"condition deep inside", Read<V1ClusterConfiguration>(
           R"({"spec":{"cloudConfig":{"spec":{"clusterConfig":{},"machinePoolConfig":[{"hosts":[)"
           R"({"nodeInfo":{"conditions":[{"type":"Ready"}]}}]}]}}}})").Validate(),
       "((((((((status))))))))"},  // one composite per record on the way
      {"arm64", Read<V1MachinePoolProperties>(R"({"archType":"arm64"})").Validate(), ""},
      {"other arch", Read<V1MachinePoolProperties>(R"({"archType":"x86"})").Validate(), "(archType)"},
      {"empty arch in properties", Read<V1MachinePoolProperties>(R"({"archType":""})").Validate(), ""},
      {"empty arch type itself", ValidateV1ArchType(""), ""},  // checked below: a single failure
      {"Not Applicable", ValidateV1Registration("Not Applicable"), ""},
      {"In Progress is no configuration", ValidateV1Configuration("In Progress"), ""},
      {"unknown node role", ValidateV1NodeRole("unknown"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "empty arch type itself" || c.name == "In Progress is no configuration") {
      ASSERT_TRUE(c.got);
      EXPECT_FALSE(c.got.IsComposite());
      EXPECT_EQ(c.got.Name(), "");
      continue;
    }
    EXPECT_EQ(Shape(c.got), c.want) << c.got.Text();
  }
  Failure arch = Read<V1MachinePoolProperties>(R"({"archType":"x86"})").Validate().Entries()[0];
  EXPECT_EQ(arch.Values(), (std::vector<std::string>{"arm64", "amd64"}));
}

TEST_F(EdgeManagerModels, Writing) {
  EXPECT_EQ(Write(V1ClusterConfiguration{}), "{}");
  EXPECT_EQ(Write(V1EdgeNativeHost{}), R"({"IsCandidateCaption":null,"networkInfo":null})");
  EXPECT_EQ(Write(V1EdgeNativeOverlayNetworkConfiguration{}), R"({"enable":false})");
  EXPECT_EQ(Write(V1EdgeNativeCloudConfigSpec{}), R"({"clusterConfig":null,"machinePoolConfig":null})");
  EXPECT_EQ(Write(V1Condition{}),
            R"({"lastProbeTime":"0001-01-01T00:00:00.000Z","lastTransitionTime":"0001-01-01T00:00:00.000Z",)"
            R"("status":null,"type":null})");
  EXPECT_EQ(Write(Read<V1Taint>(R"({"timeAdded":"2024-05-06T07:08:09.123456789+02:00","key":"a<b"})")),
            R"({"key":"a\u003cb","timeAdded":"2024-05-06T07:08:09.123+02:00"})");
  EXPECT_EQ(Write(Read<V1Taint>(R"({"timeAdded":"2024-05-06 07:08:09"})")),
            R"({"timeAdded":"2024-05-06T07:08:09.000Z"})");
}

TEST_F(EdgeManagerModels, Reading) {
  auto cfg = Read<V1ClusterConfiguration>(std::string(
      R"({"metadata":{"name":"c1","ID":"x","unknown":1},"spec":{"archiveUploadPath":"/p",)"
      R"("profileVariables":[{"name":"v","profileUid":"p1","value":"1"}]}})") + std::string("\0\0", 2));
  EXPECT_EQ(cfg.Metadata->Name, "c1");
  EXPECT_EQ(cfg.Metadata->ID, "x");
  EXPECT_EQ(cfg.Spec->ProfileVariables[0]->ProfileUID, "p1");
  V1ClusterConfiguration keep = cfg;
  EXPECT_TRUE(cfg.UnmarshalBinary("{"));
  EXPECT_EQ(cfg, keep);
  V1Taint t;
  EXPECT_TRUE(t.UnmarshalBinary(R"({"timeAdded":5})"));
  EXPECT_FALSE(t.UnmarshalBinary(R"({"timeAdded":""})"));
  EXPECT_EQ(t.TimeAdded.UnixSeconds(), 0);
}

}  // namespace
}  // namespace nerith::edgemanager::models
