// Pack, pack catalogue and cluster profile records: what is written, what
// validation reports and where, and one large catalogue record read and
// written back byte for byte.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/support/model_support.h"
#include "tests/ostapi/models/golden_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using testsupport::ReadModel;
using testsupport::WriteModel;

// Whether an empty value is written depends on the field. A sort field given as "" stays, because
// it is told apart from an absent one, while an empty order is dropped: {"field":"","order":""}
// becomes {"field":""}. Unset lists go out as null in these rows, and the required name and uid of
// a pack entity do too. Flags differ by record as well: V1PackConfigSpec writes a false
// isValuesOverridden, but the filter drops a false isFips.
TEST(PackRecords, Writing) {
  // Default-constructed records show what is written with nothing set; records read from JSON show
  // what becomes of a value that was given but empty.
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  } cases[] = {
      {"pack entity without name and uid", WriteModel(V1PackEntity{}), R"({"name":null,"uid":null})"},
      {"manifest entity leaves an empty type out",
       WriteModel(ReadModel<V1PackManifestEntity>(R"({"name":"n","type":"","layer":"anything"})")),
       R"({"layer":"anything","manifests":null,"name":"n"})"},
      {"pack config spec", WriteModel(V1PackConfigSpec{}), R"({"isValuesOverridden":false,"manifests":null})"},
      {"filter spec writes its eight lists",
       WriteModel(ReadModel<V1PackFilterSpec>(R"({"isFips":false,"name":{},"displayName":null})")),
       R"({"addOnSubType":null,"addOnType":null,"environment":null,"layer":null,"name":{},"registryUid":null,)"
       R"("source":null,"state":null,"type":null})"},
      {"sort field set empty is written, empty order is not",
       WriteModel(ReadModel<V1PackSortSpec>(R"({"field":"","order":""})")), R"({"field":""})"},
      {"summaries without items", WriteModel(V1PackSummaries{}), R"({"items":null})"},
      {"summary status empty object", WriteModel(ReadModel<V1PackSummary>(R"({"status":{}})")), R"({"status":{}})"},
      {"summary status null", WriteModel(ReadModel<V1PackSummary>(R"({"status":null})")), "{}"},
      {"summary status false", WriteModel(ReadModel<V1PackSummary>(R"({"status":false})")), R"({"status":false})"},
      {"summary status empty text", WriteModel(ReadModel<V1PackSummary>(R"({"status":""})")), R"({"status":""})"},
      {"metadata spec empty layer", WriteModel(ReadModel<V1PackMetadataSpec>(R"({"layer":""})")),
       R"({"cloudTypes":null,"registries":null})"},
      {"params entity", WriteModel(V1PackParamsEntity{}), R"({"references":null})"},
      {"profiles without items", WriteModel(V1ClusterProfiles{}), R"({"items":null})"},
      {"profile status writes both flags", WriteModel(V1ClusterProfileStatus{}),
       R"({"hasUserMacros":false,"inUseClusterUids":null,"inUseClusters":null,"isPublished":false})"},
      {"profile packs entity status 0", WriteModel(ReadModel<V1ClusterProfilePacksEntity>(R"({"status":0})")),
       R"({"status":0})"},
      {"profile pack config list", WriteModel(V1ClusterProfilePackConfigList{}), R"({"items":null})"},
  };
  // The status rows treat null alone as unset. The values {}, false, "" and 0 are all written back
  // as they came, so replacing the null test with a general emptiness test would lose them.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// List elements that are objects add one composite without an index, so a manifest lacking its
