// Cluster records whose rules or written forms are irregular: required and
// unique lists of RBAC objects and namespaces, map entries that are required,
// optional scalars that are checked when present, inline failures that keep
// their inner names, and what the records write when unset.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using testsupport::FailureShape;
using testsupport::Shape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// Lists that must be unique are compared by content before their items are validated, and a
// duplicate ends the field. With subjects a, a and a third of type "x", only (subjects) is
// reported and the bad type stays hidden. Null items are skipped by item validation but still
// count as equal to each other, so [null] passes and [null,null] fails. Text comparison is
// case-sensitive: "a" and "A" are distinct.
TEST(ClusterRecords, ValidationTable) {
  // Each row names a different model type, and a template argument cannot be chosen at run time.
  // The rows therefore hold finished results, and all the reads and validations run while the
  // table is being built, before the loop starts.
  struct Case {
    const char* what;
    std::string got;
    // One pair of parentheses stands for each level of nesting and a bare word for a failing
    // field. In "(((cpuCores memoryMiB)))" the pairs are the resource, its spec and the
    // allocation, which reports both of its bad numbers. An empty text means that validation
    // passed.
    std::string shape;
  } cases[] = {
      // RBAC objects.
      {"rbac list required", Shape<V1ClusterRbacs>("{}"), "(items)"},
      {"rbac list null", Shape<V1ClusterRbacs>(R"({"items":null})"), "(items)"},
      {"rbac list empty", Shape<V1ClusterRbacs>(R"({"items":[]})"), ""},
      {"deep subject type keeps its name",
       Shape<V1ClusterRbacs>(R"({"items":[{"spec":{"bindings":[{"subjects":[{"type":"user"}]}]}}]})"), "(((((type)))))"},
      {"duplicate subjects hide a bad type",
       Shape<V1ClusterRbac>(R"({"spec":{"bindings":[{"subjects":[{"name":"a"},{"name":"a"},{"type":"x"}]}]}})"),
       "(((subjects)))"},
      {"one null binding", Shape<V1ClusterRbacSpec>(R"({"bindings":[null]})"), ""},
      {"two null bindings", Shape<V1ClusterRbacSpec>(R"({"bindings":[null,null]})"), "(bindings)"},
      {"status errors any content", Shape<V1ClusterRbac>(R"({"status":{"errors":[{"msg":"a"},{"msg":"b"}]}})"), ""},
      {"status errors unique", Shape<V1ClusterRbacStatus>(R"({"errors":[{"msg":"a"},{"msg":"a"}]})"), "(errors)"},
      {"references may repeat", Shape<V1ClusterRbacEntity>(R"({"clusterRbac":[{"uid":"u"},{"uid":"u"}]})"), ""},
      {"reference needs uid", Shape<V1ClusterRbacEntity>(R"({"clusterRbac":[{"name":"n"}]})"), "((uid))"},
      {"rbac update", Shape<V1ClusterRbacResourcesUpdateEntity>(R"({"rbacs":[{"spec":{}},{"spec":{}}]})"), "(rbacs)"},
      // Namespaces.
      {"namespace list required", Shape<V1ClusterNamespaceResources>("{}"), "(items)"},
      {"namespace allocation both bad",
       Shape<V1ClusterNamespaceResource>(R"({"spec":{"resourceAllocation":{"cpuCores":-1,"memoryMiB":-0.5}}})"),
       "(((cpuCores memoryMiB)))"},
      {"namespaces found may repeat",
       Shape<V1ClusterNamespaces>(R"({"namespaces":[{"namespace":"a"},{"namespace":"a"}]})"), ""},
      {"namespace update duplicates",
       Shape<V1ClusterNamespaceResourcesUpdateEntity>(R"({"namespaces":[{},{}]})"), "(namespaces)"},
      {"status errors of a namespace", Shape<V1ClusterNamespaceStatus>(R"({"errors":[{},{}]})"), "(errors)"},
      // Validation answers, notifications and health.
      {"validator duplicate results",
       Shape<V1TarvoClusterValidatorResponse>(R"({"machinePools":{"results":[{"name":"a"},{"name":"a"}]}})"),
       "((results))"},
      {"validator duplicate errors of a result",
       Shape<V1TarvoClusterValidatorResponse>(R"({"machinePools":{"results":[{"errors":[{"code":"c"},{"code":"c"}]}]}})"),
       "(((errors)))"},
      {"validator profiles null", Shape<V1TarvoClusterValidatorResponse>(R"({"profiles":null})"), ""},
      {"notification apply action",
       Shape<V1ClusterNotificationUpdateEntity>(R"({"xqcApplySettings":{"actionType":"Later"}})"), "((actionType))"},
      {"notification empty action", Shape<V1ClusterNotificationUpdateEntity>(R"({"xqcApplySettings":{}})"), ""},
      {"health related object kind",
       Shape<V1TarvoClusterHealthStatus>(R"({"conditions":[{"relatedObject":{"kind":"node"}}]})"), "(((kind)))"},
      {"health duplicate conditions", Shape<V1TarvoClusterHealthStatus>(R"({"conditions":[{},{}]})"), "(conditions)"},
      {"heartbeat needs agent version", Shape<V1TarvoClusterHeartbeat>(R"({"message":"m"})"), "(agentVersion)"},
      // Machines and setting bodies.
      {"maintenance action", Shape<V1MachineMaintenance>(R"({"action":"Cordon"})"), "(action)"},
      {"maintenance status free text", Shape<V1MachineMaintenanceStatus>(R"({"action":"Cordon"})"), ""},
      {"machine uids entry empty", Shape<V1MachinePoolsMachineUids>(R"({"machinePools":{"p1":{}}})"), "(machinePools.p1)"},
      {"machine uids entry null", Shape<V1MachinePoolsMachineUids>(R"({"machinePools":{"p1":null}})"), "(machinePools.p1)"},
      {"machine uids entry empty list", Shape<V1MachinePoolsMachineUids>(R"({"machinePools":{"p1":{"machineUids":[]}}})"), ""},
      {"lifecycle body never validated", Shape<V1LifecycleConfigEntity>(R"({"lifecycleConfig":{"pause":true}})"), ""},
      // Backup and restore.
      {"backup location type required", Shape<V1ClusterBackupLocationType>("{}"), "(locationType)"},
      {"backup location type empty", Shape<V1ClusterBackupLocationType>(R"({"locationType":""})"), ""},
      {"backup mode deep", Shape<V1ClusterBackup>(R"({"spec":{"config":{"includeClusterResourceMode":"auto"}}})"),
       "(((includeClusterResourceMode)))"},
      {"backup statuses first failing item",
       Shape<V1ClusterBackupStatus>(
           R"({"clusterBackupStatuses":[null,{"backupConfig":{"namespaces":["a","a"]}},{"backupStatusMeta":[{"backupedNamespaces":["b","b"]}]}]})"),
       "(((namespaces)))"},
      {"backup restore reference", Shape<V1BackupRestoreStatusMeta>(R"({"destinationClusterRef":{}})"), "((uid))"},
      {"restore request required", Shape<V1ClusterRestoreConfig>("{}"),
       "(backupName backupRequestUid destinationClusterUid)"},
      {"restore request empty texts",
       Shape<V1ClusterRestoreConfig>(R"({"backupName":"","backupRequestUid":"","destinationClusterUid":""})"), ""},
      {"restore spec never validated", Shape<V1ClusterRestore>(R"({"spec":{"clusterUid":""},"status":{}})"), ""},
      // Log fetcher: mode is checked whenever present.
      {"log fetcher app", Shape<V1ClusterLogFetcherRequest>(R"({"mode":"app"})"), ""},
      {"log fetcher no mode", Shape<V1ClusterLogFetcherRequest>(R"({"mode":null,"noOfLines":-1})"), ""},
      {"log fetcher empty mode", Shape<V1ClusterLogFetcherRequest>(R"({"mode":""})"), "(mode)"},
      {"log fetcher three failures",
       Shape<V1ClusterLogFetcherRequest>(
           R"({"k8s":{"labelSelector":["a","a"],"namespaces":["n","n"]},"mode":"App","node":{"logs":["l","l"]}})"),
       "((labelSelector namespaces) mode (logs))"},
      {"selectors differing in case", Shape<V1ClusterLogFetcherK8sRequest>(R"({"labelSelector":["a","A"]})"), ""},
      // Repave, revisions, migrations and upgrades.
      {"repave source and state", Shape<V1TarvoClusterRepave>(R"({"spec":{"source":"Nerith"},"status":{"state":"Rejected"}})"),
       "((source) (state))"},
      {"repave reason pack", Shape<V1TarvoClusterRepaveValidationResponse>(R"({"reasons":[null,{"pack":{}}]})"), ""},
      {"tenant migration duplicates", Shape<V1TarvoTenantMigration>(R"({"clusters":[{"uid":"a"},{"uid":"a"}]})"), "(clusters)"},
      {"tenant migration distinct", Shape<V1TarvoTenantMigration>(R"({"clusters":[{"uid":"a"},{"uid":"b"}]})"), ""},
      {"upgrade version required, duplicates first",
       Shape<V1TarvoAppMgmtUpgrade>(R"({"profiles":[{"uid":"p"},{"uid":"p"}]})"), "(profiles version)"},
      {"upgrade null profiles are duplicates", Shape<V1TarvoAppMgmtUpgrade>(R"({"profiles":[null,null],"version":""})"),
       "(profiles)"},
      {"management packs may repeat", Shape<V1TarvoMgmtUpgradeXqc>(R"({"current":{"profiles":[{"packs":[{},{}]}]}})"), ""},
      {"components lock", Shape<V1ClusterUpgradeSettingsEntity>(R"({"tarvoComponents":"LOCK"})"), "(tarvoComponents)"},
      // Lists, queries and costs.
      {"clusters required", Shape<V1TarvoClusters>("{}"), "(items)"},
      {"clusters equal content", Shape<V1TarvoClusters>(R"({"items":[{"kind":"k"},{"kind":"k"}]})"), "(items)"},
      {"clusters different names", Shape<V1TarvoClusters>(R"({"items":[{"kind":"k"},{"kind":"l"},null]})"), ""},
      {"clusters first failing", Shape<V1TarvoClusters>(R"({"items":[{"spec":{"clusterType":"x"}}]})"),
       "(((clusterType)))"},
      {"cost uids unique", Shape<V1TarvoClustersCostComputeSpec>(R"({"clusterUids":["u","u"]})"), "(clusterUids)"},
      {"usage uids differ in case", Shape<V1TarvoClustersUsageComputeSpec>(R"({"clusterUids":["u","U"]})"), ""},
  };
  // The label is the only thing that identifies a row when a check fails, since the JSON body is
  // no longer at hand here.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.shape) << c.what;

  // The result converts to true when there is a failure, so EXPECT_TRUE means the value was
  // refused. Unlike many optional fields in the table above, this check does not let the empty
  // text through.
  EXPECT_TRUE(ValidateV1TarvoClusterSortFields(""));
  EXPECT_TRUE(ValidateV1TarvoClusterSortFields("clustername"));
  // Differs from the refused value above by one capital letter, so the match is case-sensitive.
  EXPECT_FALSE(ValidateV1TarvoClusterSortFields("clusterName"));
  EXPECT_EQ(ValidateV1TarvoClusterSortFields("clusterState").Name(), "");
  // Compares the whole list, so adding, moving or respelling a value breaks this line. "all" is in
  // lower case while the other two are capitalised.
  EXPECT_EQ(V1TarvoClusterFilterSpecValues(), (std::vector<std::string>{"all", "Healthy", "UnHealthy"}));
  // Holds only the last value in place; a new option appended after "cluster" would fail here.
  EXPECT_EQ(V1TarvoClusterCloudCostSummaryOptionsValues().back(), "cluster");
}

