// Application tier, profile and deployment records: what is written, what
// validation reports and where, and one large deployment read and written
// back byte for byte.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/support/model_support.h"
#include "tests/ostapi/models/golden_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using testsupport::ReadModel;
using testsupport::WriteModel;

// The rows compare exact text, so key order counts as much as content. A record is either built
// bare with {} or read from JSON first, which shows what an unset member turns into. Reading
// {"installOrder":0,"properties":[]} as a tier entity writes
// {"manifests":null,"name":null,"properties":[]}: the zero is dropped, the two unset keys come out
// as null, and the empty list stays a list. Null and [] are therefore different states that a
// change to the reader or writer must keep apart.
TEST(AppRecords, Writing) {
  struct Case {
    std::string name;
    // Computed while the table is built, so the reading and writing is finished before the loop
    // compares the first row.
    std::string got;
    std::string want;
  } cases[] = {
      {"tier entity: no installOrder 0, manifests null, properties []",
       WriteModel(ReadModel<V1AppTierEntity>(R"({"installOrder":0,"properties":[]})")),
       R"({"manifests":null,"name":null,"properties":[]})"},
      {"tier spec empty type left out", WriteModel(ReadModel<V1AppTierSpec>(R"({"type":""})")),
       R"({"manifests":null,"properties":null})"},
      {"profile spec without versions", WriteModel(V1AppProfileSpec{}), R"({"versions":null})"},
      {"profile status with empty inUseApps", WriteModel(ReadModel<V1AppProfileStatus>(R"({"inUseApps":[]})")),
       R"({"inUseApps":[]})"},
      {"meta entity without metadata", WriteModel(V1AppProfileMetaEntity{}), R"({"metadata":null})"},
      {"meta entity with empty metadata", WriteModel(ReadModel<V1AppProfileMetaEntity>(R"({"metadata":{}})")),
       R"({"metadata":{}})"},
      {"clone meta without name", WriteModel(V1AppProfileCloneMetaInputEntity{}), R"({"name":null})"},
      {"cluster ref empty type left out",
       WriteModel(ReadModel<V1AppDeploymentClusterRef>(R"({"deploymentClusterType":"","uid":"u"})")), R"({"uid":"u"})"},
      {"group target spec", WriteModel(V1AppDeploymentClusterGroupTargetSpec{}),
       R"({"clusterGroupUid":null,"clusterName":null})"},
      {"limits leave 0 out", WriteModel(ReadModel<V1AppDeploymentTargetClusterLimits>(R"({"cpu":0,"memoryMiB":512})")),
       R"({"memoryMiB":512})"},
      {"status without appTiers", WriteModel(V1AppDeploymentStatus{}), R"({"appTiers":null})"},
      {"profile entity", WriteModel(V1AppDeploymentProfileEntity{}), R"({"appProfileUid":null})"},
      {"profile versions", WriteModel(V1AppDeploymentProfileVersions{}),
       R"({"availableVersions":null,"latestVersions":null})"},
  };
  // EXPECT keeps the loop going after a mismatch, so one run shows the rows that broke, told apart
  // by their names.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A shape shows the nesting of a failure: one pair of parentheses for a record that collects
// failures, with the failing keys inside. The profile entity
// {"spec":{"template":{"appTiers":[{"type":"helm"}]}}} gives ((((name)))): entity, spec, template,
// tier, then the missing key. The list adds no pair of its own. Required keys are tested for
// presence and not for content, so "name":"" passes while "name":null fails like an absent key.
TEST(AppRecords, Validation) {
  struct Case {
    std::string name;
    // Held by value, because the record that was validated is a temporary and is gone before the
    // loop reads the failure.
    Failure got;
    // Empty when validation must pass. A single pair around a list key means the list itself was
    // refused: {"appTiers":[{"type":"x"},{"type":"x"}]} gives (appTiers), with no word on the bad
    // types, so the duplicate check ends validation before the tiers are visited. Two nulls count
    // as duplicates too, while a lone null is skipped. Equality covers nested content: a spec with
    // "properties":[] and one without the key are different tiers. Not every list has this check,
    // as latestVersions takes the same version twice.
    std::string shape;
  } cases[] = {
      // Tiers.
      {"tier entity type Helm", ReadModel<V1AppTierEntity>(R"({"name":"t","type":"Helm"})").Validate(), "(type)"},
      {"tier entity type helm", ReadModel<V1AppTierEntity>(R"({"name":"t","type":"helm"})").Validate(), ""},
      {"tier entity empty type", ReadModel<V1AppTierEntity>(R"({"name":"t","type":""})").Validate(), ""},
      {"tier entity without name", ReadModel<V1AppTierEntity>("{}").Validate(), "(name)"},
      {"tier entity name null", ReadModel<V1AppTierEntity>(R"({"name":null})").Validate(), "(name)"},
      {"tier entity name empty", ReadModel<V1AppTierEntity>(R"({"name":""})").Validate(), ""},
      {"tier entity name then type", ReadModel<V1AppTierEntity>(R"({"type":"chart"})").Validate(), "(name type)"},
      {"tier update without name", ReadModel<V1AppTierUpdateEntity>(R"({"manifests":[null,{"name":"m"}]})").Validate(),
       ""},
      {"tier update manifest without name",
       ReadModel<V1AppTierUpdateEntity>(R"({"manifests":[null,{"uid":"x"},{}]})").Validate(), "((name))"},
      {"tier patch without appTier", ReadModel<V1AppTierPatchEntity>(R"({"replaceWithAppTier":"x"})").Validate(), ""},
      {"tier patch appTier without name", ReadModel<V1AppTierPatchEntity>(R"({"appTier":{}})").Validate(), "((name))"},
      {"tier ref operator-instance", ReadModel<V1AppTierRef>(R"({"type":"operator-instance"})").Validate(), ""},
      {"tier ref operator", ReadModel<V1AppTierRef>(R"({"type":"operator"})").Validate(), "(type)"},
      {"tier property any type", ReadModel<V1AppTierProperty>(R"({"type":"Whatever"})").Validate(), ""},
      {"returned tier spec type", ReadModel<V1AppTier>(R"({"spec":{"type":"Container"}})").Validate(), "((type))"},
      // Profiles.
      {"two equal tier refs, neither validated",
       ReadModel<V1AppProfileTemplate>(R"({"appTiers":[{"type":"x"},{"type":"x"}]})").Validate(), "(appTiers)"},
      {"tier refs that differ in version",
       ReadModel<V1AppProfileTemplate>(R"({"appTiers":[{"name":"a","version":"1"},{"name":"a","version":"2"}]})")
           .Validate(),
       ""},
      {"two null tiers are duplicates", ReadModel<V1AppProfileTemplate>(R"({"appTiers":[null,null]})").Validate(),
       "(appTiers)"},
      {"one null tier is skipped", ReadModel<V1AppProfileTemplate>(R"({"appTiers":[null]})").Validate(), ""},
      {"tier ref type Manifest", ReadModel<V1AppProfileTemplate>(R"({"appTiers":[{"type":"Manifest"}]})").Validate(),
       "((type))"},
      {"absent and empty properties differ",
       ReadModel<V1AppProfileTiersSpec>(R"({"appTiers":[{"spec":{"properties":[]}},{"spec":{}}]})").Validate(), ""},
      {"tier list of a profile", ReadModel<V1AppProfileTiers>(R"({"spec":{"appTiers":[{"spec":{"type":"x"}}]}})")
                                     .Validate(),
       "((((type))))"},
      {"profile entity tier without name",
       ReadModel<V1AppProfileEntity>(R"({"spec":{"template":{"appTiers":[{"type":"helm"}]}}})").Validate(),
       "((((name))))"},
      {"profile entity without metadata and spec", ReadModel<V1AppProfileEntity>("{}").Validate(), ""},
      {"returned profile", ReadModel<V1AppProfile>(R"({"spec":{"template":{"appTiers":[{"type":"HELM"}]}}})").Validate(),
       "((((type))))"},
      {"meta entity without metadata", ReadModel<V1AppProfileMetaEntity>("{}").Validate(), "(metadata)"},
      {"meta entity metadata null", ReadModel<V1AppProfileMetaEntity>(R"({"metadata":null})").Validate(), "(metadata)"},
      {"meta entity empty metadata", ReadModel<V1AppProfileMetaEntity>(R"({"metadata":{}})").Validate(), ""},
      {"clone without metadata", ReadModel<V1AppProfileCloneEntity>("{}").Validate(), ""},
      {"clone metadata without name", ReadModel<V1AppProfileCloneEntity>(R"({"metadata":{"version":"1"}})").Validate(),
       "((name))"},
      // Deployments.
      {"cluster type Host", ReadModel<V1AppDeploymentClusterRef>(R"({"deploymentClusterType":"Host"})").Validate(),
       "(deploymentClusterType)"},
      {"cluster type virtual", ReadModel<V1AppDeploymentClusterRef>(R"({"deploymentClusterType":"virtual"})").Validate(),
       ""},
      {"deployment cluster type deep",
       ReadModel<V1AppDeployment>(R"({"spec":{"config":{"target":{"clusterRef":{"deploymentClusterType":"x"}}}}})")
           .Validate(),
       "(((((deploymentClusterType)))))"},
      {"group target both missing", ReadModel<V1AppDeploymentClusterGroupTargetSpec>("{}").Validate(),
       "(clusterGroupUid clusterName)"},
      {"group target empty texts",
       ReadModel<V1AppDeploymentClusterGroupTargetSpec>(R"({"clusterGroupUid":"","clusterName":""})").Validate(), ""},
      {"virtual cluster uid in four composites",
       ReadModel<V1AppDeploymentVirtualClusterEntity>(R"({"spec":{"config":{"targetSpec":{}}}})").Validate(),
       "((((clusterUid))))"},
      {"group profile without uid",
       ReadModel<V1AppDeploymentClusterGroupEntity>(R"({"spec":{"profile":{}}})").Validate(), "(((appProfileUid)))"},
      {"metadata of a request is not validated",
       ReadModel<V1AppDeploymentVirtualClusterEntity>(R"({"metadata":{"name":""}})").Validate(), ""},
      {"negative limits", ReadModel<V1AppDeploymentTargetClusterLimits>(R"({"cpu":-1,"storageGiB":-5})").Validate(), ""},
      {"status without appTiers", ReadModel<V1AppDeploymentStatus>("{}").Validate(), ""},
      {"status first failing tier, null skipped",
       ReadModel<V1AppDeploymentStatus>(R"({"appTiers":[null,{"condition":{}},{"condition":{"type":"t"}}]})").Validate(),
       "(((status type)))"},
      {"status lifecycle", ReadModel<V1AppDeploymentStatus>(R"({"lifecycleStatus":{"status":"paused"}})").Validate(),
       "((status))"},
      {"same version twice",
       ReadModel<V1AppDeploymentProfileVersions>(R"({"latestVersions":[{"uid":"u","version":"1"},{"uid":"u","version":"1"}]})")
           .Validate(),
       ""},
      {"deployment profile spec",
       ReadModel<V1AppDeploymentProfileSpec>(R"({"template":{"appTiers":[{},{}]}})").Validate(), "((appTiers))"},
  };
  // The shape keeps only key names and nesting, so a reworded message passes here. The full text
  // is printed along with a mismatch to show which rule spoke, and one text is pinned after the
  // loop.
  for (const auto& c : cases) EXPECT_EQ(testsupport::FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();

  // A required key reads as the usual failure of the body.
  EXPECT_EQ(V1AppDeploymentClusterGroupTargetSpec{}.Validate().Text(),
            "validation failure list:\nclusterGroupUid in body is required\nclusterName in body is required");
}

// These validators take a bare value and no record. Matching is exact in case, so "container"
// passes and "Container" fails. The sort keys carry their own names: profiles sort by
// "profileName", and plain "name" is refused for profiles and for deployments.
TEST(AppRecords, Enumerations) {
  struct Case {
    std::string name;
    Failure got;
    // Only whether a failure arises is compared here; its name and message are not.
    bool fails;
  } cases[] = {
      {"tier type container", ValidateV1AppTierType("container"), false},
      {"tier type Container", ValidateV1AppTierType("Container"), true},
      {"profile sort profileName", ValidateV1AppProfileSortFields("profileName"), false},
      {"profile sort ProfileName", ValidateV1AppProfileSortFields("ProfileName"), true},
      {"profile sort name", ValidateV1AppProfileSortFields("name"), true},
      {"deployment sort lastModifiedTimestamp", ValidateV1AppDeploymentSortFields("lastModifiedTimestamp"), false},
      {"deployment sort LastModifiedTimestamp", ValidateV1AppDeploymentSortFields("LastModifiedTimestamp"), true},
      {"deployment sort name", ValidateV1AppDeploymentSortFields("name"), true},
  };
  // A Failure is true when something is wrong. The cast turns it into a plain bool that can be
  // compared with the expected one.
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(c.got), c.fails) << c.name;
  // Lists held by no record are filled all the same.
  ASSERT_FALSE(Init());
  // Comparing vectors checks order as well as content, so "virtual" has to stay ahead of "host"
  // even though that is not alphabetical.
  EXPECT_EQ(V1AppDeploymentClusterRefSummaryValues(), (std::vector<std::string>{"virtual", "host"}));
  // Calling back() on an empty vector is undefined, so this line relies on the list having been
  // filled, and the assertion on Init() ends the test early if that reports an error. Only the
  // last value is pinned; values added before it go unnoticed.
  EXPECT_EQ(V1AppConfigInstallTypesValues().back(), "quick-start");
}

// A round trip proves that the bytes survive, but not which member holds them: two members swapped
// in both the reader and the writer would still give back the same text. The lookups after it tie
// single values to their members.
TEST(AppRecords, DeploymentReadsAndWritesBack) {
  ExpectGoldenRoundTrip<V1AppDeployment>("V1AppDeployment", "apps");
  // The same two arguments as in the round trip, so the lookups see the very text that was just
  // compared.
  V1AppDeployment d = ReadModel<V1AppDeployment>(Golden("V1AppDeployment", "apps"));
  // The chain follows pointers without checking them. A golden text that lacks spec, config,
  // target or clusterRef would crash the test here and not report a failed expectation, so these
  // parts must stay in it.
  EXPECT_EQ(d.spec->config->target->clusterRef->uid, "c-1");
  // The member has a trailing underscore because template is a C++ keyword; the JSON key is plain
  // "template". Index 1 needs at least two tiers in the golden text, and list items are pointers,
  // which is how a null item can be held.
  EXPECT_EQ(d.spec->profile->template_->appTiers[1]->type, "helm");
  // Reaches down through two lists, so the first tier of the status must keep at least one
  // manifest with a condition.
  EXPECT_EQ(d.status->appTiers[0]->manifests[0]->condition->message, "applied");
}

}  // namespace
}  // namespace nerith::models
