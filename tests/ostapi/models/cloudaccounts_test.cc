// Cloud account records: the required credentials and their order, the
// enumerations that differ from their named twins, the patch list, the
// written forms of the shared status and settings, and the masking of every
// credential in dumps.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/ostapi/models/golden_support.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::Shape;
using testsupport::WriteModel;

// Being required means being present: {"clientId":"","clientSecret":"","tenantId":""} passes,
// while a null password fails just like a missing one. The missing keys are reported together in
// one composite and not one at a time, so {} as an Azure account gives (clientId clientSecret
// tenantId). Seen from the enclosing account the same failure gains one pair, ((tenantId)), and an
// account with no spec at all passes, because the credentials are checked only once a spec is
// there.
TEST(CloudAccounts, RequiredCredentialsInKeyOrder) {
  struct Case {
    std::string name;
    // Already the finished shape as text: Shape reads the JSON, validates the record and renders
    // the failure in one call, so a mismatch shows key names and nesting but no messages.
    std::string got;
    std::string want;
  } cases[] = {
      {"azure from {}", Shape<V1AzureCloudAccount>("{}"), "(clientId clientSecret tenantId)"},
      {"azure empty texts", Shape<V1AzureCloudAccount>(R"({"clientId":"","clientSecret":"","tenantId":""})"), ""},
      {"vsphere from {}", Shape<V1VsphereCloudAccount>("{}"), "(password username vcenterServer)"},
      {"vsphere null password", Shape<V1VsphereCloudAccount>(R"({"password":null,"username":"","vcenterServer":""})"),
       "(password)"},
      {"openstack from {}", Shape<V1OpenStackCloudAccount>("{}"), "(identityEndpoint password username)"},
      {"openstack empty password", Shape<V1OpenStackCloudAccount>(R"({"identityEndpoint":"e","password":"","username":"u"})"),
       ""},
      {"maas from {}", Shape<V1MaasCloudAccount>("{}"), "(apiEndpoint apiKey)"},
      {"maas empty key", Shape<V1MaasCloudAccount>(R"({"apiEndpoint":"x","apiKey":""})"), ""},
      // The spec's failures come up as its own composite, without "spec.".
      {"azure account lacking tenant", Shape<V1AzureAccount>(R"({"spec":{"clientId":"c","clientSecret":"s"}})"),
       "((tenantId))"},
      {"account without spec", Shape<V1MaasAccount>(R"({"kind":"k"})"), ""},
      // Nothing of a custom account can fail but its metadata and status.
      {"custom entity", Shape<V1CustomAccountEntity>(R"({"spec":{"credentials":null}})"), ""},
      {"gcp entity empty spec", Shape<V1GcpAccountEntity>(R"({"spec":{}})"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Missing credentials are written as null; an unset insecure as false.
  EXPECT_EQ(WriteModel(V1AzureCloudAccount{}), R"({"clientId":null,"clientSecret":null,"tenantId":null})");
  // The password is null when unset but insecure is false, so a reader of the written text can
  // tell a missing password and cannot tell a missing switch.
  EXPECT_EQ(WriteModel(V1VsphereCloudAccount{}),
            R"({"insecure":false,"password":null,"username":null,"vcenterServer":null})");
  EXPECT_EQ(WriteModel(V1OpenStackCloudAccount{}), R"({"identityEndpoint":null,"password":null,"username":null})");
  // A null in the written form does not mark a key as required: preferredSubnets is written as
  // null here, yet validating {} names only apiEndpoint and apiKey.
  EXPECT_EQ(WriteModel(V1MaasCloudAccount{}), R"({"apiEndpoint":null,"apiKey":null,"preferredSubnets":null})");
  // Null stands for credentials that were never set, and an empty map that was read comes back as
  // {} in the next check. The member has to keep both states, and replacing one with the other
  // would change what is sent.
  EXPECT_EQ(WriteModel(V1CustomCloudAccount{}), R"({"credentials":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1CustomCloudAccount>(R"({"credentials":{}})")), R"({"credentials":{}})");
}

// The same idea has different value lists in different records, so they can't be merged. "public"
// is a value of the Azure entity list but is refused by the account's azureEnvironment key. An
// empty text that is present fails here as well, unlike the type of an app tier entity, where ""
// passes.
TEST(CloudAccounts, EnumerationsOfTheAccountKeys) {
  // A fragment without braces that holds the three required keys. The rows wrap it and append the
  // key under test after a comma, so only azureEnvironment can fail; leaving one of the three out
  // would add its name to the shapes.
  const std::string creds = R"("clientId":"c","clientSecret":"s","tenantId":"t")";
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  } cases[] = {
      {"azure public", Shape<V1AzureCloudAccount>("{" + creds + R"(,"azureEnvironment":"AzurePublicCloud"})"), ""},
      {"azure both government names", Shape<V1AzureCloudAccount>("{" + creds + R"(,"azureEnvironment":"AzureUSGovernment"})"),
       ""},
      {"azure lower case", Shape<V1AzureCloudAccount>("{" + creds + R"(,"azureEnvironment":"azurepubliccloud"})"),
       "(azureEnvironment)"},
      // The entity table's names are no values of the account's key.
      {"azure entity name", Shape<V1AzureCloudAccount>("{" + creds + R"(,"azureEnvironment":"public"})"),
       "(azureEnvironment)"},
      {"azure present empty", Shape<V1AzureCloudAccount>("{" + creds + R"(,"azureEnvironment":""})"),
       "(azureEnvironment)"},
      {"aws partition iso", Shape<V1AwsCloudAccount>(R"({"partition":"aws-iso"})"), ""},
      {"aws credential type in an account", Shape<V1AwsAccount>(R"({"spec":{"credentialType":"STS"}})"),
       "((credentialType))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Validation runs on a temporary record, and the result is kept so that its entries can be read
  // afterwards.
  auto env = ReadModel<V1AzureCloudAccount>("{" + creds + R"(,"azureEnvironment":"public"})").Validate();
  // Entry 0 exists because this input is the one that fails with a single name in the table above.
  // The message lists the accepted values separated by spaces, and both government names are among
  // them.
  EXPECT_EQ(env.Entries()[0].Message(),
            "azureEnvironment in body should be one of [AzureChinaCloud AzurePublicCloud AzureUSGovernment "
            "AzureUSGovernmentCloud]");

  // The named partition list holds only two of the four values the key takes.
  EXPECT_FALSE(ValidateV1AwsPartition("aws-us-gov"));
  // The same "aws-iso" passes as the partition key of an account in the table above, so this
  // validator can't stand in for the check of that key.
  openapi::Failure iso = ValidateV1AwsPartition("aws-iso");
  // Stops the test if there is no failure, since the name and message read next would then have
  // nothing to describe.
  ASSERT_TRUE(iso);
  EXPECT_EQ(iso.Name(), "");
  EXPECT_EQ(iso.Message(), " in body should be one of [aws aws-us-gov]");
  // This list has no value in common with the named one: aws-iso and aws-iso-b here, aws and
  // aws-us-gov there.
  EXPECT_EQ(V1AwsSecretSpecInputEntityPartitionValues(), (std::vector<std::string>{"aws-iso", "aws-iso-b"}));
  // Holds the short "public" that the account key turned down, which shows that the two Azure
  // tables are kept apart.
  EXPECT_EQ(V1AzureAccountEntitySpecAzureEnvironmentValues(),
            (std::vector<std::string>{"azure-china", "azure-government", "public"}));

  // Cloud categories: exact case, and a failure without a name.
  EXPECT_FALSE(ValidateV1CloudCategory("edge"));
  // The message begins with a blank because the key name before it is empty. The values appear as
  // datacenter, cloud, edge, which is not alphabetical, so sorting this list would change the
  // message.
  EXPECT_EQ(ValidateV1CloudCategory("Edge").Message(), " in body should be one of [datacenter cloud edge]");
}

// An absent list and a null list both fail as (items), but an empty one passes. When an account
// inside a list fails, the list and the account each add a pair:
// {"items":[{"spec":{"username":"a"}},{"spec":{}}]} gives (((identityEndpoint password))) for
// list, account and spec. The username is set in the first account, so it is not named.
TEST(CloudAccounts, SummaryAndListsOfAccounts) {
  // Placed twice in one list it must count as a duplicate. The two copies are read separately and
  // hold nested objects, so the comparison has to look at the content; next to {"kind":"aws"} it
  // differs and the list passes.
  const std::string item = R"({"kind":"aws","metadata":{"uid":"u"},"specSummary":{"accountId":"1"},"status":{}})";
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"{}", "(items)"},
      {R"({"items":null})", "(items)"},
      {R"({"items":[]})", ""},
      {R"({"items":[)" + item + "," + item + "]}", "(items)"},
      {R"({"items":[)" + item + R"(,{"kind":"aws"}]})", ""},
  };
  // The rows have no label, so the JSON itself is printed on a mismatch.
  for (const auto& c : cases) EXPECT_EQ(Shape<V1CloudAccountsSummary>(c.json), c.want) << c.json;
  // Null for a list that was never set, against [] for one that was read empty. Only the second
  // would pass validation if it were read again.
  EXPECT_EQ(WriteModel(V1CloudAccountsSummary{}), R"({"items":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1CloudAccountsSummary>(R"({"items":[]})")), R"({"items":[]})");

  // Two bad accounts: only the first one's failures come back.
  EXPECT_EQ(Shape<V1OpenStackAccounts>(R"({"items":[{"spec":{"username":"a"}},{"spec":{}}]})"),
            "(((identityEndpoint password)))");
  // Two nulls are equal to each other, so the list is refused as holding duplicates although
  // neither item has anything to validate.
  EXPECT_EQ(Shape<V1GcpAccounts>(R"({"items":[null,null]})"), "(items)");
}

// Whether an unset value is written depends on the record and not on its type: one false switch is
// written below and another is left out, so no common rule for booleans would satisfy both checks.
TEST(CloudAccounts, SharedStatusAndSettingsAreWrittenWhole) {
  // Kept in a variable because the same record is first validated and then written.
  auto status = ReadModel<V1CloudAccountStatus>("{}");
  // A status without any key is valid, so unset times are no failure.
  EXPECT_FALSE(status.Validate());
  EXPECT_EQ(WriteModel(status),
            R"({"tokenExpiry":"0001-01-01T00:00:00.000Z","tokenGenerationTime":"0001-01-01T00:00:00.000Z"})");
  // The switch is written as false though the input never mentioned it.
  EXPECT_EQ(WriteModel(ReadModel<V1CloudAccountSettings>("{}")), R"({"disablePropertiesRequest":false})");
  // Here an explicit false is dropped, so after a round trip it can't be told from a switch that
  // was never given.
  EXPECT_EQ(WriteModel(ReadModel<V1AwsSecretSpec>(R"({"isCapValidationEnabled":false})")), "{}");
}

// The patch is a plain list with no record around it, so reading, validating and writing go
// through free functions in place of ReadModel and WriteModel.
TEST(CloudAccounts, PatchListIsABareArray) {
  V1CloudAccountsPatch patch;
  auto v = json::Parse(R"([null,{"op":"add","path":"/spec/apiKey","value":"k"}])");
  // Guards the dereference of v on the next line: with text that does not parse there would be no
  // value to read.
  ASSERT_TRUE(v);
  ASSERT_FALSE(ReadV1CloudAccountsPatch(patch, *v));
  // The null entry is skipped and "add" is accepted, so the list as a whole is valid.
  EXPECT_FALSE(ValidateV1CloudAccountsPatch(patch));
  json::Writer w;
  WriteV1CloudAccountsPatch(patch, w);
  // The null keeps its place in front of the real entry. Dropping it on writing would shift the
  // entries that follow.
  EXPECT_EQ(w.Take(), R"([null,{"op":"add","path":"/spec/apiKey","value":"k"}])");

  // The first bad entry's composite comes back unchanged; later ones are not
  // looked at.
  v = json::Parse(R"([{"op":"ADD","path":"/a"},{"path":"/b"}])");
  ASSERT_TRUE(v);
  ASSERT_FALSE(ReadV1CloudAccountsPatch(patch, *v));
  // "ADD" fails on its case. The shape has a single pair, that of the entry, because a bare list
  // adds no level, unlike the account lists, where the enclosing record adds one.
  EXPECT_EQ(FailureShape(ValidateV1CloudAccountsPatch(patch)), "(op)");
  // An empty patch has nothing to check and passes; there is no required key here as there is for
  // "items".
  EXPECT_FALSE(ValidateV1CloudAccountsPatch(V1CloudAccountsPatch{}));
}

// Sensitive values in the table begin with "secret-", so one search finds a leak of any of them
// wherever it sits. Key names such as secretKey or secretSpec lack the hyphen and can't set it
// off. The AWS row has credentials at two depths, the TLS key lying inside secretSpec, and the
// custom row expects the whole map to be hidden, "user" included.
TEST(CloudAccounts, CredentialsAreMaskedInDumpsOnly) {
  struct Case {
    std::string name;
    // The first part is the dumped text, the second tells whether the wire form still holds the
    // value.
    std::pair<std::string, bool> got;
  } cases[] = {
      {"aws", Dumps<V1AwsAccount>(R"({"spec":{"accessKey":"secret-ak","secretKey":"secret-sk",)"
                                  R"("secretToken":"secret-st","secretSpec":{"tls":{"key":"secret-tls"}}}})")},
      {"azure", Dumps<V1AzureAccount>(R"({"spec":{"clientId":"c","clientSecret":"secret-cs","tenantId":"t"}})")},
      {"gcp", Dumps<V1GcpAccount>(R"({"spec":{"jsonCredentials":"secret-json"}})")},
      {"gcp entity", Dumps<V1GcpAccountEntity>(R"({"spec":{"jsonCredentials":"secret-json"}})")},
      {"vsphere", Dumps<V1VsphereAccount>(R"({"spec":{"password":"secret-pw","username":"u"}})")},
      {"openstack", Dumps<V1OpenStackAccount>(R"({"spec":{"password":"secret-pw","username":"u"}})")},
      {"maas", Dumps<V1MaasAccount>(R"({"spec":{"apiKey":"secret-key","apiEndpoint":"e"}})")},
      {"custom", Dumps<V1CustomAccountEntity>(R"({"spec":{"credentials":{"token":"secret-tok","user":"secret-u"}}})")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.first.find("secret-"), std::string::npos) << c.name << ": " << c.got.first;
    // Without this check, a dump that simply dropped the key would pass the search above.
    EXPECT_NE(c.got.first.find("********"), std::string::npos) << c.name;
    EXPECT_TRUE(c.got.second) << c.name << ": the wire form keeps the value";
  }
  // Names, endpoints and the server's TLS switch stay readable.
  auto vs = Dumps<V1VsphereAccount>(R"({"spec":{"insecure":true,"password":"secret-pw","username":"admin"}})");
  // Key and value are searched together, so a value masked or moved under another key would be
  // noticed.
  EXPECT_NE(vs.first.find(R"("insecure":true)"), std::string::npos);
  EXPECT_NE(vs.first.find(R"("username":"admin")"), std::string::npos);
}

}  // namespace
}  // namespace nerith::models
