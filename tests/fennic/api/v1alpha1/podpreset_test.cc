// The pod-preset kinds: registration, documents, defaulting and validation.
#include <gtest/gtest.h>

#include "fennic/api/v1alpha1/groupversion_info.h"
#include "fennic/api/v1alpha1/podpreset_types.h"
#include "tests/support/kind_support.h"

namespace nerith::fennic::v1alpha1 {
namespace {

using testsupport::Compact;

// These tests check how the pod-preset kinds register, read and write JSON, fill defaults and
// validate, with the namespaced kind held against its cluster twin. Logged supports the last two
// by collecting controller log entries, whose order and number show which steps ran. It installs
// one shared sink, so a test creates it just before the calls it wants to count, and a newer
// Logged takes the entries from an older one. Preset builds the inputs whose metadata matters to
// validation.
struct Logged {
  std::vector<k8s::LogEntry> entries;
  Logged() {
    // The sink holds a pointer to this object, so the object must stay where it is while the sink
    // is installed.
    k8s::SetControllerLogSink([this](const k8s::LogEntry& e) { entries.push_back(e); });
  }
  // Clears the sink instead of bringing back an earlier one: after an inner Logged ends, an outer
  // one records nothing more.
  ~Logged() { k8s::SetControllerLogSink(nullptr); }
};

TEST(PodPresets, RegistrationAndDocuments) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  std::vector<std::string> got;
  for (const auto& gvk : s.KindsInOrder()) got.push_back(gvk.Kind);
  std::vector<std::string> want = {"ClusterPodPreset", "ClusterPodPresetList"};
  // The shared meta kinds are expected as one block between the cluster kinds and the pod kinds,
  // so the order of the insertions into `want` matters.
  want.insert(want.end(), k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end());
  want.push_back("PodPreset");
  want.push_back("PodPresetList");
  EXPECT_EQ(got, want);
  EXPECT_EQ(s.KindsInOrder().front().Group, kGroup);

  const std::string text = testsupport::KindGolden("fennic/api/v1alpha1", "podpreset.json");
  PodPreset p;
  testsupport::ExpectKindRoundTrip(p, text, "pod preset");
  // The twin has the same spec and the same form.
  ClusterPodPreset c;
  ASSERT_FALSE(c.ReadJson(*json::Parse(text)));
  EXPECT_EQ(Compact(c), Compact(p));
  ASSERT_TRUE(p.spec.nodeAffinity && p.spec.nodeAffinity->affinity);
  EXPECT_EQ(p.spec.volumes.at(1).source.count("emptyDir"), 1u);
  EXPECT_EQ(p.spec.env->at(1).valueFrom->secretKeyRef->name, "tok");

  // An absent env is written as null, whereas empty volumes and mounts are left out altogether.
  EXPECT_EQ(Compact(PodPreset{}), R"({"metadata":{"creationTimestamp":null},"spec":{"selector":{},"env":null}})");
  EXPECT_EQ(Compact(PodPresetList{}), R"({"metadata":{},"items":null})");
  EXPECT_EQ(Compact(Env{}), R"({"name":"","metadata":null})");
  EXPECT_EQ(Compact(Volume{}), R"({"name":"","metadata":null})");
  EXPECT_EQ(Compact(VolumeMount{}), R"({"name":"","mountPath":"","metadata":null})");
  // The node affinity writes none of its keys when absent; present and
  // empty it writes none either, and it reads back present from any key.
  NodeAffinity na;
  EXPECT_EQ(Compact(na), R"({"metadata":null})");
  ASSERT_FALSE(na.ReadJson(*json::Parse(R"({"preferredDuringSchedulingIgnoredDuringExecution":[]})")));
  EXPECT_TRUE(na.affinity);
  ASSERT_FALSE(na.ReadJson(*json::Parse(R"({"metadata":{"merge_strategy":"replace"}})")));
  // A new object is needed because `na` already holds an affinity from the previous read. Metadata
  // alone must not create one.
  NodeAffinity fresh;
  ASSERT_FALSE(fresh.ReadJson(*json::Parse(R"({"metadata":{"merge_strategy":"replace"}})")));
  EXPECT_FALSE(fresh.affinity);
}

PodPreset Preset(std::vector<std::optional<std::string>> volumes, std::vector<std::optional<std::string>> mounts) {
  PodPreset p;
  p.metadata.name = "p";
  for (auto& s : volumes) {
    Volume v;
    v.name = "v";
    // nullopt leaves the entry without metadata, while "" gives it metadata with an empty
    // strategy. The cases need both, although validation reports them with the same text.
    if (s) v.metadata = BaseMetadata{*s};
    p.spec.volumes.push_back(v);
  }
  for (auto& s : mounts) {
    VolumeMount m;
    m.name = "m";
    if (s) m.metadata = BaseMetadata{*s};
    p.spec.volumeMounts.push_back(m);
  }
  return p;
}

TEST(PodPresets, Validation) {
  using O = std::optional<std::string>;
  // The messages are compared in full, so these prefixes have to match them letter by letter.
  const char* vol = "volme metadata doesn't support strategy: ";
  const char* mnt = "volme mounts metadata doesn't support strategy: ";
  struct Case {
    const char* name;
    std::vector<O> volumes, mounts;
    std::string want;  // "" accepts
  } cases[] = {
      {"nothing to check", {}, {}, ""},
      {"all replace", {O("replace"), O("replace")}, {O("replace")}, ""},
      {"capital Replace", {O("Replace")}, {}, std::string(vol) + "Replace, supported: replace"},
      {"volumes first", {O("replace"), O("merge")}, {O("other")}, std::string(vol) + "merge, supported: replace"},
      {"empty strategy", {O("")}, {}, std::string(vol) + ", supported: replace"},
      {"volume without metadata", {std::nullopt}, {}, std::string(vol) + ", supported: replace"},
      {"mount differs", {O("replace")}, {O("merge")}, std::string(mnt) + "merge, supported: replace"},
      {"mount without metadata", {}, {std::nullopt}, std::string(mnt) + ", supported: replace"},
  };
  // Validation reports a single problem, volumes before mounts: with volumes {replace, merge} and
  // mount {other}, the message names merge alone. The strategy is case-sensitive, so "Replace" is
  // refused.
  for (const auto& c : cases) {
    PodPreset p = Preset(c.volumes, c.mounts);
    // Environment entries take no part, whatever their strategy.
    p.spec.env.emplace().push_back(Env{});
    p.spec.env->back().metadata = EnvVarMetadata{"x", ";", "anything"};
    // Copied after the environment entry is added, so the later comparison shows that validation
    // changes nothing in the object.
    const PodPreset before = p;
    // Created anew for each case, so the entries start empty and their indexes follow the calls
    // below.
    Logged log;
    // Both calls finish, in the order written, before the loop body first runs; that puts create
    // at entry 0 and update at entry 1. An update without an old object is accepted as input.
    for (const Error& e : {p.ValidateCreate(), p.ValidateUpdate(nullptr)}) {
      EXPECT_EQ(e ? e.Message() : "", c.want) << c.name;
    }
    EXPECT_FALSE(p.ValidateDelete()) << c.name;
    EXPECT_EQ(p, before) << c.name;
    // Fatal, because the lines below index the entries. The three are create, update and delete;
    // the cluster object's calls come after this count.
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0].logger, "podpreset-resource");
    EXPECT_EQ(log.entries[1].message, "validate update");
    EXPECT_EQ(log.entries[2].message, "validate delete");

