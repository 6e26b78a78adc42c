// A profile export's cluster record decodes and re-encodes byte for byte.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ostapi/models/models.h"

namespace nerith::models {
namespace {

// Reads in binary mode, so the byte comparisons below see the file without newline translation. A
// file that can't be opened gives an empty string and no error, which is why the golden text is
// checked for emptiness before it is used.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(NERITH_SOURCE_DIR) + "/tests/ostapi/models/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ClusterRecord, ExportDecodesAndReencodesToGolden) {
  V1TarvoCluster c;
  Error e = c.UnmarshalBinary(ReadFile("xqc.json"));
  ASSERT_FALSE(e) << e.Message();
  std::string golden = ReadFile("xqc.golden.json");
  // Stops on a missing golden file, which would otherwise show up as a long mismatch against an
  // empty text.
  ASSERT_FALSE(golden.empty());
  auto out = c.MarshalBinary();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, golden);
  EXPECT_FALSE(c.Validate()) << c.Validate().Text();

  // The written form reads back and writes the same bytes (times now hold
  // milliseconds only, so the records differ below that).
  V1TarvoCluster again;
  ASSERT_FALSE(again.UnmarshalBinary(golden));
  EXPECT_NE(again, c);
  EXPECT_EQ(*again.MarshalBinary(), golden);
  // The equal copy shows that the inequality above comes from the records' content and not from an
  // operator== that can't hold.
  V1TarvoCluster copy = again;
  EXPECT_EQ(copy, again);
}

TEST(ClusterRecord, KeysTheReadersUse) {
  V1TarvoCluster c;
  ASSERT_FALSE(c.UnmarshalBinary(ReadFile("xqc.json")));
  EXPECT_EQ(c.metadata->name, "edge-site-7");
  EXPECT_EQ(c.metadata->labels.at("Env"), "prod");
  EXPECT_EQ(c.spec->cloudConfigRef->apiVersion, "v1");
  const auto& templates = c.spec->clusterProfileTemplates;
  // The size assertions end the test before the indexing below could run past the end of a list.
  ASSERT_EQ(templates.size(), 3u);
  const auto& packs = templates[0]->packs;
  ASSERT_EQ(packs.size(), 6u);
  // The null entry counts towards the six and keeps its position.
  EXPECT_FALSE(packs[5]) << "a null pack stays absent";
  EXPECT_EQ(*packs[1]->layer, "k8s");
  EXPECT_EQ(packs[0]->annotations.at("imageHostEndpoint"), "registry.local:5000");
  // A list given as [] is told apart from an absent one: it is present and empty at once.
  EXPECT_TRUE(templates[2]->packs.IsPresent());
  EXPECT_TRUE(templates[2]->packs.empty());
  EXPECT_EQ(c.spec->clusterConfig->machineHealthConfig->healthCheckMaxUnhealthy, "40%");
  EXPECT_TRUE(c.spec->clusterConfig->updateWorkerPoolsInParallel);
  EXPECT_EQ(c.status->xqcApply->xqcHash, "h-123");
  EXPECT_EQ(c.status->xqcApply->xqcInfraHash, "ih-456");
  EXPECT_EQ(*c.status->conditions[2]->type, "NodesReady") << "keys in other letter case";
}

TEST(ClusterRecord, StatusWithFailuresKeepsInnerNames) {
  V1TarvoCluster c;
  ASSERT_FALSE(c.UnmarshalBinary(
      R"({"status":{"conditions":[{"status":"x"},{"status":"y"}],"fips":{"mode":"FULL"},"state":"Paused"},)"
      R"("spec":{"clusterType":"SolvanAttach","cloudConfigRef":{}}})"));
  openapi::Failure f = c.Validate();
  ASSERT_TRUE(f);
  // Entries come out as spec, then status, although the JSON gives status first.
  ASSERT_EQ(f.Entries().size(), 2u);                         // spec, status
  EXPECT_EQ(f.Entries()[0].Entries()[0].Name(), "clusterType");
  const auto& status = f.Entries()[1].Entries();
  // Both conditions lack a type, yet the list adds one entry because it stops at its first failing
  // element. The state "Paused" adds none.
  ASSERT_EQ(status.size(), 2u);                              // the first condition only, then fips
  EXPECT_EQ(status[0].Entries()[0].Name(), "type");
  EXPECT_EQ(status[1].Entries()[0].Name(), "mode");
}

}  // namespace
}  // namespace nerith::models
