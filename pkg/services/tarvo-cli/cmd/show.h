// `show`: the version table, the user-data schema and the user-data template.
#pragma once

#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/errors/error.h"
#include "platform/schema/schema.h"

namespace nerith::cmd {

inline constexpr const char* kUserDataTemplateFile = "user-data.template";
inline constexpr const char* kMorventVersion = "v2.4.3";

cli::Command& ShowCmd();
cli::Command& ShowUserDataSchemaCmd();
cli::Command& ShowUserDataTemplateCmd();

Error show(cli::Command& cmd, const cli::Args& args);
Error printUserDataSchema(cli::Command& cmd, const cli::Args& args);
Error printUserDataTemplate(cli::Command& cmd, const cli::Args& args);

// The commented template lines for the properties of `schema` at `depth`;
// references are resolved through the definitions of `root`.
std::string generateYAMLTemplate(const schema::Schema& schema, unsigned depth, const schema::Schema& root);
// Appends the title, description, examples, default and type comments.
void addComments(std::string& out, const std::string& indent, const schema::Schema& prop);
// The first example of a list (JSON texts), cut at its first comma.
std::string parseExample(const std::vector<std::string>& examples);

}  // namespace nerith::cmd
