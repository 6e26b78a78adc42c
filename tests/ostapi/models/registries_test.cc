// Registry records: what is written, what validation reports, and that
// credentials never show in a masked dump.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using testsupport::ReadModel;
using testsupport::WriteModel;

// The text of a V1Time that was not set. Such times are still written, so the case of the unset
// sync status expects it twice.
constexpr const char* kZeroTime = "0001-01-01T00:00:00.000Z";

TEST(RegistryRecords, Writing) {
  // The texts in got are produced while the table is built, and the loop just compares them; name
  // tells which row failed.
  struct Case {
    std::string name;
    // Written either from a new record, which shows what unset fields give, or from one read from
    // JSON, which shows that a given empty or false value can be told from an absent one.
    std::string got;
    // A required key without a value is written as null, as are auth, endpoint and the ECR spec's
    // isPrivate. An unset list is null as well, while [] stays []. Flags differ by record:
    // isPrivate false is written by the Helm spec and left out by the Helm entity spec. A
    // providerType given as "" is kept, and an absent one is left out.
    std::string want;
  } cases[] = {
      {"pack spec without auth and endpoint", WriteModel(V1PackRegistrySpec{}),
       R"({"auth":null,"endpoint":null,"private":false})"},
      {"pack spec keeps an empty endpoint", WriteModel(ReadModel<V1PackRegistrySpec>(R"({"endpoint":"","auth":{}})")),
       R"({"auth":{},"endpoint":"","private":false})"},
      {"helm spec writes isPrivate false", WriteModel(V1HelmRegistrySpec{}),
       R"({"auth":null,"endpoint":null,"isPrivate":false})"},
      {"helm entity spec leaves isPrivate false out", WriteModel(V1HelmRegistrySpecEntity{}),
       R"({"auth":null,"endpoint":null})"},
      {"charts absent is null, skipSync false out", WriteModel(V1HelmRegistryCreateOption{}), R"({"charts":null})"},
      {"skipSync true", WriteModel(ReadModel<V1HelmRegistryCreateOption>(R"({"skipSync":true,"charts":[]})")),
       R"({"charts":[],"skipSync":true})"},
      {"sync status zero times", WriteModel(V1RegistrySyncStatus{}),
       std::string(R"({"isSyncSupported":false,"lastRunTime":")") + kZeroTime + R"(","lastSyncedTime":")" + kZeroTime +
           R"("})"},
      {"import entity", WriteModel(V1PackRegistryImportEntity{}), R"({"matchingRegistries":null})"},
      {"tls flags always", WriteModel(V1TLSConfiguration{}), R"({"enabled":false,"insecureSkipVerify":false})"},
      {"basic oci spec", WriteModel(V1BasicOciRegistrySpec{}),
       R"({"auth":null,"containsTarvoManifest":false,"endpoint":null})"},
      {"ecr spec without isPrivate", WriteModel(V1EcrRegistrySpec{}),
       R"({"containsTarvoManifest":false,"endpoint":null,"isPrivate":null})"},
      {"ecr spec isPrivate false, isSyncSupported false out",
       WriteModel(ReadModel<V1EcrRegistrySpec>(R"({"endpoint":"e","isPrivate":false,"isSyncSupported":false})")),
       R"({"containsTarvoManifest":false,"endpoint":"e","isPrivate":false})"},
      {"oci summary spec", WriteModel(V1OciRegistrySpec{}), R"({"containsTarvoManifest":false})"},
      {"oci entity without auth", WriteModel(V1OciRegistryEntity{}), "{}"},
      {"basic oci providerType set empty", WriteModel(ReadModel<V1BasicOciRegistrySpec>(R"({"providerType":""})")),
       R"({"auth":null,"containsTarvoManifest":false,"endpoint":null,"providerType":""})"},
      {"aws account", WriteModel(V1AwsCloudAccount{}), R"({"policyARNs":null})"},
      {"aws secret spec capValidation false out", WriteModel(V1AwsSecretSpec{}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// For required keys, being given is enough, so "" and {} pass while null counts as absent. For
// enumerations case counts, and the result of empty text depends on the field: it passes for an
// auth type and a credentialType but fails for providerType and partition. The accepted values
// differ by record too: "zarf" passes in a basic OCI spec and fails in an ECR one.
TEST(RegistryRecords, Validation) {
  // A registry list must have its items: absent or null fails, while [] passes. Items equal in
  // every key fail once, under the list's name; charts named "a" in versions 1 and 2 differ and
  // pass. Optional lists such as charts and matchingRegistries may be absent.
  struct Case {
    std::string name;
    // The failure itself is kept and not its shape, so that the loop can print its full text when
    // a row goes wrong.
    Failure got;
    // Parentheses mark a composite, and entries stand in key order. "(auth (charts) endpoint)" is
    // a spec without auth and endpoint whose createOption has duplicate charts: the nested failure
    // is placed where createOption sorts but shows just its own leaf name. "(((type)))" is
    // registry, spec and auth around the one bad field.
    std::string shape;
  } cases[] = {
      // Pack registries.
      {"pack spec empty endpoint and auth pass", ReadModel<V1PackRegistrySpec>(R"({"endpoint":"","auth":{}})").Validate(), ""},
      {"pack spec null endpoint", ReadModel<V1PackRegistrySpec>(R"({"endpoint":null,"auth":{}})").Validate(), "(endpoint)"},
      {"pack spec both missing", ReadModel<V1PackRegistrySpec>("{}").Validate(), "(auth endpoint)"},
      {"auth type Basic", ReadModel<V1PackRegistrySpec>(R"({"endpoint":"","auth":{"type":"Basic"}})").Validate(),
       "((type))"},
      {"auth type basic", ReadModel<V1RegistryAuth>(R"({"type":"basic"})").Validate(), ""},
      {"auth type empty", ReadModel<V1RegistryAuth>(R"({"type":""})").Validate(), ""},
      {"password and token any text",
       ReadModel<V1RegistryAuth>(R"({"password":"\u0000 ' \" x","token":"!!not base64!!"})").Validate(), ""},
      {"deep auth type keeps its name",
       ReadModel<V1PackRegistry>(R"({"spec":{"endpoint":"e","auth":{"type":"none"}}})").Validate(), "(((type)))"},
      {"sync status unset times", V1RegistrySyncStatus{}.Validate(), ""},
      {"pack list items null", ReadModel<V1PackRegistries>(R"({"items":null})").Validate(), "(items)"},
      {"pack list items []", ReadModel<V1PackRegistries>(R"({"items":[]})").Validate(), ""},
      {"pack list equal items",
       ReadModel<V1PackRegistries>(R"({"items":[{"kind":"k"},{"kind":"k"}]})").Validate(), "(items)"},
      {"pack list failing item keeps its names",
       ReadModel<V1PackRegistries>(R"({"items":[{"spec":{"endpoint":"e"}}]})").Validate(), "(((auth)))"},
      {"pack summary list items absent", ReadModel<V1PackRegistriesSummary>("{}").Validate(), "(items)"},
      {"registries metadata empty duplicates", ReadModel<V1RegistriesMetadata>(R"({"items":[{},{}]})").Validate(),
       "(items)"},
      {"import entity without matching registries", V1PackRegistryImportEntity{}.Validate(), ""},
      // Helm registries.
      {"helm entity spec both missing", ReadModel<V1HelmRegistrySpecEntity>("{}").Validate(), "(auth endpoint)"},
      {"helm entity spec empty endpoint and auth",
       ReadModel<V1HelmRegistrySpecEntity>(R"({"endpoint":"","auth":{}})").Validate(), ""},
      {"helm entity failures in key order",
       ReadModel<V1HelmRegistrySpecEntity>(
           R"({"createOption":{"charts":[{"name":"a","version":"1"},{"name":"a","version":"1"}]}})")
           .Validate(),
       "(auth (charts) endpoint)"},
      {"charts of one name, two versions",
       ReadModel<V1HelmRegistryCreateOption>(R"({"charts":[{"name":"a","version":"1"},{"name":"a","version":"2"}]})")
           .Validate(),
       ""},
      {"charts absent", V1HelmRegistryCreateOption{}.Validate(), ""},
      {"helm spec without auth", ReadModel<V1HelmRegistrySpec>(R"({"endpoint":"e"})").Validate(), "(auth)"},
      {"helm list items null", ReadModel<V1HelmRegistries>(R"({"items":null})").Validate(), "(items)"},
      {"helm list items []", ReadModel<V1HelmRegistries>(R"({"items":[]})").Validate(), ""},
      {"helm summary list items absent", ReadModel<V1HelmRegistriesSummary>("{}").Validate(), "(items)"},
      {"helm summary without endpoint", ReadModel<V1HelmRegistrySummary>(R"({"spec":{"isPrivate":true}})").Validate(), ""},
      // OCI registries.
      {"basic zarf", ReadModel<V1BasicOciRegistrySpec>(R"({"auth":{},"endpoint":"e","providerType":"zarf"})").Validate(), ""},
      {"basic Helm", ReadModel<V1BasicOciRegistrySpec>(R"({"auth":{},"endpoint":"e","providerType":"Helm"})").Validate(),
       "(providerType)"},
      {"basic empty providerType", ReadModel<V1BasicOciRegistrySpec>(R"({"auth":{},"endpoint":"e","providerType":""})").Validate(),
       "(providerType)"},
      {"basic no providerType", ReadModel<V1BasicOciRegistrySpec>(R"({"auth":{},"endpoint":"e"})").Validate(), ""},
      {"basic failures in key order", ReadModel<V1BasicOciRegistrySpec>(R"({"providerType":"oci"})").Validate(),
       "(auth endpoint providerType)"},
      {"ecr zarf", ReadModel<V1EcrRegistrySpec>(R"({"endpoint":"e","isPrivate":true,"providerType":"zarf"})").Validate(),
       "(providerType)"},
      {"ecr empty providerType", ReadModel<V1EcrRegistrySpec>(R"({"endpoint":"e","isPrivate":true,"providerType":""})").Validate(),
       "(providerType)"},
      {"ecr pack, no auth needed", ReadModel<V1EcrRegistrySpec>(R"({"endpoint":"e","isPrivate":false,"providerType":"pack"})").Validate(),
       ""},
      {"ecr without isPrivate", ReadModel<V1EcrRegistrySpec>(R"({"endpoint":"e"})").Validate(), "(isPrivate)"},
      {"ecr failures in key order",
       ReadModel<V1EcrRegistrySpec>(R"({"credentials":{"credentialType":"STS"},"providerType":"Helm"})").Validate(),
       "((credentialType) endpoint isPrivate providerType)"},
      {"ecr credentials partition keeps its name",
       ReadModel<V1EcrRegistry>(R"({"spec":{"endpoint":"e","isPrivate":true,"credentials":{"partition":"moon"}}})").Validate(),
       "(((partition)))"},
      {"oci list items null", ReadModel<V1OciRegistries>(R"({"items":null})").Validate(), "(items)"},
      {"oci list items []", ReadModel<V1OciRegistries>(R"({"items":[]})").Validate(), ""},
      {"oci entity without auth", ReadModel<V1OciRegistryEntity>(R"({"endpoint":"e","type":"anything"})").Validate(), ""},
      {"oci entity auth type", ReadModel<V1OciRegistryEntity>(R"({"auth":{"type":"Token"}})").Validate(), "((type))"},
      {"registry conf auth type", ReadModel<V1RegistryConfigEntity>(R"({"config":{"auth":{"type":"x"}}})").Validate(),
       "(((type)))"},
      // AWS account credentials.
      {"partition aws-iso-b", ReadModel<V1AwsCloudAccount>(R"({"partition":"aws-iso-b"})").Validate(), ""},
      {"partition upper case", ReadModel<V1AwsCloudAccount>(R"({"partition":"AWS-ISO-B"})").Validate(), "(partition)"},
      {"partition present empty", ReadModel<V1AwsCloudAccount>(R"({"partition":""})").Validate(), "(partition)"},
      {"sts without sts record", ReadModel<V1AwsCloudAccount>(R"({"credentialType":"sts"})").Validate(), ""},
      {"credential type upper case", ReadModel<V1AwsCloudAccount>(R"({"credentialType":"STS"})").Validate(),
       "(credentialType)"},
      {"credential type empty", ReadModel<V1AwsCloudAccount>(R"({"credentialType":""})").Validate(), ""},
  };
  // The name finds the row, and the text gives the messages that the shape leaves out.
  for (const auto& c : cases) EXPECT_EQ(testsupport::FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();

  // A required key missing reads as the usual failure of the body.
  Failure f = V1PackRegistrySpec{}.Validate();
  // The code is asked of the composite itself, without going into its entries.
  EXPECT_EQ(f.Code(), 422);
  // One heading line, then one line for each entry in key order, with no line break at the end.
  EXPECT_EQ(f.Text(), "validation failure list:\nauth in body is required\nendpoint in body is required");
}

TEST(RegistryRecords, CredentialsAreMaskedInDumps) {
  // Whole dumps are compared, so a secret that shows through and a plain field masked by mistake
  // both fail.
  struct Case {
    std::string name;
    std::string got;
    // A given secret becomes eight asterisks whatever its length: "pw-1" has four characters and
    // "pem-key" seven, and both look the same. A secret that was not set is left out, so the OCI
    // auth shows a password key and no token key. The user name and the certificate stay readable.
    std::string want;
  };
  // The secrets lie at two depths: password and token in auth, and the key in the tls record
  // inside it. The adjacent raw strings are joined into one JSON text.
  auto pack = ReadModel<V1PackRegistry>(
      R"({"spec":{"endpoint":"e","auth":{"username":"u","password":"pw-1","token":"tok-1",)"
      R"("tls":{"certificate":"cert","key":"pem-key"}}}})");
  auto oci = ReadModel<V1OciRegistryEntity>(R"({"auth":{"password":"pw-2"},"endpoint":"e"})");
  // Here the password lies on the record itself, with nothing nested.
  auto image = ReadModel<V1OciImageRegistry>(R"({"username":"u","password":"pw-3"})");
  // The access key is masked as well as the secret key and the token. policyARNs was not given and
  // still appears as null, since masking changes values and not which keys are written.
  auto ecr = ReadModel<V1EcrRegistrySpec>(
      R"({"endpoint":"e","isPrivate":true,"credentials":{"accessKey":"AK","secretKey":"sk-1","secretToken":"st-1"}})");
  // Each record is passed with the Descriptor() of its own type, so the pairs must be kept
  // matching when a row is added.
  Case cases[] = {
      {"pack", *openapi::MarshalMasked(V1PackRegistry::Descriptor(), &pack),
       R"({"spec":{"auth":{"password":"********","tls":{"certificate":"cert","enabled":false,)"
       R"("insecureSkipVerify":false,"key":"********"},"token":"********","username":"u"},"endpoint":"e","private":false}})"},
      {"oci", *openapi::MarshalMasked(V1OciRegistryEntity::Descriptor(), &oci),
       R"({"auth":{"password":"********"},"endpoint":"e"})"},
      {"image registry", *openapi::MarshalMasked(V1OciImageRegistry::Descriptor(), &image),
       R"({"password":"********","username":"u"})"},
      {"ecr", *openapi::MarshalMasked(V1EcrRegistrySpec::Descriptor(), &ecr),
       R"({"containsTarvoManifest":false,"credentials":{"accessKey":"********","policyARNs":null,"secretKey":"********",)"
       R"("secretToken":"********"},"endpoint":"e","isPrivate":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The wire form keeps them.
  EXPECT_NE(WriteModel(pack).find(R"("password":"pw-1")"), std::string::npos);
}

}  // namespace
}  // namespace nerith::models