// name gives "((name))". Elements that are plain texts are named by position: in ["os","OS"] the
// second one fails as "layer.1". Map entries use their key, as in "options.a". An option given as
// {} or null counts as missing, but an empty dependencies list or a label is enough to make it
// present.
TEST(PackRecords, Validation) {
  // The failure itself is kept rather than its shape, so that the loop below can also print its
  // text. Required lists follow one pattern in these rows: absent and null fail under "items", and
  // [] passes. Uniqueness comes before the element checks, which is why two equal sort criteria
  // with the unknown field "x" give "(sort)" and not "((field))". Once the criteria differ, the
  // elements are checked, and "addontype" fails for its letter case.
  struct Case {
    std::string name;
    Failure got;
    std::string shape;
  } cases[] = {
      // Pack entities of profile requests.
      {"update without uid names uid, not pack.uid",
       ReadModel<V1PackUpdateEntity>(R"({"pack":{"name":"n"}})").Validate(), "((uid))"},
      {"update with empty name and uid", ReadModel<V1PackUpdateEntity>(R"({"pack":{"name":"","uid":""}})").Validate(),
       ""},
      {"pack entity failures in key order", ReadModel<V1PackEntity>(R"({"type":"Helm"})").Validate(), "(name type uid)"},
      {"manifest entity any layer", ReadModel<V1PackManifestEntity>(R"({"name":"n","layer":"Kernel"})").Validate(), ""},
      {"manifest entity type Helm", ReadModel<V1PackManifestEntity>(R"({"name":"n","type":"Helm"})").Validate(),
       "(type)"},
      {"add without name", ReadModel<V1PackInputEntity>(R"({"pack":{"type":"oci"}})").Validate(), "((name))"},
      {"import entity has no rules", ReadModel<V1PackImportEntity>(R"({"type":"Chart","manifests":[{}]})").Validate(),
       ""},
      {"values: the first failing manifest only",
       ReadModel<V1PackValuesEntity>(R"({"name":"n","manifests":[{"name":"a"},{},{}]})").Validate(), "((name))"},
      {"manifests items absent", ReadModel<V1PackManifests>("{}").Validate(), "(items)"},
      {"manifests items []", ReadModel<V1PackManifests>(R"({"items":[]})").Validate(), ""},
      {"manifests equal items", ReadModel<V1PackManifests>(R"({"items":[{},{}]})").Validate(), "(items)"},
      {"params duplicate reference", ReadModel<V1PackParamsEntity>(R"({"references":["a","a"]})").Validate(),
       "(references)"},
      {"params empty list", ReadModel<V1PackParamsEntity>(R"({"references":[]})").Validate(), ""},
      // Template parameter options: the empty option is missing.
      {"option empty object", ReadModel<V1PackTemplateParameter>(R"({"options":{"a":{}}})").Validate(), "(options.a)"},
      {"option null", ReadModel<V1PackTemplateParameter>(R"({"options":{"a":null}})").Validate(), "(options.a)"},
      {"option with empty dependencies",
       ReadModel<V1PackTemplateParameter>(R"({"options":{"a":{"dependencies":[]}}})").Validate(), ""},
      {"option with a label", ReadModel<V1PackTemplateParameter>(R"({"options":{"a":{"label":"x"}}})").Validate(), ""},
      {"option failure deep in a tag entity",
       ReadModel<V1PackTagEntity>(
           R"({"packValues":[null,{"template":{"parameters":{"outputParameters":[{"options":{"b":{}}}]}}}]})")
           .Validate(),
       "(((((options.b)))))"},
      // Catalogue search.
      {"layer duplicates, no element failure", ReadModel<V1PackFilterSpec>(R"({"layer":["os","os"]})").Validate(),
       "(layer)"},
      {"layer second element", ReadModel<V1PackFilterSpec>(R"({"layer":["os","OS"]})").Validate(), "(layer.1)"},
      {"layer empty element", ReadModel<V1PackFilterSpec>(R"({"layer":[""]})").Validate(), "(layer.0)"},
      {"type element", ReadModel<V1PackFilterSpec>(R"({"type":["helm","Oci"]})").Validate(), "(type.1)"},
      {"filter failures in key order",
       ReadModel<V1PackFilterSpec>(R"({"type":["x"],"source":["s","s"],"addOnType":["a","a"]})").Validate(),
       "(addOnType source type.0)"},
      {"filter failure inside the search",
       ReadModel<V1PacksFilterSpec>(R"({"filter":{"registryUid":["r","r"]}})").Validate(), "((registryUid))"},
      {"equal sort criteria, neither validated",
       ReadModel<V1PacksFilterSpec>(R"({"sort":[{"field":"x"},{"field":"x"}]})").Validate(), "(sort)"},
      {"sort criterion field", ReadModel<V1PacksFilterSpec>(R"({"sort":[{"field":"addOnType"},{"field":"addontype"}]})")
                                   .Validate(),
       "((field))"},
      {"sort field set empty", ReadModel<V1PackSortSpec>(R"({"field":""})").Validate(), "(field)"},
      {"sort field absent, order empty", ReadModel<V1PackSortSpec>(R"({"order":""})").Validate(), ""},
      {"sort order upper case", ReadModel<V1PackSortSpec>(R"({"order":"ASC"})").Validate(), "(order)"},
      {"metadata list items null", ReadModel<V1PackMetadataList>(R"({"items":null})").Validate(), "(items)"},
      {"metadata spec addon and tarvo", ReadModel<V1PackMetadataSpec>(R"({"layer":"addon","type":"tarvo"})").Validate(),
       ""},
      {"metadata spec type Helm", ReadModel<V1PackMetadataSpec>(R"({"type":"Helm"})").Validate(), "(type)"},
      {"metadata spec inside the page",
       ReadModel<V1PackMetadataList>(R"({"items":[{"spec":{"layer":"OS"}}]})").Validate(), "(((layer)))"},
      // Summaries.
      {"summaries items absent", ReadModel<V1PackSummaries>("{}").Validate(), "(items)"},
      {"summaries items null", ReadModel<V1PackSummaries>(R"({"items":null})").Validate(), "(items)"},
      {"summaries items []", ReadModel<V1PackSummaries>(R"({"items":[]})").Validate(), ""},
      {"summary status of any kind", ReadModel<V1PackSummary>(R"({"status":[1,"x",{"a":null}]})").Validate(), ""},
      {"tag entity lists may repeat",
       ReadModel<V1PackTagEntity>(R"({"tags":[{"tag":"1"},{"tag":"1"}],"packValues":[{},{}]})").Validate(), ""},
      {"pack of a profile", ReadModel<V1PackRefSummaryResponse>(R"({"spec":{"pack":{"type":"HELM"}}})").Validate(),
       "(((type)))"},
      // Cluster profiles as returned.
      {"profiles items absent", ReadModel<V1ClusterProfiles>("{}").Validate(), "(items)"},
      {"profiles items []", ReadModel<V1ClusterProfiles>(R"({"items":[]})").Validate(), ""},
      {"profile without spec and status", ReadModel<V1ClusterProfile>(R"({"kind":"k"})").Validate(), ""},
      {"published pack without name",
       ReadModel<V1ClusterProfile>(R"({"spec":{"published":{"packs":[{"layer":"os"}]}}})").Validate(), "((((name))))"},
      {"profile packs null items", ReadModel<V1ClusterProfilePacksEntities>(R"({"items":null})").Validate(), "(items)"},
      {"profile packs status of any kind",
       ReadModel<V1ClusterProfilePacksEntities>(R"({"items":[{"status":"x"},{"status":7}]})").Validate(), ""},
      {"pack config equal items", ReadModel<V1ClusterProfilePackConfigList>(R"({"items":[{},{}]})").Validate(),
       "(items)"},
      {"pack manifests view names spec.packs",
       ReadModel<V1ClusterProfilePacksManifests>(R"({"spec":{"packs":[{},{}]}})").Validate(), "((spec.packs))"},
  };
  // Several shapes pin an order that the JSON doesn't follow: type, source and addOnType are given
  // in that order but reported as "(addOnType source type.0)". The full text is printed after the
  // row name because a shape alone doesn't say which rule failed.
  for (const auto& c : cases) EXPECT_EQ(testsupport::FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();
}

// These functions take a bare value, without a record around it. Letter case matters: "addOnType"
// passes and "AddOnType" fails. The scope row rejects "resource", a word the function doesn't
// list, while "project" passes.
TEST(PackRecords, Enumerations) {
  struct Case {
    std::string name;
    Failure got;
    // True when the value must be rejected, because a Failure converts to true when it holds
    // something to report.
    bool fails;
  } cases[] = {
      {"sort field addOnType", ValidateV1PackSortFields("addOnType"), false},
      {"sort field AddOnType", ValidateV1PackSortFields("AddOnType"), true},
      {"profile sort profileName", ValidateV1ClusterProfileSortFields("profileName"), false},
      {"profile sort ProfileName", ValidateV1ClusterProfileSortFields("ProfileName"), true},
      {"profile scope project", ValidateV1ClusterProfileScope("project"), false},
      {"profile scope resource", ValidateV1ClusterProfileScope("resource"), true},
  };
  // The cast gives EXPECT_EQ a plain bool to compare with the expected flag.
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(c.got), c.fails) << c.name;
}

