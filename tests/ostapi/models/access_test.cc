// Sign-in, token, identity-provider, tenancy, workspace and edge token
// records: what is written, what validation reports, and that secrets never
// show in a masked dump.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/ostapi/models/golden_support.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// The text the expected JSON holds for a time field that was never set: such a time is written as
// this fixed text with three decimals, not as null and not left out.
constexpr const char* kZero = "0001-01-01T00:00:00.000Z";

// Puts the zero time between two pieces of JSON, so each piece must bring its own quote mark. With
// the pieces {"expiry":" and "} the result is {"expiry":"0001-01-01T00:00:00.000Z"}. A record with
// two times nests the calls: the inner result becomes the after text of the outer one, as in the
// migration status and backup request cases.
std::string Z(const std::string& before, const std::string& after = "") { return before + kZero + after; }

// Compares the whole JSON text, so spacing and key order count too; the expected texts list keys
// in byte order, which puts "Message" before "isEnabled". A default-constructed record shows what
// an unset field turns into: null, an empty or zero value, or no key at all. V1UserToken{} gives
// {"isMfa":false}, while V1SystemServiceLogin{} gives {}. Cases that go through ReadModel first
// show which given values survive: an email_verified of false is dropped again on writing, yet an
// empty items list stays [] and does not become null.
TEST(AccessRecords, Writing) {
  struct Case {
    // Printed on a mismatch. All rows share one loop and therefore one source line, so this text
    // is what tells a reader which row failed.
    std::string name;
    // Filled while the table is being built, so every record has been read and written before the
    // first comparison runs.
    std::string got;
    std::string want;
  } cases[] = {
      {"havlo key request writes both required keys as null", WriteModel(V1AuthEdgeHavloKeyRequest{}),
       R"({"edgeAuthToken":null,"edgeHostUid":null})"},
      {"user token writes isMfa only", WriteModel(V1UserToken{}), R"({"isMfa":false})"},
      {"isSystem left out when false", WriteModel(V1SystemServiceLogin{}), "{}"},
      {"isSystem written when true", WriteModel(ReadModel<V1HavloServiceLogin>(R"({"isSystem":true})")),
       R"({"isSystem":true})"},
      {"login banner writes all three keys", WriteModel(V1LoginBannerSettings{}),
       R"({"Message":"","isEnabled":false,"title":""})"},
      {"system user token booleans", WriteModel(V1SysUserToken{}),
       R"({"IsEmailSet":false,"IsEmailVerified":false,"IsMfa":false,"IsPasswordReset":false})"},
      {"auth logins orgs null, redirectUrl empty", WriteModel(V1AuthLogins{}), R"({"orgs":null,"redirectUrl":""})"},
      {"assertion options: no credentials, empty extensions left out",
       WriteModel(ReadModel<V1MfaPublicKeyCredentialRequestOptions>(R"({"extensions":{},"challenge":"%%not base64"})")),
       R"({"allowCredentials":null,"challenge":"%%not base64"})"},
      {"finish request: type does not fill _type",
       WriteModel(ReadModel<V1AuthMfaLoginFinishRequest>(R"({"type":"public-key","_type":"x"})")), R"({"_type":"x"})"},
      {"device without a creation time", WriteModel(V1MfaDeviceMeta{}), Z(R"({"creationTimestamp":")", R"("})")},
      {"system logins absent", WriteModel(V1OidcLogins{}), R"({"systemLogins":null})"},
      {"email_verified false left out", WriteModel(ReadModel<V1UserInfoResponse>(R"({"email_verified":false})")), "{}"},
      {"raw keeps any JSON value",
       WriteModel(ReadModel<V1OidcAuthorizationTokenResponse>(R"({"raw":{"a":[1,true]},"expires_in":3})")),
       R"({"expires_in":3,"raw":{"a":[1,true]}})"},
      {"broker login", WriteModel(V1BrokerLogin{}), R"({"subscriberSubjects":null})"},
      {"broker token", WriteModel(ReadModel<V1BrokerToken>(R"({"maxAllowedClients":0,"msgCtxData":{}})")),
       R"({"publisherSubjects":null,"subscriberSubjects":null})"},
      {"certificate settings", WriteModel(V1AuthCertsGet{}),
       R"({"apiDomain":"","caCert":"","insecureSkipVerify":false,"rootDomain":""})"},
      // Tenancy and notifications.
      {"organisations absent", WriteModel(V1Organizations{}), R"({"organizations":null})"},
      {"project without workspaces", WriteModel(V1ProjectsWorkspaces{}), R"({"workspaces":null})"},
      {"active tenant resources", WriteModel(V1ActiveTenantResources{}), "{}"},
      {"roles patch", WriteModel(V1WorkspacesRolesPatch{}), R"({"workspaces":null})"},
      {"one workspace's roles patch", WriteModel(V1WorkspaceRolesPatch{}), R"({"roles":null})"},
      {"notification action flags", WriteModel(ReadModel<V1NotificationAction>(R"({"events":{},"link":""})")),
       R"({"ack":false,"isDone":false,"isInfo":false})"},
      {"notifications with an empty list", WriteModel(ReadModel<V1Notifications>(R"({"items":[]})")), R"({"items":[]})"},
      {"migration status", WriteModel(V1MgmtMigrationStatuses{}),
       Z(R"({"finishTime":")", Z(R"(","message":null,"startTime":")", R"(","state":"","status":null})"))},
      // Workspaces.
      {"empty workspace", WriteModel(V1Workspace{}), "{}"},
      {"empty workspace spec", WriteModel(V1WorkspaceSpec{}),
       R"({"clusterNamespaces":null,"clusterRbacs":null,"clusterRefs":null})"},
      {"allocation writes zeros", WriteModel(V1WorkspaceResourceAllocation{}), R"({"cpuCores":0,"memoryMiB":0})"},
      {"namespace writes isRegex", WriteModel(V1WorkspaceClusterNamespace{}), R"({"isRegex":false})"},
      {"namespace image", WriteModel(V1WorkspaceNamespaceImage{}), R"({"blackListedImages":null})"},
      {"cluster backup config", WriteModel(ReadModel<V1WorkspaceBackupStatusConfig>(R"({"durationInHours":0,"includeAllDisks":false})")),
       R"({"namespaces":null})"},
      {"backup request times", WriteModel(V1WorkspaceClusterBackupConfig{}),
       Z(R"({"backupTime":")", Z(R"(","clusterBackupRefs":null,"requestTime":")", R"("})"))},
      {"restore config", WriteModel(ReadModel<V1WorkspaceRestoreConfig>(R"({"restorePVs":false,"preserveNodePorts":true})")),
       R"({"backupName":null,"includeNamespaces":null,"preserveNodePorts":true,"sourceClusterUid":null})"},
      // Edge.
      {"edge tags", WriteModel(V1EdgeHostsTags{}), R"({"tags":null})"},
      {"edge hosts meta", WriteModel(V1EdgeHostsMeta{}), R"({"edgeHosts":null})"},
      {"hybrid machine config", WriteModel(V1EdgeNativeHybridMachineConfigEntity{}),
       R"({"archType":"","edgeHosts":null})"},
      {"machine nic index 0", WriteModel(V1EdgeNativeNic{}), R"({"privateIPs":null})"},
      {"instance type zeros", WriteModel(V1EdgeNativeInstanceType{}), "{}"},
      {"deactivation is an empty object", WriteModel(V1EdgeTokenActiveState{}), "{}"},
      {"token status writes isActive", WriteModel(V1EdgeTokenStatus{}), R"({"isActive":false})"},
      {"new token spec", WriteModel(V1EdgeTokenSpecEntity{}), Z(R"({"expiry":")", R"("})")},
      {"installers without items", WriteModel(V1TarvoInstallers{}), R"({"items":null})"},
      {"installer status", WriteModel(V1InstallerStatus{}), R"({"endpoint":""})"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Checks which failures validation reports, in which order and how deeply nested, without fixing
// their wording. Required means present, not filled: two keys given as "" pass, while the same
// kind of request without them fails on both. Bounds include their limit, so a cpuCores of -1
// passes and -1.5 fails. A list with equal entries is reported under its own name and its entries
// are not looked into, but sibling fields are still checked, which is why clusterRefs and the
// quota's cpuCores appear together.
TEST(AccessRecords, Validation) {
  struct Case {
    std::string name;
    // Holds the result of Validate for the row; a record that passes leaves a Failure that counts
    // as false.
    Failure got;
    // One pair of parentheses stands for one composite failure, with the failing names inside,
    // separated by spaces; an empty text means validation passed. In "((((cpuCores))))" the four
    // levels are the entity, the list entry, its namespaceResourceAllocation and the
    // defaultResourceAllocation. The inner name normally comes without the path that led to it;
    // the xqc pairing is the exception here, with its "spec." prefix.
    std::string shape;
  } cases[] = {
      {"havlo key request without both keys", V1AuthEdgeHavloKeyRequest{}.Validate(), "(edgeAuthToken edgeHostUid)"},
      {"required keys given empty", ReadModel<V1AuthHavloKeyRequest>(R"({"pellowAuthToken":"","hostClusterUid":""})").Validate(), ""},
      {"authType SSO", ReadModel<V1LoginResponse>(R"({"authType":"SSO"})").Validate(), "(authType)"},
      {"authType empty", ReadModel<V1AuthLoginEntity>(R"({"authType":""})").Validate(), ""},
      {"second org saml: unprefixed inner composite",
       ReadModel<V1AuthLogins>(R"({"orgs":[{"authType":"sso"},{"authType":"saml"}]})").Validate(), "((authType))"},
      {"equal sso logins", ReadModel<V1LoginResponse>(R"({"ssoLogins":[{"name":"a"},{"name":"a"}]})").Validate(),
       "(ssoLogins)"},
      {"sso logins differing in one field",
       ReadModel<V1LoginResponse>(R"({"ssoLogins":[{"name":"a","logo":"x"},{"name":"a"}]})").Validate(), ""},
      {"two absent sso logins", ReadModel<V1OidcLogins>(R"({"systemLogins":[null,null]})").Validate(), "(systemLogins)"},
      {"mfa devices may repeat", [] {
         // This type is a list filled with push_back and checked by a free function instead of a
         // Validate member, so a lambda builds the value in place to keep the case a single table
         // row.
         V1MfaDevices d;
         auto e = ReadModel<V1MfaDeviceMeta>(R"({"deviceName":"k"})");
         // Both entries are made from the same e, so they agree in every field. The expected empty
         // shape therefore shows that this list has no check for equal entries, unlike ssoLogins,
         // where two equal entries fail.
         d.push_back(openapi::Ptr<V1MfaDeviceMeta>::Of(e));
         d.push_back(openapi::Ptr<V1MfaDeviceMeta>::Of(e));
         return ValidateV1MfaDevices(d);
       }(), ""},
      // Tenancy and notifications.
      {"org with equal sso logins",
       ReadModel<V1Organizations>(R"({"organizations":[{"ssoLogins":[{},{}]}]})").Validate(), "((ssoLogins))"},
      {"notifications without items", V1Notifications{}.Validate(), "(items)"},
      {"notification type lower case", ReadModel<V1Notification>(R"({"type":"notificationPackUpdate"})").Validate(),
       "(type)"},
      {"event type of the other list", ReadModel<V1NotificationEvent>(R"({"type":"NotificationPackUpdate"})").Validate(),
       "(type)"},
      {"action type inside action", ReadModel<V1Notification>(R"({"action":{"actionType":"x"}})").Validate(),
       "((actionType))"},
      {"project listing a workspace twice",
       ReadModel<V1WorkspaceScopeRoles>(R"({"projects":[{"workspaces":[{"name":"w"},{"name":"w"}]}]})").Validate(),
       "((workspaces))"},
      {"equal projects", ReadModel<V1WorkspaceScopeRoles>(R"({"projects":[{"name":"p"},{"name":"p"}]})").Validate(),
       "(projects)"},
      {"migration status repeats", ReadModel<V1MgmtMigrationStatuses>(R"({"status":["a","a"],"message":["m","m"]})").Validate(),
       "(status)"},
      // Workspaces.
      {"cpu -1 passes", ReadModel<V1WorkspaceResourceAllocation>(R"({"cpuCores":-1,"memoryMiB":0.5})").Validate(), ""},
      {"both below -1", ReadModel<V1WorkspaceResourceAllocation>(R"({"cpuCores":-1.5,"memoryMiB":-2})").Validate(),
       "(cpuCores memoryMiB)"},
      {"deep allocation keeps its name",
       ReadModel<V1WorkspaceClusterNamespacesEntity>(
           R"({"clusterNamespaces":[{"name":"a"},{"namespaceResourceAllocation":{"defaultResourceAllocation":{"cpuCores":-2}}}]})")
           .Validate(),
       "((((cpuCores))))"},
      {"equal namespaces are not validated",
       ReadModel<V1WorkspaceClusterNamespacesEntity>(
           R"({"clusterNamespaces":[{"image":{"blackListedImages":["a","a"]}},{"image":{"blackListedImages":["a","a"]}}]})")
           .Validate(),
       "(clusterNamespaces)"},
      {"cluster ref duplicate and quota",
       ReadModel<V1WorkspaceSpec>(
           R"({"clusterRefs":[{"clusterName":"c","clusterUid":"u"},{"clusterName":"c","clusterUid":"u"}],"quota":{"resourceAllocation":{"cpuCores":-3}}})")
           .Validate(),
       "(clusterRefs ((cpuCores)))"},
      {"blocked images differ in case", ReadModel<V1WorkspaceNamespaceImage>(R"({"blackListedImages":["A","a"]})").Validate(), ""},
      {"cluster allocation runs the bound",
       ReadModel<V1WorkspaceNamespaceResourceAllocation>(R"({"clusterResourceAllocations":[{"resourceAllocation":{"memoryMiB":-9}}]})").Validate(),
       "(((memoryMiB)))"},
      {"include mode auto", ReadModel<V1WorkspaceBackupStatusConfig>(R"({"includeClusterResourceMode":"auto"})").Validate(),
       "(includeClusterResourceMode)"},
      {"backup statuses may repeat",
       ReadModel<V1WorkspaceBackupStatus>(R"({"workspaceBackupStatuses":[{"requestUid":"r"},{"requestUid":"r"}]})").Validate(), ""},
      {"backup cluster uids repeat", ReadModel<V1WorkspaceBackupConfigEntity>(R"({"clusterUids":["c","c"],"includeAllClusters":true})").Validate(),
       "(clusterUids)"},
      {"empty restore config", V1WorkspaceRestoreConfig{}.Validate(), "(backupName sourceClusterUid)"},
      {"restore include mode before source", ReadModel<V1WorkspaceRestoreConfig>(R"({"backupName":"","includeClusterResourceMode":"never"})").Validate(),
       "(includeClusterResourceMode sourceClusterUid)"},
      {"restore request: duplicates end the list",
       ReadModel<V1WorkspaceRestoreConfigEntity>(R"({"restoreConfigs":[{},{}]})").Validate(), "(backupRequestUid restoreConfigs)"},
      // Edge.
      {"edge host devices without items", V1EdgeHostDevices{}.Validate(), "(items)"},
      {"edge host meta vsphere", ReadModel<V1EdgeHostMeta>(R"({"edgeHostType":"vsphere","state":"any"})").Validate(), ""},
      {"edge host meta arch", ReadModel<V1EdgeHostMeta>(R"({"archType":"x86"})").Validate(), "(archType)"},
      {"xqc pairing spec failures carry spec.",
       ReadModel<V1EdgeNativeClusterPairXqcEntity>(R"({"spec":{}})").Validate(), "((spec.pairingUid spec.profiles))"},
      {"xqc pairing with empty profiles", ReadModel<V1EdgeNativeClusterPairXqcEntitySpec>(R"({"pairingUid":"p","profiles":[]})").Validate(), ""},
      {"machines equal in every key", ReadModel<V1EdgeNativeMachines>(R"({"items":[{"kind":"m"},{"kind":"m"}]})").Validate(), "(items)"},
      {"machines differing in uid", ReadModel<V1EdgeNativeMachines>(R"({"items":[{"metadata":{"uid":"a"}},{"metadata":{"uid":"b"}}]})").Validate(), ""},
      {"equal nics", ReadModel<V1EdgeNativeMachineSpec>(R"({"nics":[{"index":1},{"index":1}]})").Validate(), "(nics)"},
      {"tokens without items", V1EdgeTokens{}.Validate(), "(items)"},
      {"installer status passes the migration's failure up",
       ReadModel<V1TarvoInstallerStatus>(R"({"status":{"clusterMigration":{"tenant":{"clusters":[{},{}]}}}})").Validate(),
       "((((clusters))))"},
      {"installers listed twice",
       ReadModel<V1TarvoInstallers>(R"({"items":[{"spec":{"cloudAccountUid":"c"}},{"spec":{"cloudAccountUid":"c"}}]})").Validate(),
       "(items)"},
  };
  // The shape alone does not say why a record failed, so the full failure text goes into the
  // message as well. The streamed part is evaluated only when the comparison fails.
  for (const auto& c : cases) EXPECT_EQ(FailureShape(c.got), c.shape) << c.name << ": " << c.got.Text();
}

// The ten named types of the search vocabulary and the sort fields check
// their lists exactly; an empty value never passes.
TEST(AccessRecords, NamedTextTypes) {
  // A validator returns a Failure that is true when the value is refused, so EXPECT_FALSE means
  // accepted and EXPECT_TRUE means refused. The same word can differ by type: "range" is accepted
  // as a date operator and refused as an integer operator on the next line.
  EXPECT_FALSE(ValidateV1SearchFilterDateOperator("range"));
  EXPECT_TRUE(ValidateV1SearchFilterIntegerOperator("range"));
  EXPECT_TRUE(ValidateV1ResourceLimitType("cluster"));
  // Sort fields are not shared between record kinds: this name is refused for teams and cluster
  // pairs but accepted for edge hosts further down.
  EXPECT_TRUE(ValidateV1TeamSummarySortFields("lastModifiedTimestamp"));
  EXPECT_TRUE(ValidateV1ClusterPairMetadataSortFields("lastModifiedTimestamp"));
  // Matching is case-sensitive: "Direct" is refused here and "direct" accepted below. The user
  // summary pair works the same way, with only the lower-case creationTimestamp passing.
  EXPECT_TRUE(ValidateV1MfaConveyancePreference("Direct"));
  EXPECT_TRUE(ValidateV1UserSummarySortFields("CreationTimestamp"));
  // The capital V matters: "keyValue" is in the list, "keyvalue" is not.
  EXPECT_FALSE(ValidateV1SearchFilterPropertyType("keyValue"));
  EXPECT_TRUE(ValidateV1SearchFilterPropertyType("keyvalue"));
  EXPECT_FALSE(ValidateV1ResourceLimitType("tarvocluster"));
  // Pins the length of the list, so adding or removing a resource limit type means changing this
  // number as well.
  EXPECT_EQ(V1ResourceLimitTypeValues().size(), 23u);
  EXPECT_FALSE(ValidateV1EdgeHostsMetadataSortFields("lastModifiedTimestamp"));
  EXPECT_FALSE(ValidateV1MfaConveyancePreference("direct"));
  EXPECT_FALSE(ValidateV1UserSummarySortFields("creationTimestamp"));
  EXPECT_TRUE(ValidateV1UserSummarySortFields("email"));
  // The braces form a list of function pointers, which compiles only while all the validators
  // named in it share one signature.
  for (auto* v : {&ValidateV1SearchFilterConjunctionOperator, &ValidateV1SearchFilterStringOperator,
                  &ValidateV1SearchSortFields, &ValidateV1ProjectFilterSortFields, &ValidateV1TeamSummarySortFields,
                  &ValidateV1SearchFilterKeyValueOperator, &ValidateV1ClusterPairMetadataSortFields}) {
    // The empty text is refused here, whereas a record such as V1AuthLoginEntity in the validation
    // cases passes with an authType of "".
    Failure f = (*v)("");
    // ASSERT, because the two checks below inspect the failure and mean nothing without one. It
    // ends the whole test, so validators later in the list are then not tried.
    ASSERT_TRUE(f);
    // The validator reports one plain failure, not a composite with a single entry.
    EXPECT_FALSE(f.IsComposite());
    // The value is checked on its own, outside any record, so the failure has no key to name.
    EXPECT_EQ(f.Name(), "");
  }
}

// UnmarshalBinary returns an error that is true when decoding failed, so EXPECT_TRUE here expects
// a refusal. A JSON list or object is not converted to fit a field of another kind; the whole call
// fails instead.
TEST(AccessRecords, DecodingKeepsSingleTexts) {
  V1OpenIDProviderMetadataResponse meta;
  EXPECT_TRUE(meta.UnmarshalBinary(R"({"claims_supported":["sub"]})"));
  V1JWKResponse key;
  EXPECT_TRUE(key.UnmarshalBinary(R"({"key_ops":["sign"]})"));
  V1UserInfoResponse info;
  // The same rule for an object: address given as {"street":"x"} is refused, not flattened or
  // skipped.
  EXPECT_TRUE(info.UnmarshalBinary(R"({"address":{"street":"x"}})"));
  // The counterpart to claims_supported in the same record: this key does take a list. It also
  // shows that meta can be decoded into again after a failed call.
  EXPECT_FALSE(meta.UnmarshalBinary(R"({"id_token_signing_alg_values_supported":["RS256"]})"));
  // An index outside int8 fails and keeps what was there.
  auto nic = ReadModel<V1EdgeNativeNic>(R"({"index":5})");
  // An int8 ends at 127, so 128 is the first value too large. The record already holds 5, which
  // lets the next line tell a kept value from one that wrapped to -128 or was reset to 0.
  EXPECT_TRUE(nic.UnmarshalBinary(R"({"index":128})"));
  EXPECT_EQ(nic.index, 5);
  auto token = ReadModel<V1EdgeToken>(R"({"spec":{"token":"t"}})");
  // "tomorrow" is not a timestamp, so the failure arises inside the nested spec and still has to
  // reach the caller of the outer record.
  EXPECT_TRUE(token.UnmarshalBinary(R"({"spec":{"expiry":"tomorrow"}})"));
  // The earlier spec is still in place with its token, so a failed decode has neither replaced nor
  // emptied the nested record.
  EXPECT_EQ(token.spec->token, "t");
}

// Each row plants one or more credentials in a record and looks at two outputs: the dump, which
// must hide them, and the wire form, which must still carry them. The edge token row places its
// secret inside a list entry's spec, so masking has to reach nested records too.
TEST(AccessRecords, SecretsAreMaskedInDumpsOnly) {
  struct Case {
    std::string name;
    // The first part is the masked dump, the second tells whether the wire form kept the value.
    std::pair<std::string, bool> got;
  } cases[] = {
      {"password sign-in", Dumps<V1AuthLogin>(R"({"emailId":"a@b","password":"secret-pw"})")},
      {"system sign-in", Dumps<V1SysLogin>(R"({"password":"secret-pw"})")},
      {"system token", Dumps<V1SysUserToken>(R"({"Authorization":"secret-jwt"})")},
      {"oidc sign-in", Dumps<V1OidcAuthLogin>(R"({"password":"secret-pw"})")},
      {"oidc token answer",
       Dumps<V1OidcAuthorizationTokenResponse>(R"({"access_token":"secret-a","id_token":"secret-i","refresh_token":"secret-r"})")},
      {"oidc auth", Dumps<V1OidcAuth>(R"({"oidcToken":"secret-o"})")},
      {"refresh", Dumps<V1OidcRefreshToken>(R"({"token":"secret-t"})")},
      {"rsa token", Dumps<V1UserRsaToken>(R"({"token":"secret-t"})")},
      {"plovik", Dumps<V1AuthPlovikLoginRequest>(R"({"secret":"secret-s"})")},
      {"service token request", Dumps<V1AuthServiceTokenRequest>(R"({"authKey":"secret-k"})")},
      {"havlo key", Dumps<V1HavloAuthKeyResponse>(R"({"authKey":"secret-k"})")},
      {"havlo key request", Dumps<V1AuthHavloKeyRequest>(R"({"pellowAuthToken":"secret-p","hostClusterUid":"h"})")},
      {"system login", Dumps<V1SystemServiceLogin>(R"({"authToken":"secret-a"})")},
      {"edge token", Dumps<V1EdgeTokens>(R"({"items":[{"spec":{"token":"secret-e"}}]})")},
  };
  for (const auto& c : cases) {
    // One search serves all rows because every planted credential starts with "secret-", while
    // harmless values such as "a@b" and "h" do not. A new row must keep that prefix, or this check
    // would pass without testing anything.
    EXPECT_EQ(c.got.first.find("secret-"), std::string::npos) << c.name << ": " << c.got.first;
    // Guards the other direction: masking that also changed the written JSON would send a useless
    // credential, and the search above would not notice.
    EXPECT_TRUE(c.got.second) << c.name << ": the wire form keeps the value";
  }
}

TEST(AccessRecords, GoldenRecords) {
  // The type argument and the record name have to be changed together, since the name selects the
  // golden that this type is checked against.
  ExpectGoldenRoundTrip<V1Workspace>("workspace", "access");
  ExpectGoldenRoundTrip<V1LoginResponse>("login_response", "access");
  ExpectGoldenRoundTrip<V1EdgeNativeMachines>("edge_machines", "access");
}

}  // namespace
}  // namespace nerith::models
