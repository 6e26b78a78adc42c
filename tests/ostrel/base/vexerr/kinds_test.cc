// The constructors whose rows do more than store their arguments: exact
// texts of their records. No translation files are loaded here, so every
// message is its message ID.
#include <gtest/gtest.h>

#include <functional>

#include "ostrel/base/vexerr/functions.h"
#include "ostrel/base/vexerr/kinds.h"

namespace ostrel::base::vexerr {
namespace {

// Two kinds of check cover the constructors here. A table pairs a closure that builds a record
// with the exact text, JSON and cause count expected of it, and a loop runs all its rows. A second
// test reads settings such as the response type, component and retry flag, which those renderings
// leave out. The text has the form code: message, followed by a data line and a caused by part
// when the record has them. Plain supplies causes that are ordinary errors, as opposed to records
// with a code and component of their own.
nerith::Error Plain(std::string text) { return nerith::Error::New(std::move(text)); }

// A cause whose component is service. ResourceCreationFailed looks at this component when deciding
// whether to add the cause to its message, so the setting is what separates this record from a
// Plain cause.
ErrorPtr ServiceRecord() {
  auto e = NewVexerr("Inner", std::nullopt, nullptr);
  e->SetComponent("service");
  return e;
}

// One row of the table. The expected strings are compared whole, so key order, spaces and trailing
// separators count.
struct Case {
  const char* what;
  // Building is put off until the loop calls this, so that a failure is reported under the row's
  // trace.
  std::function<ErrorPtr()> make;
  // Causes follow one per line, each as its full text: a record as a cause shows up as Inner:
  // Inner.
  std::string text;
  // Holds only causes and data, without the code or message. A record as a cause appears here by
  // its message alone, Inner.
  std::string json;
  // Kept apart from the strings because a joined text can hide the number: DbUnmarshal merges x
  // and y into the single cause x; y.
  size_t causes;
};

// With no translations the message shows directly which ID was chosen. ResourceNotFoundWithScope
// checks the system flag first: true with project p1 gives ResourceNotFoundInSystem, false with p1
// gives ResourceNotFoundInProject, and false with an empty project gives plain ResourceNotFound.
// The code stays ResourceNotFound in all three. UserGetFailure goes by its cause: for UserNotFound
// it yields ResourceNotFound with kind user, for another record or a plain error it keeps its own
// code.
TEST(Kinds, IrregularConstructors) {
  // Data formats differ from kind to kind and must not be unified: the list a, b is stored as a,b
  // or ab or a , b or a; b, and an empty list as an empty string. Some numbers stay JSON numbers,
  // while InvalidScopeVisibility stores the text -1. SSH keys are cut to 10 bytes plus three dots:
  // 10 bytes stay whole, 11 are cut. In the row with a two-byte character at bytes 10 and 11, the
  // cut moves back to 9 bytes so that the character is not split.
  const std::vector<Case> cases = {
      {"code override, cause list appended", [] { return CloudWatchLogGroupCreate("grp", {Plain("a"), Plain("b")}); },
       "CloudWatchLogGroupGet: CloudWatchLogGroupGetCausedBya; b\ndata: {\"name\":\"grp\"}\ncaused by: a\nb",
       R"({"causes":["a","b"],"data":{"name":"grp"}})", 2},
      {"own code", [] { return CloudWatchLogStreamCreate("grp", {}); },
       "CloudWatchLogStreamCreate: CloudWatchLogStreamCreate\ndata: {\"name\":\"grp\"}", R"({"data":{"name":"grp"}})",
       0},
      {"cause first", [] { return CloudStorageUpdateFailed(Plain("io"), "aws"); },
       "CloudStorageUpdateFailed: CloudStorageUpdateFailed\ndata: {\"cloudType\":\"aws\"}\ncaused by: io",
       R"({"causes":["io"],"data":{"cloudType":"aws"}})", 1},
      {"append without a cause", [] { return AwsInvalidRegionError("mars-1"); },
       "AwsInvalidRegionError: AwsInvalidRegionError\ndata: {\"region\":\"mars-1\"}", R"({"data":{"region":"mars-1"}})",
       0},
      {"joined with commas", [] { return MissingPackImageAnnotations({"a", "b"}); },
       "MissingPackImageAnnotations: MissingPackImageAnnotations\ndata: {\"annotations\":\"a,b\"}",
       R"({"data":{"annotations":"a,b"}})", 0},
      {"empty list", [] { return MachinePoolZoneRemovalForbidden("pool", {}); },
       "MachinePoolZoneRemovalForbidden: MachinePoolZoneRemovalForbidden\ndata: {\"azs\":\"\",\"poolName\":\"pool\"}",
       R"({"data":{"azs":"","poolName":"pool"}})", 0},
      {"cause kept in the data, absent", [] { return GcpNoProjectsFound("img", nullptr); },
       "GcpNoProjectsFound: GcpNoProjectsFound\ndata: {\"causeMessage\":null,\"imageName\":\"img\"}",
       R"({"data":{"causeMessage":null,"imageName":"img"}})", 0},
      {"cause kept in the data", [] { return GcpImageGetFailure("img", Plain("quota")); },
       "GcpImageGetFailure: GcpImageGetFailureCausedByquota\ndata: {\"causeMessage\":\"quota\",\"imageName\":\"img\"}"
       "\ncaused by: quota",
       R"({"causes":["quota"],"data":{"causeMessage":"quota","imageName":"img"}})", 1},
      {"a text under the key cause", [] { return VsphereDataCenterFindFailure("u1", "no dc"); },
       "VsphereDataCenterFindFailure: VsphereDataCenterFindFailure\ndata: {\"cause\":\"no dc\",\"uid\":\"u1\"}",
       R"({"data":{"cause":"no dc","uid":"u1"}})", 0},
      {"kind name without a translation", [] { return ResourceNotFound("cluster", "c1", nullptr); },
       "ResourceNotFound: ResourceNotFound\ndata: {\"identifier\":\"c1\",\"kind\":\"cluster\"}",
       R"({"data":{"identifier":"c1","kind":"cluster"}})", 0},
      {"scope: system", [] { return ResourceNotFoundWithScope("cluster", "c1", true, "p1", nullptr); },
       "ResourceNotFound: ResourceNotFoundInSystem\ndata: "
       "{\"identifier\":\"c1\",\"isSystem\":true,\"kind\":\"cluster\",\"project\":\"p1\"}",
       R"({"data":{"identifier":"c1","isSystem":true,"kind":"cluster","project":"p1"}})", 0},
      {"scope: project", [] { return ResourceNotFoundWithScope("cluster", "c1", false, "p1", Plain("x")); },
       "ResourceNotFound: ResourceNotFoundInProject\ndata: "
       "{\"identifier\":\"c1\",\"isSystem\":false,\"kind\":\"cluster\",\"project\":\"p1\"}\ncaused by: x",
       R"({"causes":["x"],"data":{"identifier":"c1","isSystem":false,"kind":"cluster","project":"p1"}})", 1},
      {"scope: none", [] { return ResourceNotFoundWithScope("cluster", "c1", false, "", nullptr); },
       "ResourceNotFound: ResourceNotFound\ndata: "
       "{\"identifier\":\"c1\",\"isSystem\":false,\"kind\":\"cluster\",\"project\":\"\"}",
       R"({"data":{"identifier":"c1","isSystem":false,"kind":"cluster","project":""}})", 0},
      {"filter", [] { return ResourceNotFoundWithFilter(DataMap{{"name", Value("web")}}, "cluster", nullptr); },
       "ResourceNotFound: ResourceNotFoundWithFilter\ndata: {\"params\":\"name : web \",\"resType\":\"cluster\"}",
       R"({"data":{"params":"name : web ","resType":"cluster"}})", 0},
      {"filter of other values",
       [] { return ResourceNotFoundWithFilter(DataMap{{"a", Value(5)}, {"b", Value(true)}}, "pack", nullptr); },
       "ResourceNotFound: ResourceNotFoundWithFilter\ndata: {\"params\":\"a : 5 b : true \",\"resType\":\"pack\"}",
       R"({"data":{"params":"a : 5 b : true ","resType":"pack"}})", 0},
      {"empty filter", [] { return ResourceNotFoundWithFilter(DataMap{}, "cluster", nullptr); },
       "ResourceNotFound: ResourceNotFoundWithFilter\ndata: {\"params\":\"\",\"resType\":\"cluster\"}",
       R"({"data":{"params":"","resType":"cluster"}})", 0},
      {"creation failure, service cause", [] { return ResourceCreationFailed("cluster", "c1", ServiceRecord()); },
       "ResourceCreationFailed: ResourceCreationFailedCausedByInner\ndata: {\"name\":\"c1\",\"resType\":\"cluster\"}"
       "\ncaused by: Inner: Inner",
       R"({"causes":["Inner"],"data":{"name":"c1","resType":"cluster"}})", 1},
      {"creation failure, plain cause", [] { return ResourceCreationFailed("cluster", "c1", Plain("disk")); },
       "ResourceCreationFailed: ResourceCreationFailed\ndata: {\"name\":\"c1\",\"resType\":\"cluster\"}"
       "\ncaused by: disk",
       R"({"causes":["disk"],"data":{"name":"c1","resType":"cluster"}})", 1},
      {"names run together", [] { return RestrictedToService(nullptr, {"a", "b"}, "svc"); },
       "RestrictedToService: RestrictedToService\ndata: {\"authorizeServices\":\"ab\",\"serviceName\":\"svc\"}",
       R"({"data":{"authorizeServices":"ab","serviceName":"svc"}})", 0},
      {"decimal text", [] { return InvalidScopeVisibility(-1); },
       "InvalidScopeVisibility: InvalidScopeVisibility\ndata: {\"value\":\"-1\"}", R"({"data":{"value":"-1"}})", 0},
      {"spaced commas", [] { return ErrPackCoreLayersMissing({"a", "b"}); },
       "ErrPackCoreLayersMissing: ErrPackCoreLayersMissing\ndata: {\"layers\":\"a , b\"}",
       R"({"data":{"layers":"a , b"}})", 0},
      {"merged causes, none", [] { return DbUnmarshal("doc", {}); },
       "DbUnmarshal: DbUnmarshal\ndata: {\"value\":\"doc\"}\ncaused by: ", R"({"causes":[""],"data":{"value":"doc"}})",
       1},
      {"merged causes", [] { return DbUnmarshal("doc", {Plain("x"), Plain("y")}); },
       "DbUnmarshal: DbUnmarshal\ndata: {\"value\":\"doc\"}\ncaused by: x; y",
       R"({"causes":["x; y"],"data":{"value":"doc"}})", 1},
      {"cause list as it stands", [] { return FileCleanupFailure({Plain("1"), Plain("2"), Plain("3")}); },
       "FileCleanupFailure: FileCleanupFailure\ncaused by: 1\n2\n3", R"({"causes":["1","2","3"]})", 3},
      {"numbers stay numbers", [] { return IPPoolExhausted("nw", "pool", 3, 1, 10); },
       "IPPoolExhausted: IPPoolExhausted\ndata: "
       "{\"free\":1,\"nwName\":\"nw\",\"poolInfo\":\"pool\",\"required\":3,\"total\":10}",
       R"({"data":{"free":1,"nwName":"nw","poolInfo":"pool","required":3,"total":10}})", 0},
      {"status as a number", [] { return InvalidRegistryResponseStatus("helm", 404); },
       "InvalidRegistryResponseStatus: InvalidRegistryResponseStatus\ndata: {\"registryType\":\"helm\",\"status\":404}",
       R"({"data":{"registryType":"helm","status":404}})", 0},
      {"limits as numbers", [] { return ShouldBeInBetween("n", -5, 5); },
       "ShouldBeInBetween: ShouldBeInBetween\ndata: {\"lowerLimit\":-5,\"name\":\"n\",\"upperLimit\":5}",
       R"({"data":{"lowerLimit":-5,"name":"n","upperLimit":5}})", 0},
      {"key of 10 bytes", [] { return SshKeyValidationFailure("0123456789", nullptr); },
       "SshKeyValidationFailure: SshKeyValidationFailure\ndata: {\"sshKey\":\"0123456789\"}",
       R"({"data":{"sshKey":"0123456789"}})", 0},
      {"key of 11 bytes", [] { return SshKeyValidationFailure("0123456789A", nullptr); },
       "SshKeyValidationFailure: SshKeyValidationFailure\ndata: {\"sshKey\":\"0123456789...\"}",
       R"({"data":{"sshKey":"0123456789..."}})", 0},
      {"cut before a character", [] { return SshKeyValidationFailure("012345678\xc3\xa9xyz", nullptr); },
       "SshKeyValidationFailure: SshKeyValidationFailure\ndata: {\"sshKey\":\"012345678...\"}",
       R"({"data":{"sshKey":"012345678..."}})", 0},
      {"joined with semicolons", [] { return InvalidTagKey("k", {"a", "b"}, nullptr); },
       "InvalidTagKey: InvalidTagKey\ndata: {\"name\":\"k\",\"regexErr\":\"a; b\"}",
       R"({"data":{"name":"k","regexErr":"a; b"}})", 0},
      {"single entry", [] { return InvalidName("k", {"a"}, nullptr); },
       "InvalidName: InvalidName\ndata: {\"name\":\"k\",\"regexErr\":\"a\"}", R"({"data":{"name":"k","regexErr":"a"}})",
       0},
      {"user lookup, not found", [] { return UserGetFailure("u1", UserNotFound(nullptr)); },
       "ResourceNotFound: ResourceNotFound\ndata: {\"identifier\":\"u1\",\"kind\":\"user\"}\ncaused by: "
       "UserNotFound: UserNotFound",
       R"({"causes":["UserNotFound"],"data":{"identifier":"u1","kind":"user"}})", 1},
      {"user lookup, other failure", [] { return UserGetFailure("u1", InvalidEmail(nullptr)); },
       "UserGetFailure: UserGetFailure\ndata: {\"identifier\":\"u1\"}\ncaused by: InvalidEmail: InvalidEmail",
       R"({"causes":["InvalidEmail"],"data":{"identifier":"u1"}})", 1},
      {"user lookup, plain cause", [] { return UserGetFailure("u1", Plain("db")); },
       "UserGetFailure: UserGetFailure\ndata: {\"identifier\":\"u1\"}\ncaused by: db",
       R"({"causes":["db"],"data":{"identifier":"u1"}})", 1},
      {"empty data", [] { return MissingTarvoVersion(); }, "MissingTarvoVersion: MissingTarvoVersion\ndata: {}",
       R"({"data":{}})", 0},
      {"secret masked", [] { return OrvaneAlreadyPaired("gw", "483920"); },
       "OrvaneAlreadyPaired: OrvaneAlreadyPaired\ndata: {\"code\":\"********\",\"name\":\"gw\"}",
       R"({"data":{"code":"********","name":"gw"}})", 0},
  };
  // Empty parts are told apart from absent ones. MissingTarvoVersion has empty data and prints
  // data: {}, while FileCleanupFailure has no data and prints no such line. DbUnmarshal without
  // causes still carries one cause with empty text, so its caused by part ends after the space.
  // GcpNoProjectsFound without a cause keeps causeMessage in the data as null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call builds a fresh record, so rows cannot affect one another through a shared one.
    ErrorPtr e = c.make();
    ASSERT_TRUE(e);
    // Data keys print in sorted order whatever the argument order: ShouldBeInBetween takes the
    // name first, yet lowerLimit is printed before it. The filter text ends in a space after its
    // last pair, as in name : web followed by a space.
    EXPECT_EQ(e->Text(), c.text);
    auto json = JsonText(e->Json());
    // Rendering can yield no value, so this is checked before the dereference.
    ASSERT_TRUE(json.has_value());
    // Masking applies here too: the pairing code 483920 shows as asterisks both in this JSON and
    // in the text.
    EXPECT_EQ(*json, c.json);
    EXPECT_EQ(e->Causes().size(), c.causes);
  }
}

// These settings need their own checks because two records can render alike and still differ in
// how a caller treats them.
TEST(Kinds, SettingsThatTheTextDoesNotShow) {
  // Built with a service cause, which turns appending on; the table shows the matching message,
  // ResourceCreationFailedCausedByInner.
  auto creation = ResourceCreationFailed("cluster", "c1", ServiceRecord());
  EXPECT_TRUE(AsRecord(creation)->IsAppendCause());
  auto repo = NewVexerr("Repo", std::nullopt, nullptr);
  // Having a component is not enough. With repository instead of service the cause is still
  // stored, but the message stays the bare ID.
  repo->SetComponent("repository");
  auto not_appended = ResourceCreationFailed("cluster", "c1", repo);
  EXPECT_FALSE(AsRecord(not_appended)->IsAppendCause());
  EXPECT_EQ(not_appended->Message(), "ResourceCreationFailed");

  auto sso = UnauthorizedSsoLogin("bob");
  // Appending is on although there is no cause, so the message gains no CausedBy part. Only the
  // flag reveals the setting.
  EXPECT_TRUE(AsRecord(sso)->IsAppendCause());
  EXPECT_EQ(sso->Message(), "UnauthorizedSsoLogin");
  EXPECT_EQ(sso->Component(), "service");
  EXPECT_EQ(sso->ResponseErrType(), "UnAuthorized");

  // The flag decides even with an empty project, and the response type and component are set on
  // this path as well.
  auto scope = ResourceNotFoundWithScope("cluster", "c1", true, "", nullptr);
  EXPECT_EQ(scope->ResponseErrType(), "NotFound");
  EXPECT_EQ(scope->Component(), "repository");
  // Two kinds with nearly the same name answer differently: a taken name counts as BadRequest, an
  // existing resource as AlreadyExists.
  EXPECT_EQ(ResourceNameAlreadyExists("cluster", "c1")->ResponseErrType(), "BadRequest");
  EXPECT_EQ(ResourceAlreadyExists("cluster", "c1", nullptr)->ResponseErrType(), "AlreadyExists");
  // The response type does not follow from the name: this NotFound kind answers BadRequest.
  EXPECT_EQ(OpenstackFlavorNotFound("m1")->ResponseErrType(), "BadRequest");
  EXPECT_EQ(AzureInstancesReadError("r", nullptr)->Component(), "repository");
  EXPECT_EQ(DatabaseBackUpErr(nullptr)->IsRetry(), true);

  // Arguments land under the key of their place in the row.
  EXPECT_EQ(MissingRole("tenant", "admin")->Data()->at("scope").AsString(), "tenant");
  // Neighbouring text parameters could be swapped without a compile error, so one argument of each
  // call is looked up by its key. Here o must land under owner and not under the key for r.
  EXPECT_EQ(GitRepoCreationFailure("r", "o", nullptr)->Data()->at("owner").AsString(), "o");
  EXPECT_EQ(TemplateParseFailure("f", "t", nullptr)->Data()->at("tpl").AsString(), "t");
  // The filter is kept as the text it was given and is not parsed; {a:1} would not even be valid
  // JSON.
  EXPECT_EQ(DbFindDistinctError("col", "fld", "{a:1}", nullptr)->Data()->at("filter").AsString(), "{a:1}");
  // The second argument is a text stored under the key cause. It is no error, so the list of
  // causes stays empty.
  EXPECT_EQ(VsphereDataCenterFindFailure("u", "text")->Causes().size(), 0u);

  // Secrets keep their value for the caller and are masked wherever shown.
  auto state = OidcInvalidState("st-secret");
  // The stored data keeps st-secret for code that needs the value, while the stack is filled with
  // the mask. Code that copies from Data into a log or an answer would bypass the masking.
  EXPECT_EQ(state->Data()->at("state").AsString(), "st-secret");
  EXPECT_EQ(state->Stack()->Data.at("state").AsString(), "********");
}

}  // namespace
}  // namespace ostrel::base::vexerr