// The round trip shows that reading and writing agree with each other, but a value stored in the
// wrong place could still pass if both directions made the same mistake. The lookups after it
// check that selected values arrive in the members that callers read.
TEST(PackRecords, TagEntityReadsAndWritesBack) {
  // The directory has to be given because the helper's default is "clouds". A failed assertion in
  // the helper returns to this test, which then carries on with the next line.
  ExpectGoldenRoundTrip<V1PackTagEntity>("V1PackTagEntity", "packs");
  // The helper keeps its decoded record to itself, so the file is read and decoded again here.
  // Golden drops the indentation but leaves spaces inside texts alone.
  V1PackTagEntity t = ReadModel<V1PackTagEntity>(Golden("V1PackTagEntity", "packs"));
  // Makes the index 0 below valid. Two entries are expected, so shortening the golden file's list
  // fails here first.
  ASSERT_EQ(t.packValues.size(), 2u);
  // The member template_ holds the JSON key "template", which is a reserved word in C++. The chain
  // is followed without presence checks, so the golden file's first pack value must keep a
  // template, its parameters and at least one input parameter.
  const auto& p = t.packValues[0]->template_->parameters->inputParameters[0];
  // Goes through a map entry, then a list element, then a plain text, the deepest nesting this
  // test looks at. The golden file must keep the option "calico" with its "cni" dependency in
  // first place.
  EXPECT_EQ(p->options.at("calico")->dependencies[0]->layer, "cni");
  // Reads the second tag, so the golden file needs at least two tags, with two parents on the
  // second one.
  EXPECT_EQ(t.tags[1]->parentTags.size(), 2u);
}

}  // namespace
}  // namespace nerith::models
