/*
 * Converts the content metadata, pack values and variable records to and from JSON, and reads the
 * agent version record from YAML too. A WriteJson emits its keys in the order of its chain, with
 * Field for a key that is written regardless and FieldOmitEmpty for one that is dropped when
 * empty. A ReadJson first returns the error of ObjectReader::Of, if there is one, then reads
 * straight into the members. The two methods spell their keys separately, so a key that is renamed
 * or added has to change in both. The YAML reader fills a copy and commits it at the end.
 */
#include "domain/content_metadata.h"

#include <initializer_list>

#include <yaml-cpp/yaml.h>

namespace nerith::domain {

namespace {

// The first error of a record's member reads, or none.
Error First(std::initializer_list<Error> errors) {
  // The braced list is evaluated in full, left to right, before the call. The reads have therefore
  // run by now: a failing member does not stop those after it, and the error returned is that of
  // the earliest failing member in list order.
  for (const auto& e : errors) {
    if (e) return e;
  }
  return {};
}

// A find result of npos means absent, while 0 is a match at the very start, so the result must be
// compared with npos and not tested as a boolean.
bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

}  // namespace

void Images::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("image", image)
      .FieldOmitEmpty("digest", digest)
      .FieldOmitEmpty("pack", pack)
      .FieldOmitEmpty("layer", layer);
}

// The reads go directly into the members with no copy to fall back on, so after an error the
// record may be partly overwritten. A caller that needs the old contents must keep its own copy.
// The other ReadJson methods here work the same way.
Error Images::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Images");
  if (!r) return r.error();
  return First({r->Read("image", image), r->Read("digest", digest), r->Read("pack", pack), r->Read("layer", layer)});
}

std::string Charts::Target() const {
  if (!IsOCI()) return name;
  // The prefixes are cut from a view, so repo itself stays as it was read and is still written
  // back with its scheme.
  std::string_view r = repo;
  if (r.starts_with("https://")) r.remove_prefix(8);
  if (r.starts_with("http://")) r.remove_prefix(7);
  std::string out(r);
  out += "/";
  out += name;
  return out;
}

bool Charts::IsOCI() const { return Contains(repo, "oci"); }

void Charts::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("repo", repo)
      .FieldOmitEmpty("name", name)
      .FieldOmitEmpty("version", version)
      .FieldOmitEmpty("sha", sha)
      .FieldOmitEmpty("pack", pack);
}

Error Charts::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Charts");
  if (!r) return r.error();
  return First({r->Read("repo", repo), r->Read("name", name), r->Read("version", version), r->Read("sha", sha),
                r->Read("pack", pack)});
}

void Artifacts::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("source", source)
      .FieldOmitEmpty("path", path)
      .FieldOmitEmpty("sha", sha)
      .FieldOmitEmpty("pack", pack)
      .FieldOmitEmpty("layer", layer);
}

Error Artifacts::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Artifacts");
  if (!r) return r.error();
  return First({r->Read("source", source), r->Read("path", path), r->Read("sha", sha), r->Read("pack", pack),
                r->Read("layer", layer)});
}

// Field is used throughout, so a priority of 0 and empty texts still appear in the output, unlike
// in the records above.
void Packs::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .Field("Name", name)
      .Field("PriorityOrder", priorityOrder)
      .Field("Type", type)
      .Field("Version", version);
}

Error Packs::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Packs");
  if (!r) return r.error();
  return First({r->Read("Name", name), r->Read("PriorityOrder", priorityOrder), r->Read("Type", type),
                r->Read("Version", version)});
}

void ProviderImage::WriteJson(json::Writer& w) const { json::ObjectWriter(w).FieldOmitEmpty("image", image); }

Error ProviderImage::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ProviderImage");
  if (!r) return r.error();
  return r->Read("image", image);
}

void ZorvikImage::WriteJson(json::Writer& w) const { json::ObjectWriter(w).FieldOmitEmpty("image", image); }

Error ZorvikImage::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ZorvikImage");
  if (!r) return r.error();
  return r->Read("image", image);
}

