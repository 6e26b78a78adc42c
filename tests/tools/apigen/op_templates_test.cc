// The operation-template pre-pass: what an expansion gives, and the faults it
// refuses.
#include "tools/apigen/op_templates.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace apigen {
namespace {

// Expands a description text; gives the error, or the operations as flow YAML.
std::string Expand(const std::string& text) {
  // The pre-pass edits the tree behind root in place, so the checks below look at the expanded
  // document.
  YAML::Node root = YAML::Load(text);
  std::string e = ExpandOpTemplates(root);
  if (!e.empty()) return "error: " + e;
  // A successful expansion must also remove its own sections; reporting leftovers as an error
  // makes any comparison with expected operations fail.
  if (root["templates"] || root["expand"]) return "error: template sections left behind";
  YAML::Emitter out;
  out << YAML::Flow << root["operations"];
  return out.c_str();
}

// An argument set to ~ has no default and must be given, as stem, segment and record; path_params
// and query may be left out. A $(...) inside a longer text is filled in as text, one that is the
// whole value takes a node of any shape, and one standing as a list item is spliced into the list.
const char* kTemplate = R"(
templates:
  pool:
    args:
      stem: ~
      segment: ~
      record: ~
      path_params: []
      query: [{wire: limit, in: query, type: int64, default: 50}]
    operations:
      - name: V1Things$(stem)PoolsUIDList
        id: v1Things$(stem)PoolsUidList
        path: /v1/things/$(segment)/{configUid}/pools
        params: [$(path_params), {wire: configUid, in: path}, $(query)]
        success: {status: 200, payload: $(record)}
)";

// The Custom use sits between two that rely on the default query. Its params become cloudType
// followed by configUid, with the empty query adding nothing, while its record lands as a map. Gcp
// must then still show limit with 50, which fails if the override had changed the template's own
// default.
TEST(OpTemplates, ExpandsEachUseAfterThePlainOperations) {
  std::string text = std::string(kTemplate) + R"(
expand:
  - {template: pool, stem: Aws, segment: aws, record: V1AwsList}
  - {template: pool, stem: Custom, segment: "cloudTypes/{cloudType}", record: {of: V1Custom},
     path_params: [{wire: cloudType, in: path}], query: []}
  - {template: pool, stem: Gcp, segment: gcp, record: V1GcpList}
operations:
  - {name: V1Plain, id: v1Plain}
)";
  // Overriding a default in one use leaves it intact for the next.
  EXPECT_EQ(Expand(text),
            "[{name: V1Plain, id: v1Plain}, "
            "{name: V1ThingsAwsPoolsUIDList, id: v1ThingsAwsPoolsUidList, path: \"/v1/things/aws/{configUid}/pools\", "
            "params: [{wire: configUid, in: path}, {wire: limit, in: query, type: int64, default: 50}], "
            "success: {status: 200, payload: V1AwsList}}, "
            "{name: V1ThingsCustomPoolsUIDList, id: v1ThingsCustomPoolsUidList, "
            "path: \"/v1/things/cloudTypes/{cloudType}/{configUid}/pools\", "
            "params: [{wire: cloudType, in: path}, {wire: configUid, in: path}], "
            "success: {status: 200, payload: {of: V1Custom}}}, "
            "{name: V1ThingsGcpPoolsUIDList, id: v1ThingsGcpPoolsUidList, path: \"/v1/things/gcp/{configUid}/pools\", "
            "params: [{wire: configUid, in: path}, {wire: limit, in: query, type: int64, default: 50}], "
            "success: {status: 200, payload: V1GcpList}}]");
}

// Runs each faulty entry against the shared template and looks for its message. In the Uid case
// the template writes the stem as it stands, giving V1ThingsUidPoolsUIDList, whereas the name
// derived from the ID turns both Uid words into UID; the mismatch is refused.
TEST(OpTemplates, RefusesUnsoundDescriptions) {
  struct Case {
    const char* expand;
    const char* error;
  } cases[] = {
      {"- {template: pool, stem: Aws, segment: aws}", "template pool needs the argument \"record\""},
      {"- {template: pool, stem: Aws, segment: aws, record: R, sgement: x}",
       "template pool has no argument \"sgement\""},
      {"- {template: tool, stem: Aws}", "no template tool with `operations`"},
      {"- {stem: Aws}", "an `expand` entry without `template`"},
      {"- {template: pool, stem: Aws, segment: [a], record: R}", "argument \"segment\" is not a text"},
      // An expanded name that its ID does not give: the stem's "Uid" is a word of the ID.
      {"- {template: pool, stem: Uid, segment: aws, record: R}",
       "operation V1ThingsUidPoolsUIDList does not follow its ID v1ThingsUidPoolsUidList "
       "(expected V1ThingsUIDPoolsUIDList)"},
  };
  for (const auto& c : cases) {
    // The entry is appended as the one item of an expand list, indented by two spaces to fit under
    // its key.
    std::string got = Expand(std::string(kTemplate) + "expand:\n  " + c.expand + "\n");
    // Looks for the message anywhere in the result, since Expand puts "error: " in front and the
    // text may say more.
    EXPECT_NE(got.find(c.error), std::string::npos) << c.expand << "\n" << got;
  }
  // These faults need documents of their own: a placeholder that the template does not declare,
  // and an expand section with no templates to draw on. Here the whole message is compared.
  EXPECT_EQ(Expand("templates: {t: {operations: [{name: V1A$(x), id: v1A$(x)}]}}\nexpand: [{template: t}]"),
            "error: the template has no argument \"x\"");
  EXPECT_EQ(Expand("expand: [{template: t}]"), "error: `expand` without a `templates` map");
  // A file without templates is left as it is.
  EXPECT_EQ(Expand("operations: [{name: V1X, id: v1X}]"), "[{name: V1X, id: v1X}]");
}

// The first letter is raised and Uid becomes UID when it is a whole word, that is, before a
// capital or at the end. So v1ThingsUid gives V1ThingsUID, but Uids and Uidx stay as they are
// because a small letter follows. An ID that already starts with V1 keeps its start.
TEST(OpTemplates, NameFromId) {
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {
      {"v1CloudConfigsAwsPoolMachinesUidGet", "V1CloudConfigsAwsPoolMachinesUIDGet"},
      {"v1CloudConfigsMachinePoolsMachineUidsGet", "V1CloudConfigsMachinePoolsMachineUidsGet"},
      {"v1CloudConfigsMachinePoolsMachineUidMaintenanceUpdate",
       "V1CloudConfigsMachinePoolsMachineUIDMaintenanceUpdate"},
      {"V1AwsCloudConfigsEdgeNativeUidMachinePoolCreate", "V1AwsCloudConfigsEdgeNativeUIDMachinePoolCreate"},
      {"v1ThingsUid", "V1ThingsUID"},
      {"v1Uidx", "V1Uidx"},
  };
  // Prints the ID on a failure, since the loop otherwise would not show which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(OperationNameFromId(c.id), c.name) << c.id;
}

}  // namespace
}  // namespace apigen