// Whether an unset or zero value is written depends on the field, not on its type. A cpuCores of 0
// is dropped, but a log fetcher's duration of 0 is kept, and unset it is left out. In the same way
// isRegex is written as false while restorePVs set to false disappears. Unset lists in these rows
// appear as null and present empty ones as [], and an unset time that is written takes the year
// 0001.
TEST(ClusterRecords, WrittenForms) {
  struct Case {
    const char* what;
    std::string got;
    // The exact text, key order included. The machine uids row reads "b" before "a" and expects
    // "a" first, because map entries are written in key order.
    std::string want;
  } cases[] = {
      {"rbac spec", WriteModel(ReadModel<V1ClusterRbacSpec>("{}")), R"({"bindings":null})"},
      {"namespace spec", WriteModel(ReadModel<V1ClusterNamespaceSpec>("{}")), R"({"isRegex":false})"},
      {"zero allocation left out", WriteModel(ReadModel<V1ClusterNamespaceResourceAllocation>(R"({"cpuCores":0})")), "{}"},
      {"pvc count 0 left out", WriteModel(V1ClusterNamespace{.namespace_ = "a"}), R"({"namespace":"a"})"},
      {"notification status", WriteModel(V1ClusterNotificationStatus{}), R"({"isAvailable":false})"},
      {"health status", WriteModel(V1TarvoClusterHealthStatus{}),
       R"({"conditions":null,"lastHeartBeatTimestamp":"0001-01-01T00:00:00.000Z"})"},
      {"machine uids in key order",
       WriteModel(ReadModel<V1MachinePoolsMachineUids>(R"({"machinePools":{"b":{"machineUids":[]},"a":{}}})")),
       R"({"machinePools":{"a":{"machineUids":null},"b":{"machineUids":[]}}})"},
      {"backup list forms", WriteModel(ReadModel<V1ClusterBackupConfig>(R"({"durationInHours":0,"namespaces":[]})")),
       R"({"namespaces":[]})"},
      {"backup location type", WriteModel(V1ClusterBackupLocationType{}), R"({"locationType":null})"},
      {"backup state", WriteModel(V1BackupState{}), R"({"backupTime":"0001-01-01T00:00:00.000Z"})"},
      {"restore request", WriteModel(V1ClusterRestoreConfig{.restorePVs = false}),
       R"({"backupName":null,"backupRequestUid":null,"destinationClusterUid":null,"includeNamespaces":null})"},
      {"log fetcher zeros kept", WriteModel(ReadModel<V1ClusterLogFetcherRequest>(R"({"duration":0,"noOfLines":0})")),
       R"({"duration":0,"noOfLines":0})"},
      {"log fetcher unset", WriteModel(V1ClusterLogFetcherRequest{}), "{}"},
      {"node logs empty", WriteModel(ReadModel<V1ClusterLogFetcherNodeRequest>(R"({"logs":[]})")), R"({"logs":[]})"},
      {"repave answer", WriteModel(ReadModel<V1TarvoClusterRepaveValidationResponse>("{}")),
       R"({"isRepaveRequired":false,"reasons":null})"},
      {"repave status", WriteModel(V1TarvoClusterRepaveStatus{.message = "m"}),
       R"({"message":"m","repaveTransitionTime":"0001-01-01T00:00:00.000Z"})"},
      {"revisions empty list", WriteModel(ReadModel<V1TarvoClusterRevisionMetaList>(R"({"xqcRevisions":[]})")),
       R"({"xqcRevisions":[]})"},
      {"tenant migration", WriteModel(V1TarvoTenantMigration{}), R"({"clusters":null,"state":""})"},
      {"management upgrade", WriteModel(ReadModel<V1TarvoAppMgmtUpgrade>(R"({"version":""})")),
       R"({"profiles":null,"version":""})"},
      {"notify entity", WriteModel(V1TarvoClustersAgentsNotifyEntity{}), R"({"clusterUids":null})"},
      {"negative thresholds", WriteModel(V1TarvoClusterProjectCleanupValidateEntity{.deletingClusterDurationThresholdInMin = -3}),
       R"({"deletingClusterDurationThresholdInMin":-3})"},
      {"active resources nulls",
       WriteModel(ReadModel<V1TarvoClusterActiveResources>(R"({"clusters":[null,{}],"virtualClusters":[]})")),
       R"({"appDeployments":null,"clusters":[null,{}],"virtualClusters":[]})"},
      {"usage request", WriteModel(V1TarvoClustersUsageComputeSpec{}),
       R"({"clusterUids":null,"startTime":"0001-01-01T00:00:00.000Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Masking is a separate way of writing a model: the ordinary writer keeps secrets in full, and
// only MarshalMasked hides them. Both sides are checked, since a mask that leaked into the
// ordinary output would destroy the values being sent.
TEST(ClusterAssets, SecretsAreMaskedAndKeysKept) {
  V1TarvoClusterAssetEntity assets;
  // Each value is different and none contains another, so a search finds one field only.
  // "kc-secret", for example, does not occur inside "kcc-secret", which has a second c before the
  // dash.
  assets.spec.emplace() = V1TarvoClusterAssetEntitySpec{.frpKubeconfig = "frp-secret",
                                                       .kubeconfig = "kc-secret",
                                                       .kubeconfigclient = "kcc-secret",
                                                       .manifest = "kind: Namespace",
                                                       .tokenkubeconfig = "tk-secret"};
  std::string wire = WriteModel(assets);
  // Shows that the searched text really is present in the ordinary output. Without this, its
  // absence from the masked text below would prove little.
  EXPECT_NE(wire.find("kc-secret"), std::string::npos) << "the wire keeps the values";
  // The descriptor and the object are passed separately, so the two must belong to the same type.
  // Each masked call in this test keeps that pairing.
  auto masked = openapi::MarshalMasked(V1TarvoClusterAssetEntity::Descriptor(), &assets);
  // The result is dereferenced in the loop below, so the test must stop here if there is none.
  ASSERT_TRUE(masked);
  // The manifest is not in this list because it is expected to stay readable.
  for (const char* s : {"frp-secret", "kc-secret", "kcc-secret", "tk-secret"}) {
    EXPECT_EQ(masked->find(s), std::string::npos) << *masked;
  }
  // Masking works field by field: the manifest comes through intact from the same block as the
  // four hidden values.
  EXPECT_NE(masked->find("kind: Namespace"), std::string::npos);

  V1TarvoClusterOidcSpec oidc;
  // The plain texts are written even when empty, the client secret included, and the scopes as
  // null. The TLS and claims blocks are left out until they are set.
  EXPECT_EQ(WriteModel(oidc), R"({"clientId":"","clientSecret":"","issuerUrl":"","scopes":null})");
  oidc.clientSecret = "oidc-secret";
  // An empty but present block is enough to bring its key into the output, and it shows what the
  // block itself writes when nothing in it is set.
  oidc.issuerTls.emplace();
  oidc.requiredClaims.emplace();
  // Reuses the variable, so the asset result is gone from here on and the next check must come
  // before the searches.
  masked = openapi::MarshalMasked(V1TarvoClusterOidcSpec::Descriptor(), &oidc);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find("oidc-secret"), std::string::npos);
  // Written after the masked call on the same object, so the full secret here also shows that
  // masking leaves the model unchanged. The unset TLS flag appears as null and the unset claims as
  // empty texts.
  EXPECT_EQ(WriteModel(oidc),
            R"({"clientId":"","clientSecret":"oidc-secret","issuerTls":{"caCertificateBase64":"",)"
            R"("insecureSkipVerify":null},"issuerUrl":"","requiredClaims":{"Email":"","FirstName":"","LastName":"",)"
            R"("TarvoTeam":""},"scopes":null})");
  // The flag has three states. An explicit false is written as false, whereas the unset flag above
  // came out as null, so the two must not be merged.
  auto tls = ReadModel<V1TarvoClusterOidcIssuerTLSSpec>(R"({"insecureSkipVerify":false})");
  EXPECT_EQ(WriteModel(tls), R"({"caCertificateBase64":"","insecureSkipVerify":false})");
  // The claim keys start with capital letters, in contrast to the other keys of this block.
  auto claims = ReadModel<V1TarvoClusterOidcClaims>(R"({"Email":"e","TarvoTeam":"t"})");
  EXPECT_EQ(claims.Email, "e");
  EXPECT_EQ(claims.TarvoTeam, "t");

  // Secrets that were never set leave no key behind, so a body holding just a manifest is written
  // back unchanged.
  auto only = ReadModel<V1TarvoClusterAssetEntity>(R"({"spec":{"manifest":"m"}})");
  EXPECT_EQ(WriteModel(only), R"({"spec":{"manifest":"m"}})");
  V1TarvoClusterAssetKubeConfig one{.kubeconfig = "k"};
  masked = openapi::MarshalMasked(V1TarvoClusterAssetKubeConfig::Descriptor(), &one);
  // The key remains and the value becomes eight asterisks. The secret here is one character long,
  // so the mask does not follow the length of what it hides.
  EXPECT_EQ(*masked, R"({"kubeconfig":"********"})");
}

// Two separate types describe the same tree of machines, authorities and certificates. The text
// written by one is read by the other and written again, so a key spelled differently at any level
// used here would lose its value and break the comparison.
TEST(ClusterCertificates, TreesShareTheirKeys) {
  // Machine m0 has a present but empty authority list, and m1 has one authority with one
  // certificate. The first covers the [] form, the second gives every level an item to carry over.
  const std::string doc =
      R"({"machineCertificates":[{"name":"m0","certificateAuthorities":[]},{"name":"m1","certificateAuthorities":[)"
      R"({"name":"ca","expiry":"2030-01-02T03:04:05.000Z","certificates":[{"name":"apiserver"}]}]}]})";
  auto read = ReadModel<V1MachineCertificates>(doc);
  auto write = ReadModel<V1TarvoClusterK8sCertificate>(WriteModel(read));
  // Must come before the expiry is changed below, since that assignment alters the object both
  // texts are compared through.
  EXPECT_EQ(WriteModel(write), WriteModel(read));
  // Equal texts alone would also result if both types dropped the same key. Following the path
  // down to the certificate's name proves that the deepest level was really read.
  EXPECT_EQ(write.machineCertificates[1]->certificateAuthorities[0]->certificates[0]->name, "apiserver");

  // The year 10000 does not fit the four-digit year of the written time format, so the value is
  // assigned directly instead of being read from JSON. Index 1 is needed because m0 has no
  // authorities.
  read.machineCertificates[1]->certificateAuthorities[0]->certificates[0]->expiry = V1Time::FromCivil(10000, 1, 1);
  openapi::Failure f = read.Validate();
  // Four pairs for four levels: the list of machines, the machine, the authority and the
  // certificate. The field keeps its plain name all the way up, with no path or index added.
  EXPECT_EQ(FailureShape(f), "((((expiry))))");
  // The unset name is left out while the unset list is written as null.
  EXPECT_EQ(WriteModel(V1MachineCertificate{}), R"({"certificateAuthorities":null})");
  EXPECT_EQ(WriteModel(V1EncryptionConfig{}), R"({"resources":null})");
}

}  // namespace
}  // namespace nerith::models