// The five image records go through Field, so an unset one still appears as an empty object. Empty
// lists, an empty layer and a false hasCoreContent leave no key at all.
void Content::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("upgrade", upgrade)
      .FieldOmitEmpty("images", images)
      .FieldOmitEmpty("charts", charts)
      .FieldOmitEmpty("artifacts", artifacts)
      .FieldOmitEmpty("packs", packs)
      .Field("providerImage", providerImage)
      .Field("agentModeK8sImage", agentModeK8sImage)
      .Field("zorvikImage", zorvikImage)
      .Field("latestZorvikImage", latestZorvikImage)
      .Field("agentModeZorvikImage", agentModeZorvikImage)
      .FieldOmitEmpty("layer", layer)
      .FieldOmitEmpty("hasCoreContent", hasCoreContent);
}

Error Content::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Content");
  if (!r) return r.error();
  return First({r->Read("upgrade", upgrade), r->Read("images", images), r->Read("charts", charts),
                r->Read("artifacts", artifacts), r->Read("packs", packs), r->Read("providerImage", providerImage),
                r->Read("agentModeK8sImage", agentModeK8sImage), r->Read("zorvikImage", zorvikImage),
                r->Read("latestZorvikImage", latestZorvikImage),
                r->Read("agentModeZorvikImage", agentModeZorvikImage), r->Read("layer", layer),
                r->Read("hasCoreContent", hasCoreContent)});
}

void ClusterProfile::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w).FieldOmitEmpty("name", name).Field("content", content);
}

Error ClusterProfile::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ClusterProfile");
  if (!r) return r.error();
  return First({r->Read("name", name), r->Read("content", content)});
}

void ContentSpec::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("apiEndpoint", apiEndpoint)
      .FieldOmitEmpty("k8sProvider", k8sProvider)
      .FieldOmitEmpty("clusterProfiles", clusterProfiles);
}

Error ContentSpec::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ContentSpec");
  if (!r) return r.error();
  return First({r->Read("apiEndpoint", apiEndpoint), r->Read("k8sProvider", k8sProvider),
                r->Read("clusterProfiles", clusterProfiles)});
}

void ContentMetadata::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w).Field("metadata", metadata).Field("spec", spec);
}

Error ContentMetadata::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ContentMetadata");
  if (!r) return r.error();
  return First({r->Read("metadata", metadata), r->Read("spec", spec)});
}

void ZorvikVersionInfo::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("service", service)
      .FieldOmitEmpty("image", image)
      .FieldOmitEmpty("imageArm", imageArm)
      .FieldOmitEmpty("imageAgentMode", imageAgentMode)
      .FieldOmitEmpty("imageAgentModeArm", imageAgentModeArm)
      .FieldOmitEmpty("agentModeVersion", agentModeVersion);
}

Error ZorvikVersionInfo::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ZorvikVersionInfo");
  if (!r) return r.error();
  return First({r->Read("service", service), r->Read("image", image), r->Read("imageArm", imageArm),
                r->Read("imageAgentMode", imageAgentMode), r->Read("imageAgentModeArm", imageAgentModeArm),
                r->Read("agentModeVersion", agentModeVersion)});
}

