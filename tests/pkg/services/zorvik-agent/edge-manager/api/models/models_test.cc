/*
 * Exercises the cluster configuration models in three directions: JSON read into records, records
 * validated, and records written back as JSON. Validation yields a Failure that nests like the
 * records do, and the tests compare its shape as a short string instead of its full text. Init has
 * to succeed before any of this, so the fixture runs it once for the suite.
 */
#include <gtest/gtest.h>

#include "pkg/services/zorvik-agent/edge-manager/api/models/models.h"
#include "platform/openapi/model.h"
#include "tests/support/model_support.h"

namespace nerith::edgemanager::models {
namespace {

using openapi::Failure;

class EdgeManagerModels : public ::testing::Test {
 protected:
  // Init returns something that is true on failure; a failure here is fatal to the suite's setup.
  static void SetUpTestSuite() { ASSERT_FALSE(Init()); }
};

TEST_F(EdgeManagerModels, Validation) {
  // got is computed while the table is built, so each validation has run before the first
  // comparison.
  struct Case {
    std::string name;
    Failure got;
    std::string want;  // failure shape; "" = valid
  };
  // In a shape, a pair of parentheses is one composite and the names inside are failing fields.
  // "((effect))" is a pool holding a taint whose effect is wrong. A list stops at its first bad
  // element, while separate fields add up, as host and strategy do. The condition deep inside
  // passes eight records: configuration, spec, cloud config, its spec, pool, host, node info and
  // condition. For a required list, [] counts as present but null does not.
  const Case cases[] = {
      {"empty configuration", testsupport::ReadModel<V1ClusterConfiguration>("{}").Validate(), ""},
      {"spec without cluster and pools", testsupport::ReadModel<V1EdgeNativeCloudConfigSpec>("{}").Validate(),
       "(clusterConfig machinePoolConfig)"},
      {"empty pool list passes required", testsupport::ReadModel<V1EdgeNativeCloudConfigSpec>(R"({"clusterConfig":{},"machinePoolConfig":[]})").Validate(), ""},
      {"null pool list fails required", testsupport::ReadModel<V1EdgeNativeCloudConfigSpec>(R"({"clusterConfig":{},"machinePoolConfig":null})").Validate(),
       "(machinePoolConfig)"},
      {"pool without hosts", testsupport::ReadModel<V1EdgeNativeMachinePoolConfig>("{}").Validate(), "(hosts)"},
      {"pool with hosts only", testsupport::ReadModel<V1EdgeNativeMachinePoolConfig>(R"({"hosts":[{}]})").Validate(), ""},
      {"secondary priority", testsupport::ReadModel<V1EdgeNativeHost>(R"({"twoNodeCandidatePriority":"secondary"})").Validate(), ""},
      {"capitalised priority", testsupport::ReadModel<V1EdgeNativeHost>(R"({"twoNodeCandidatePriority":"Secondary"})").Validate(),
       "(twoNodeCandidatePriority)"},
      {"NoExecute", testsupport::ReadModel<V1Taint>(R"({"effect":"NoExecute"})").Validate(), ""},
      {"noexecute", testsupport::ReadModel<V1Taint>(R"({"effect":"noexecute"})").Validate(), "(effect)"},
      {"condition without status and type", testsupport::ReadModel<V1Condition>("{}").Validate(), "(status type)"},
      {"condition with empty status", testsupport::ReadModel<V1Condition>(R"({"status":"","type":"x"})").Validate(), ""},
      {"only the first failing taint", testsupport::ReadModel<V1EdgeNativeMachinePoolConfig>(
           R"({"hosts":[],"taints":[{"effect":"a"},{"effect":"b"}]})").Validate(), "((effect))"},
      {"failing host and strategy, host first", testsupport::ReadModel<V1EdgeNativeMachinePoolConfig>(
           R"({"hosts":[{"twoNodeCandidatePriority":"x"}],"updateStrategy":{"type":"x"}})").Validate(),
       "((twoNodeCandidatePriority) (type))"},
      {"condition deep inside", testsupport::ReadModel<V1ClusterConfiguration>(
           R"({"spec":{"cloudConfig":{"spec":{"clusterConfig":{},"machinePoolConfig":[{"hosts":[)"
           R"({"nodeInfo":{"conditions":[{"type":"Ready"}]}}]}]}}}})").Validate(),
       "((((((((status))))))))"},  // one composite per record on the way
      {"arm64", testsupport::ReadModel<V1MachinePoolProperties>(R"({"archType":"arm64"})").Validate(), ""},
      {"other arch", testsupport::ReadModel<V1MachinePoolProperties>(R"({"archType":"x86"})").Validate(), "(archType)"},
      {"empty arch in properties", testsupport::ReadModel<V1MachinePoolProperties>(R"({"archType":""})").Validate(), ""},
      {"empty arch type itself", ValidateV1ArchType(""), ""},  // checked below: a single failure
      {"Not Applicable", ValidateV1Registration("Not Applicable"), ""},
      {"In Progress is no configuration", ValidateV1Configuration("In Progress"), ""},
      {"unknown node role", ValidateV1NodeRole("unknown"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These two rows are picked out by name, so renaming one means changing this test too. Their
    // empty want does not mean valid: a validator called on a bare value gives a single failure
    // with no field name. An empty archType inside a record passes, but the same empty string
    // given to ValidateV1ArchType fails.
    if (c.name == "empty arch type itself" || c.name == "In Progress is no configuration") {
      ASSERT_TRUE(c.got);
      EXPECT_FALSE(c.got.IsComposite());
      EXPECT_EQ(c.got.Name(), "");
      continue;
    }
    EXPECT_EQ(testsupport::FailureShape(c.got), c.want) << c.got.Text();
  }
  // The first entry of the record's composite is the archType failure, which carries the permitted
  // values in this order.
  Failure arch = testsupport::ReadModel<V1MachinePoolProperties>(R"({"archType":"x86"})").Validate().Entries()[0];
  EXPECT_EQ(arch.Values(), (std::vector<std::string>{"arm64", "amd64"}));
}

TEST_F(EdgeManagerModels, Writing) {
  // Optional fields that are unset are left out, while others are written even when empty: as
  // null, as false, or as the year 1 for a time.
  EXPECT_EQ(testsupport::WriteModel(V1ClusterConfiguration{}), "{}");
  EXPECT_EQ(testsupport::WriteModel(V1EdgeNativeHost{}), R"({"IsCandidateCaption":null,"networkInfo":null})");
  EXPECT_EQ(testsupport::WriteModel(V1EdgeNativeOverlayNetworkConfiguration{}), R"({"enable":false})");
  EXPECT_EQ(testsupport::WriteModel(V1EdgeNativeCloudConfigSpec{}), R"({"clusterConfig":null,"machinePoolConfig":null})");
  EXPECT_EQ(testsupport::WriteModel(V1Condition{}),
            R"({"lastProbeTime":"0001-01-01T00:00:00.000Z","lastTransitionTime":"0001-01-01T00:00:00.000Z",)"
            R"("status":null,"type":null})");
  // Times are written with three decimals, so .123456789 becomes .123, and the +02:00 offset is
  // kept. The "<" is escaped, and key comes first whatever the input order.
  EXPECT_EQ(testsupport::WriteModel(testsupport::ReadModel<V1Taint>(R"({"timeAdded":"2024-05-06T07:08:09.123456789+02:00","key":"a<b"})")),
            R"({"key":"a\u003cb","timeAdded":"2024-05-06T07:08:09.123+02:00"})");
  // A space in place of the "T" and a missing zone are accepted; the time is then taken as UTC and
  // written with "Z".
  EXPECT_EQ(testsupport::WriteModel(testsupport::ReadModel<V1Taint>(R"({"timeAdded":"2024-05-06 07:08:09"})")),
            R"({"timeAdded":"2024-05-06T07:08:09.000Z"})");
}

TEST_F(EdgeManagerModels, Reading) {
  // The unknown member is ignored and the two NUL bytes after the JSON do no harm. They need the
  // explicit length, as a plain literal would end at the first.
  auto cfg = testsupport::ReadModel<V1ClusterConfiguration>(std::string(
      R"({"metadata":{"name":"c1","ID":"x","unknown":1},"spec":{"archiveUploadPath":"/p",)"
      R"("profileVariables":[{"name":"v","profileUid":"p1","value":"1"}]}})") + std::string("\0\0", 2));
  EXPECT_EQ(cfg.Metadata->Name, "c1");
  EXPECT_EQ(cfg.Metadata->ID, "x");
  EXPECT_EQ(cfg.Spec->ProfileVariables[0]->ProfileUID, "p1");
  // A failed read must leave the record as it was, so the copy taken here has to equal it after
  // the truncated JSON is refused.
  V1ClusterConfiguration keep = cfg;
  EXPECT_TRUE(cfg.UnmarshalBinary("{"));
  EXPECT_EQ(cfg, keep);
  V1Taint t;
  // A number is refused as a time, but an empty string is accepted and gives Unix second 0, unlike
  // the unset times of V1Condition above, which are written as year 1.
  EXPECT_TRUE(t.UnmarshalBinary(R"({"timeAdded":5})"));
  EXPECT_FALSE(t.UnmarshalBinary(R"({"timeAdded":""})"));
  EXPECT_EQ(t.TimeAdded.UnixSeconds(), 0);
}

}  // namespace
}  // namespace nerith::edgemanager::models