    ClusterPodPreset cp;
    cp.spec.volumes = p.spec.volumes;
    cp.spec.volumeMounts = p.spec.volumeMounts;
    // The cluster kind accepts the same volumes and mounts that the namespaced kind may have just
    // refused.
    EXPECT_FALSE(cp.ValidateCreate()) << c.name;
    // The old object passed here is a PodPreset, not a ClusterPodPreset, and the update is still
    // accepted.
    EXPECT_FALSE(cp.ValidateUpdate(&p)) << c.name;
    EXPECT_FALSE(cp.ValidateDelete()) << c.name;
  }
}

TEST(PodPresets, DefaultingGivesMissingEnvMetadata) {
  PodPreset p;
  p.metadata.name = "p";
  auto& env = p.spec.env.emplace();
  env.resize(3);
  // Only the middle entry has metadata of its own, which defaulting must keep while filling its
  // neighbours.
  env[1].metadata = EnvVarMetadata{"multi", ",", "merge"};
  Logged log;
  p.Default();
  const EnvVarMetadata def{"single", "", "replace"};
  EXPECT_EQ(env[0].metadata, def);
  EXPECT_EQ(env[1].metadata, (EnvVarMetadata{"multi", ",", "merge"}));
  EXPECT_EQ(env[2].metadata, def);
  // One "default" entry plus one "seeing metadata" entry for each of the three environment
  // entries.
  ASSERT_EQ(log.entries.size(), 4u);
  EXPECT_EQ(log.entries[0].message, "default");
  EXPECT_EQ(log.entries[1].message, "seeing metadata");
  // The value is null although env[0] has metadata by now, so the entry is logged before the
  // default is filled in.
  EXPECT_EQ(log.entries[1].values.at(0), (std::pair<std::string, std::string>{"metadata", "null"}));
  EXPECT_EQ(log.entries[2].values.at(0).second, R"({"type":"multi","separator":",","merge_strategy":"merge"})");

  // Without environment entries defaulting only logs; volumes are never
  // defaulted.
  PodPreset bare = Preset({std::nullopt}, {});
  PodPreset before = bare;
  // Takes over the sink while `log` is still alive, so its count covers the second call alone.
  Logged log2;
  bare.Default();
  EXPECT_EQ(bare, before);
  EXPECT_EQ(log2.entries.size(), 1u);
}

TEST(PodPresets, ClusterDefaultingLogsNamesNeverValues) {
  ClusterPodPreset c;
  c.metadata.name = "cp";
  auto& env = c.spec.env.emplace();
  env.resize(2);
  env[0].name = "DB_PASSWORD";
  env[0].value = "s3cr3t";
  env[1].name = "API_TOKEN";
  env[1].value = "tok-123";
  Logged log;
  c.Default();
  EXPECT_EQ(env[0].metadata, (EnvVarMetadata{"single", "", "replace"}));
  // One summary entry plus one for each of the two environment entries.
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0].logger, "clusterpodpreset-resource");
  EXPECT_EQ(log.entries[0].message, "seeing clusterPodPreset");
  // The summary carries the entries' names as a JSON array and their number as text, but none of
  // their values.
  EXPECT_EQ(log.entries[0].values, (std::vector<std::pair<std::string, std::string>>{
                                       {"name", "cp"}, {"env", R"(["DB_PASSWORD","API_TOKEN"])"}, {"count", "2"}}));
  for (const auto& e : log.entries) {
    EXPECT_EQ(e.logger, "clusterpodpreset-resource");
    // Looks through the values of every entry, since the entries logged for single variables could
    // leak a secret as well as the summary.
    for (const auto& [k, v] : e.values) {
      EXPECT_EQ(v.find("s3cr3t"), std::string::npos);
      EXPECT_EQ(v.find("tok-123"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nerith::fennic::v1alpha1
