// Messages of the catalogue's records when translation files are installed.
#include <gtest/gtest.h>

#include "kelvo/i18n/install.h"
#include "ostrel/base/vexerr/functions.h"
#include "ostrel/base/vexerr/kinds.h"
#include "ostrel/base/vexerr/messages.h"
#include "ostrel/base/vexerr/sweep.h"
#include "kelvo/i18n/i18n.h"

namespace ostrel::base::vexerr {
namespace {

// The ID is the key, and the {{.name}} parts are filled from the record's data. The text of
// CausedBy brings its own spaces, because it is put straight between a message and its cause. One
// placeholder, {{.nothing}}, matches no data on purpose, and there is no entry for
// AwsImageNotAvailable, so both fallbacks can be seen.
constexpr const char* kMessages = R"({
  "CausedBy": " caused by: ",
  "user": "User",
  "cluster": "Cluster",
  "InvalidToken": "token {{.token}} is not valid",
  "OrvanePairingCodeExpired": "pairing code {{.code}} expired at {{.expiry}}",
  "EmailSendFailed": "mail not sent",
  "ResourceNotFound": "{{.kind}} {{.identifier}} not found",
  "ResourceNotFoundInSystem": "{{.kind}} {{.identifier}} not found in the system",
  "ResourceNotFoundInProject": "{{.kind}} {{.identifier}} not found in project {{.project}}",
  "ResourceNotFoundWithFilter": "no {{.resType}} matches {{.params}}",
  "CloudWatchLogGroupGet": "log group {{.name}} unavailable",
  "InvalidCertificate": "certificate of {{.acsUrl}} is not valid",
  "InValidCertificate": "the certificate is not valid",
  "AwsNoRegionsAccess": "no access to any region",
  "MissingTarvoVersion": "version missing{{.nothing}}"
})";

class Localized : public testing::Test {
 protected:
  // The install call returns an error, which counts as false when all went well. A failed
  // assertion here keeps the test body from running. The installed texts outlive the test, so
  // TearDown has to remove them again.
  void SetUp() override { ASSERT_FALSE(nerith::i18n::InstallMessageFiles({{"en.json", kMessages}})); }
  void TearDown() override { nerith::i18n::UninstallForTesting(); }
};

nerith::Error Plain(std::string text) { return nerith::Error::New(std::move(text)); }

TEST_F(Localized, MessagesComeFromTheFiles) {
  EXPECT_EQ(AwsNoRegionsAccess()->Message(), "no access to any region");  // no data: by ID
  EXPECT_EQ(MissingTarvoVersion()->Message(), "version missing<no value>");  // empty data: by template
  // The cause is part of the message itself: own text, then the CausedBy text, then the cause's
  // text.
  EXPECT_EQ(EmailSendFailed(Plain("smtp down"))->Message(), "mail not sent caused by: smtp down");
  // The create function takes its text from the CloudWatchLogGroupGet entry; the table has none
  // under the function's own name.
  EXPECT_EQ(CloudWatchLogGroupCreate("g1", {})->Message(), "log group g1 unavailable");
  // Names that differ in letter case only are different messages.
  EXPECT_EQ(InvalidCertificate("https://idp", nullptr)->Message(), "certificate of https://idp is not valid");
  EXPECT_EQ(InValidCertificate(nullptr)->Message(), "the certificate is not valid");
  // No text: the ID itself.
  EXPECT_EQ(AwsImageNotAvailable()->Message(), "AwsImageNotAvailable");

  // A kind is replaced by its text when it has one. "widget" has no entry and comes back as given.
  EXPECT_EQ(GetKindStr("cluster"), "Cluster");
  EXPECT_EQ(GetKindStr("Cluster"), "Cluster");
  EXPECT_EQ(GetKindStr("widget"), "widget");
  EXPECT_EQ(LocalizeMessage("user"), "User");
  EXPECT_EQ(Localize("ResourceNotFound", DataMap{{"kind", Value("pack")}, {"identifier", Value("p1")}}),
            "pack p1 not found");
}

