/*
 * Checks the build command's helpers: turning flags into a context, sorting images by role,
 * vetting content names and composing the service image filter. The flags, the handler factory and
 * the image sets are reached through functions that give shared state, so what one test leaves
 * there is seen by the next. The tests therefore reset that state before use, and put back the
 * factory or empty the sets at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/services/tarvo-cli/cmd/build.h"
#include "pkg/services/tarvo-cli/cmd/build_content.h"
#include "pkg/services/tarvo-cli/cmd/build_handler.h"
#include "pkg/services/tarvo-cli/cmd/build_profiles.h"
#include "pkg/services/tarvo-cli/cmd/shared_flags.h"

namespace nerith::cmd {
namespace {

TEST(BuildContext, RequiredValuesEndpointSchemesAndHandlerParameters) {
  HandlerParams seen;
  int made = 0;
  // The fake factory records its parameters and returns a null handler, which context creation
  // accepts. It captures locals by reference, so NewRestHandler has to be installed again before
  // they go out of scope.
  SetBuildHandlerFactory([&](const HandlerParams& p) -> std::shared_ptr<ostrel::OstrelHandler> {
    seen = p;
    ++made;
    return nullptr;
  });
  auto& f = buildFlags();
  f = BuildFlags{};
  f.metadataOutFile = "content-metadata.json";
  EXPECT_FALSE(CreateTarvoCliContextForBuildCmd()) << "no API key";

  // metadataOutFile is still set from the failed attempt, and with no metadataFile given it
  // becomes the context's path. The factory has not been called by either attempt.
  f.buildFromMetadata = true;
  auto ctx = CreateTarvoCliContextForBuildCmd();
  ASSERT_TRUE(ctx) << "building from metadata needs no API key";
  EXPECT_EQ(ctx->MetadataFilePath, "content-metadata.json");
  EXPECT_EQ(made, 0);

  struct Case {
    const char* endpoint;
    const char* host;
  } cases[] = {{"https://api.example.com", "api.example.com"},
               {"http://api.example.com:8443", "api.example.com:8443"},
               {"http://https://x.example", "x.example"},
               {"HTTPS://y.example", "HTTPS://y.example"},
               {"z.example/path", "z.example/path"}};
  for (const auto& c : cases) {
    // A fresh BuildFlags is needed each round because the call writes the stripped host back into
    // nerithEndpoint. The context keeps the endpoint as it was typed; the handler gets the
    // stripped one.
    f = BuildFlags{};
    f.apiKey = "k";
    f.projectId = "p";
    f.insecure = true;
    f.metadataFile = "given.json";
    f.metadataOutFile = "out.json";
    f.nerithEndpoint = c.endpoint;
    auto got = CreateTarvoCliContextForBuildCmd();
    ASSERT_TRUE(got) << c.endpoint;
    EXPECT_EQ(got->NerithEndpoint, c.endpoint);
    EXPECT_EQ(got->MetadataFilePath, "given.json");
    EXPECT_EQ(seen.host, c.host);
    EXPECT_EQ(f.nerithEndpoint, c.host) << "the stripped value goes back into the flag";
    EXPECT_EQ(seen.apiKey, "k");
    EXPECT_EQ(seen.projectId, "p");
    EXPECT_TRUE(seen.insecure);
  }
  // The other flags remain from the last case, so the missing project ID alone causes the refusal.
  f.projectId.clear();
  EXPECT_FALSE(CreateTarvoCliContextForBuildCmd());
  SetBuildHandlerFactory(NewRestHandler);
}

TEST(BuildContent, ImagesSortIntoTheirSets) {
  imageSets() = ImageSets{};
  std::vector<domain::Images> images = {
      {.image = "r/zorvik/agent:1", .layer = "app"}, {.image = "r/provider:1", .layer = "core"},
      {.image = "system://r/sys:1", .layer = "app"}, {.image = "r/core:1", .layer = "core"},
      {.image = "r/nolayer:1"},                      {.image = "r/app:1", .layer = "app"},
      {.image = "r/other:1", .layer = "addon"},      {.image = "NA", .layer = "app"},
      {.image = "", .layer = "core"},
  };
  TarvoCliContext ctx;
  ASSERT_FALSE(processAllImages(images, {}, "r/provider:1", ctx));
  auto& s = imageSets();
  EXPECT_EQ(s.agent, (std::set<std::string>{"r/zorvik/agent:1"}));
  EXPECT_EQ(s.provider, (std::set<std::string>{"r/provider:1", "r/sys:1"}));
  EXPECT_EQ(s.core, (std::set<std::string>{"r/core:1", "r/nolayer:1"}));
  EXPECT_EQ(s.app, (std::set<std::string>{"r/app:1", "r/other:1"}));
  imageSets() = ImageSets{};
}

TEST(BuildContent, NamesAndSuffixes) {
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) EXPECT_TRUE(CheckContentName(bad)) << bad;
  // Control characters: a NUL would make every system call see "a".
  for (const std::string bad : {std::string("a\0b", 3), std::string("x\n"), std::string("\x1b[0m"), std::string("del\x7f")})
    EXPECT_TRUE(CheckContentName(bad)) << bad;
  // The length 3 keeps the bytes after the NUL, which the message shows escaped as \x00.
  EXPECT_EQ(CheckContentName(std::string("a\0b", 3)).Message(),
            "invalid content name \"a\\x00b\": it must be a single path element (not empty, \".\" or \"..\", and "
            "without \"/\" or control characters)");
  for (const char* good : {"profile-1", " lead", "a..b"}) EXPECT_FALSE(CheckContentName(good)) << good;
  // The suffix is the last eight characters: ten digits lose their first two, and eight or fewer
  // come back whole.
  EXPECT_EQ(NameSuffix("0123456789"), "23456789");
  EXPECT_EQ(NameSuffix("12345678"), "12345678");
  EXPECT_EQ(NameSuffix("short"), "short");
}

TEST(BuildProfiles, ServiceImageFilterForms) {
  std::string all = ServiceImageFilter(false), core = ServiceImageFilter(true);
  // Counting the bars notices an alternative added or lost: the core-only form has 14 fewer than
  // the full one, and velero is among those left out.
  EXPECT_EQ(std::count(all.begin(), all.end(), '|'), 37);
  EXPECT_EQ(std::count(core.begin(), core.end(), '|'), 23);
  EXPECT_NE(all.find(".*.velero.*"), std::string::npos);
  EXPECT_EQ(core.find(".*.velero.*"), std::string::npos);
  EXPECT_EQ(BuiltInCoreImages().size(), 15u);
}

}  // namespace
}  // namespace nerith::cmd