Error UnmarshalZorvikVersionInfoYaml(std::string_view yaml, ZorvikVersionInfo& out) {
  YAML::Node root;
  try {
    // YAML::Load needs a std::string or a terminated C string, and a string_view promises no
    // terminator, hence the copy. Syntax errors arrive as exceptions and are turned into an Error
    // here, so they do not reach the caller as exceptions.
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return Error::Format("yaml: {}", e.what());
  }
  // An empty document, or one that holds only null, counts as success with nothing to change.
  if (!root || root.IsNull()) return {};
  if (!root.IsMap()) {
    return Error::Format("yaml: unmarshal errors:\n  line {}: cannot unmarshal !!{} into ZorvikVersionInfo",
                         root.Mark().line + 1, root.IsSequence() ? "seq" : "str");
  }
  // Work happens on a copy, so an error halfway through the map leaves out untouched. Starting
  // from out, not from an empty record, keeps the members whose keys the document does not
  // mention.
  ZorvikVersionInfo tmp = out;
  // The table points into tmp, so tmp must not be moved or replaced until the loop below has
  // finished.
  std::pair<const char*, std::string*> fields[] = {
      {"service", &tmp.service},
      {"image", &tmp.image},
      {"imageArm", &tmp.imageArm},
      {"imageAgentMode", &tmp.imageAgentMode},
      {"imageAgentModeArm", &tmp.imageAgentModeArm},
      {"agentModeVersion", &tmp.agentModeVersion},
  };
  for (const auto& kv : root) {
    // Only a scalar key can equal one of the names; a null, list or map used as a key is skipped
    // like an unknown key.
    if (!kv.first.IsScalar()) continue;
    const std::string& key = kv.first.Scalar();
    for (auto& [name, target] : fields) {
      if (key != name) continue;
      const YAML::Node& val = kv.second;
      // A null such as "image: ~" clears the text, which differs from leaving the key out. A
      // scalar keeps its spelling because no number or boolean conversion takes place:
      // "agentModeVersion: 1.10" gives "1.10", not "1.1".
      if (val.IsNull()) {
        target->clear();
      } else if (val.IsScalar()) {
        *target = val.Scalar();
      } else {
        // Lists and maps have no text form, so "image: [a]" fails the whole document with !!seq,
        // even if earlier keys were already stored in tmp.
        return Error::Format("yaml: unmarshal errors:\n  line {}: cannot unmarshal !!{} into string",
                             val.Mark().line + 1, val.IsMap() ? "map" : "seq");
      }
    }
  }
  // This is the only write to out, reached once the whole map has been accepted.
  out = std::move(tmp);
  return {};
}

void PackContent::WriteJson(json::Writer& w) const {
  // The member carries an underscore because namespace is a C++ keyword; the JSON key does not
  // have it.
  json::ObjectWriter(w).Field("content", content).FieldOmitEmpty("namespace", namespace_);
}

Error PackContent::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "PackContent");
  if (!r) return r.error();
  return First({r->Read("content", content), r->Read("namespace", namespace_)});
}

void PackValuesContent::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .Field("pack", pack)
      .FieldOmitEmpty("options", options)
      .FieldOmitEmpty("zorvikPackage", zorvikPackage);
}

Error PackValuesContent::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "PackValuesContent");
  if (!r) return r.error();
  // An error returns before the options are normalised, so after a failure they may still hold
  // values in the form in which they were read.
  if (auto e = First({r->Read("pack", pack), r->Read("options", options), r->Read("zorvikPackage", zorvikPackage)}))
    return e;
  // Values of any kind are kept as maps with sorted keys, as they are written.
  for (auto& [key, value] : options) value = json::Canonical(std::move(value));
  return {};
}

// A false isSensitive leaves no key, whereas the other flags are written as false too.
void Variable::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .Field("name", name)
      .Field("displayName", displayName)
      .Field("format", format)
      .Field("regex", regex)
      .Field("description", description)
      .Field("defaultValue", defaultValue)
      .Field("required", required)
      .FieldOmitEmpty("isSensitive", isSensitive)
      .Field("immutable", immutable)
      .Field("hidden", hidden)
      .Field("isValid", isValid)
      .Field("failureReason", failureReason)
      .Field("profileName", profileName)
      .Field("profileUid", profileUid);
}

Error Variable::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Variable");
  if (!r) return r.error();
  return First({r->Read("name", name), r->Read("displayName", displayName), r->Read("format", format),
                r->Read("regex", regex), r->Read("description", description),
                r->Read("defaultValue", defaultValue), r->Read("required", required),
                r->Read("isSensitive", isSensitive), r->Read("immutable", immutable), r->Read("hidden", hidden),
                r->Read("isValid", isValid), r->Read("failureReason", failureReason),
                r->Read("profileName", profileName), r->Read("profileUid", profileUid)});
}

void VariableList::WriteJson(json::Writer& w) const { json::ObjectWriter(w).Field("variables", variables); }

Error VariableList::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "VariableList");
  if (!r) return r.error();
  return r->Read("variables", variables);
}

}  // namespace nerith::domain
