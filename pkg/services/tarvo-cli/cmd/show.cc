/*
 * Prints the version table, the user-data schema and a commented YAML template derived from that
 * same schema. Both user-data commands reflect the schema afresh on each run, so neither depends
 * on the other having run. The template is built as one string by walking the properties
 * recursively, then goes to standard output and, if that succeeded, to a file in the working
 * directory.
 */
#include "pkg/services/tarvo-cli/cmd/show.h"

#include <ostream>

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/user_data.h"
#include "pkg/version/version.h"
#include "platform/json/json.h"
#include "platform/term/term.h"

namespace nerith::cmd {

cli::Command& ShowCmd() {
  static cli::Command c("show");
  return c;
}
cli::Command& ShowUserDataSchemaCmd() {
  static cli::Command c("user-data-schema");
  return c;
}
cli::Command& ShowUserDataTemplateCmd() {
  static cli::Command c("user-data-template");
  return c;
}

Error show(cli::Command& cmd, const cli::Args&) {
  term::Table table;
  table.header = {"Component", "Version"};
  table.rows = {{"Tarvo Agent Version", version::Version}, {"Morvent Version", kMorventVersion}};
  auto& out = cmd.Out();
  out << table.String();
  // The warning would go where the table could not: the run ends with it
  // on standard error instead.
  if (auto err = cli::CheckOutput(out)) return Error::Wrap("Unable to render data", err);
  return {};
}

Error printUserDataSchema(cli::Command& cmd, const cli::Args&) {
  auto s = utils::ReflectCloudInitSchema();
  if (!s) return s.error();
  // The whole text is made before anything is written, so a failure here leaves standard output
  // untouched.
  auto text = schema::Marshal(*s, true);
  if (!text) return text.error();
  cmd.Out() << *text << "\n";
  return {};
}

Error printUserDataTemplate(cli::Command& cmd, const cli::Args&) {
  auto s = utils::ReflectCloudInitSchema();
  if (!s) return s.error();
  // The schema is passed twice: as the level to print, and as the root whose definitions resolve
  // references at every depth.
  std::string tmpl = std::string(utils::kCloudConfigHeader) + "\n\n" + generateYAMLTemplate(*s, 0, *s);
  // The added line end goes to standard output only; the file gets tmpl itself.
  cmd.Out() << tmpl << "\n";
  // A template that did not reach standard output is not written to the
  // file either: the run fails and leaves things as they were.
  if (auto err = cli::CheckOutput(cmd.Out())) return err;
  // The file takes its name only once whole: a full disk never leaves a cut
  // template under it.
  return utils::CreateWholeFile(fs::OSFS(), ".", kUserDataTemplateFile, tmpl);
}

namespace {

// Joins texts that are already JSON, so strings keep their quotes and nothing is escaped again; an
// empty list gives [].
std::string CompactList(const std::vector<std::string>& json_values) {
  std::string out = "[";
  for (size_t i = 0; i < json_values.size(); ++i) {
    if (i) out += ',';
    out += json_values[i];
  }
  return out + "]";
}

// A value in plain print form: a text as it is, other values as written.
std::string PlainForm(const std::string& json_text) {
  auto v = json::Parse(json_text);
  // Text that does not parse as JSON falls through and is returned unchanged, so a default is
  // still shown.
  if (v && v->IsString()) return v->Text();
  return json_text;
}

// A single type is written as a bare quoted word, "string", and several as a list,
// ["string","null"].
std::string TypeText(const std::vector<std::string>& types) {
  if (types.size() == 1) {
    std::string out;
    json::AppendQuoted(out, types[0]);
    return out;
  }
  return json::Marshal(types).value_or("");
}

}  // namespace

// Absent fields add no line, so a property without any of them gets only its key.
void addComments(std::string& out, const std::string& indent, const schema::Schema& prop) {
  if (prop.title) out += indent + "# title: " + *prop.title + "\n";
  if (prop.description) out += indent + "# description: " + *prop.description + "\n";
  if (prop.examples) out += indent + "# examples: " + CompactList(*prop.examples) + "\n";
  if (prop.default_value) out += indent + "# default: " + PlainForm(*prop.default_value) + "\n";
  if (!prop.type.empty()) out += indent + "# type: " + TypeText(prop.type) + "\n";
}

// The examples "x" and "y" are joined to ["x","y"], lose their brackets and are cut to "x", with
// the quotes kept. All outer brackets go, so a lone example that is itself the list ["a","b"]
// yields "a".
std::string parseExample(const std::vector<std::string>& examples) {
  if (examples.empty()) return {};
  std::string_view text;
  std::string all = CompactList(examples);
  text = all;
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  // Without a comma find gives npos, and substr then takes the whole text.
  std::string_view first = text.substr(0, text.find(','));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!first.empty() && blank(first.front())) first.remove_prefix(1);
  while (!first.empty() && blank(first.back())) first.remove_suffix(1);
  return std::string(first);
}

// Recursion follows references through the definitions and has no depth limit, so it ends only if
// they form no cycle.
std::string generateYAMLTemplate(const schema::Schema& s, unsigned depth, const schema::Schema& root) {
  std::string indent;
  // Two spaces per level: depth 2 indents by four.
  for (unsigned i = 0; i < depth; ++i) indent += "  ";
  std::string out;
  for (const auto& [key, prop] : s.properties) {
    if (prop.boolean) continue;
    addComments(out, indent, prop);
    if (prop.examples) {
      out += indent + key + ": " + parseExample(*prop.examples) + "\n";
    } else if (!prop.ref.empty()) {
      out += indent + key + ":\n";
    } else {
      // With neither example nor reference, the key itself becomes the placeholder, as in name:
      // <name>.
      out += indent + key + ": <" + key + ">\n";
    }
    if (!prop.ref.empty()) {
      for (const auto& [name, def] : root.definitions) {
        // A reference must equal this prefix plus the definition's name exactly; one that matches
        // nothing adds no nested lines.
        if ("#/definitions/" + name != prop.ref) continue;
        if (!def.boolean) out += generateYAMLTemplate(def, depth + 1, root);
        break;
      }
    }
  }
  return out;
}

void initShow() {
  auto& c = ShowCmd();
  c.short_desc = "Display all the preset default values and supported OS and K8S flavors";
  // These handlers return their Error through run_e, whereas deploy and upload use run and end a
  // failed run themselves with a fatal log entry.
  c.run_e = show;

  auto& schemaCmd = ShowUserDataSchemaCmd();
  schemaCmd.short_desc = "Print the user-data JSON schema";
  schemaCmd.long_desc =
      "Prints the JSON schema for the user-data YAML file.\nExample:\n  ./nerith-edge show user-data-schema";
  schemaCmd.run_e = printUserDataSchema;

  auto& templateCmd = ShowUserDataTemplateCmd();
  templateCmd.short_desc = "Print the user-data template";
  templateCmd.long_desc =
      "Prints the user-data template. The template is a YAML file that can be used to create a user-data file.\n"
      "Example:\n  ./nerith-edge show user-data-template";
  templateCmd.run_e = printUserDataTemplate;

  c.AddCommand(schemaCmd);
  c.AddCommand(templateCmd);
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
