// `validate`: checks one user-data file against the published schema and the
// cross-field rules.

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "pkg/services/tarvo-cli/cmd/validate.h"
#include "pkg/utils/user_data.h"
#include "platform/cli/cli.h"
#include "platform/logging/logger.h"
#include "platform/schema/schema.h"
#include "platform/yaml/yaml.h"

namespace nerith::cmd {

namespace {

// Function-local static: initValidate binds the flag to this string by reference and
// validateUserData reads it later, so it has to outlive both calls.
std::string& userDataFilePath() {
  static std::string path;
  return path;
}

cli::Command& ValidateCmd() {
  static cli::Command c("validate");
  return c;
}

}  // namespace

// The checks run from raw text to typed value: header, then schema over the bytes, then decoding,
// then the rules that need a filled CloudInit. The first failing stage ends the run, so a file
// that breaks both the schema and a cross-field rule reports just the schema error.
Error validateUserData(cli::Command&, const cli::Args&) {
  auto data = fs::OSFS().ReadFile(userDataFilePath());
  if (!data) return Error::Wrap("failed to read file", data.error());
  if (!utils::HasCloudConfigHeader(*data))
    return Error::Format("user data file does not have {} header", utils::kCloudConfigHeader);
  auto s = utils::ReflectCloudInitSchema();
  if (!s) return Error::Wrap("failed to reflect schema", s.error());
  // ValidateBytes takes the schema as JSON text, so the reflected one is serialized first.
  auto schemaJSON = schema::Marshal(*s);
  if (!schemaJSON) return Error::Wrap("failed to marshal JSON schema", schemaJSON.error());
  if (auto err = utils::ValidateBytes(*data, *schemaJSON)) return err;
  domain::CloudInit ci;
  // Merge keys ("<<") are enabled for this decoding, so the cross-field rules below work on the
  // record decoded with that option.
  if (auto err = yaml::Decode(*data, ci, yaml::DecodeOptions{.merge_keys = true})) return Error::Wrap("failed to unmarshal YAML into cloud init", err);
  if (auto err = utils::CustomCloudInitValidations(ci)) return Error::Wrap("failed to validate user data", err);
  logging::Info("user data validated successfully");
  return {};
}

void initValidate() {
  auto& c = ValidateCmd();
  c.short_desc = "Validate a user-data YAML file";
  c.long_desc =
      "Validate a user-data YAML file against the generated JSON schema.\nExample:\n"
      "./nerith-edge validate --user-data-file-path <user-data.yaml>";
  c.run_e = validateUserData;
  c.Flags().StringVar(&userDataFilePath(), "user-data-file-path", "f", "", "Path to the user-data YAML file");
  // Marks the flag defined just above, so these two calls keep their order. A failure goes to
  // Fatalf instead of registering a command whose path could stay empty.
  if (auto err = c.MarkFlagRequired("user-data-file-path")) logging::Fatalf("Error marking flag as required: {}", err);
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