TEST_F(Localized, ResourceNotFoundForms) {
  EXPECT_EQ(ResourceNotFound("cluster", "c1", nullptr)->Message(), "Cluster c1 not found");
  // The flag decides first: with true the system form is used and the project "p1" is left out.
  // With false the project form is used, unless the project is empty, which gives the plain form.
  EXPECT_EQ(ResourceNotFoundWithScope("cluster", "c1", true, "p1", nullptr)->Message(),
            "Cluster c1 not found in the system");
  EXPECT_EQ(ResourceNotFoundWithScope("cluster", "c1", false, "p1", nullptr)->Message(),
            "Cluster c1 not found in project p1");
  EXPECT_EQ(ResourceNotFoundWithScope("cluster", "c1", false, "", nullptr)->Message(), "Cluster c1 not found");
  // Each filter entry is written as "name : value " with a space after it, so the message ends in
  // a space.
  EXPECT_EQ(ResourceNotFoundWithFilter(DataMap{{"name", Value("web")}}, "pack", nullptr)->Message(),
            "no pack matches name : web ");
  // Given a not-found cause, the failure turns into a ResourceNotFound record whose kind is
  // "user", shown here by its text "User".
  auto user = UserGetFailure("bob", UserNotFound(nullptr));
  EXPECT_EQ(user->Code(), "ResourceNotFound");
  EXPECT_EQ(user->Message(), "User bob not found");
  // The translated kind is stored in the data too, not just put into the message. This ID has no
  // text in the table, so the test looks at the data.
  EXPECT_EQ(ResourceAlreadyExists("cluster", "c1", nullptr)->Data()->at("resType").AsString(), "Cluster");
}

TEST_F(Localized, SecretsNeverReachTheMessage) {
  auto token = InvalidToken("tok-123");
  EXPECT_EQ(token->Message(), "token ******** is not valid");
  // The mask is in the stored data as well, so the full text, which prints that data, shows eight
  // stars and not the value.
  EXPECT_EQ(token->Text(), "InvalidToken: token ******** is not valid\ndata: {\"token\":\"********\"}");
  auto code = OrvanePairingCodeExpired("483920", "noon");
  EXPECT_EQ(code->Message(), "pairing code ******** expired at noon");
  // A record that carries the masked one as its cause.
  auto outer = EmailSendFailed(code);
  EXPECT_EQ(outer->Message(), "mail not sent caused by: pairing code ******** expired at noon");
  // The full text also prints the cause's data, a second way by which the code could get out.
  EXPECT_EQ(outer->Text().find("483920"), std::string::npos);
}

class Shipped : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(nerith::i18n::InstallMessageFiles({MessageFileEn()})); }
  void TearDown() override { nerith::i18n::UninstallForTesting(); }
};

TEST_F(Shipped, EveryKindHasAnEnglishText) {
  // The samples supply the arguments for each kind. Entries marked as functions are skipped; the
  // others are found by name and built through the same call.
  sweep::Samples samples;
  for (const auto& c : sweep::Cases()) {
    if (c.function) continue;
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(nerith::i18n::IsExists(c.code));
    ErrorPtr e = c.call(*FindKind(c.name), samples);
    ASSERT_TRUE(e);
    // A message equal to the code means that the lookup fell back to the ID. "<no value>" would
    // mean that a placeholder names something the data does not hold.
    EXPECT_NE(e->Message(), e->Code());
    EXPECT_EQ(e->Message().find("<no value>"), std::string::npos) << e->Message();
    EXPECT_EQ(e->Message().find(sweep::Samples::kSecret), std::string::npos);
  }
  for (const char* id : {"CausedBy", "user", "ResourceNotFoundInSystem", "ResourceNotFoundInProject",
                         "ResourceNotFoundWithFilter", "CloudWatchLogGroupGet"})
    EXPECT_TRUE(nerith::i18n::IsExists(id)) << id;
}

TEST_F(Shipped, Texts) {
  EXPECT_EQ(OrganizationNotFound("acme", "h1", nullptr)->Message(), "Organization not found (org: acme, host: h1)");
  EXPECT_EQ(EmailSendFailed(Plain("smtp down"))->Message(), "Email send failed caused by: smtp down");
  EXPECT_EQ(InvalidToken("tok-123")->Message(), "Invalid token (token: ********)");
  EXPECT_EQ(IPPoolExhausted("nw", "pool", 3, 1, 10)->Message(),
            "IP pool exhausted (nwName: nw, poolInfo: pool, required: 3, free: 1, total: 10)");
  // The kind stays in lower case here, while the small table above turns it into "Cluster": the
  // form comes from the installed file.
  EXPECT_EQ(ResourceNotFoundWithScope("cluster", "c1", true, "", nullptr)->Message(),
            "cluster c1 not found in the system");
  EXPECT_EQ(UserGetFailure("bob", UserNotFound(nullptr))->Message(), "user bob not found");
  EXPECT_EQ(CloudWatchLogGroupCreate("g1", {})->Message(), "CloudWatch log group g1 is not available");
}

}  // namespace
}  // namespace ostrel::base::vexerr
