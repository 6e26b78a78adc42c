// The content metadata record of a build and the records of a pack's values.
//
// JSON: keys below; "omit-empty" keys are left out when empty; nested records
// are always written. Reading matches keys exactly, else without regard to
// case, ignores unknown keys, and leaves a member unchanged for null (lists
// and maps are emptied). Use json::MarshalIndent / json::Unmarshal on them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"
#include "platform/k8s/object_meta.h"

namespace nerith::domain {

// An image to pull: `image`, `digest`, `pack`, `layer` (all omit-empty).
// `layer` is "core" or "app".
struct Images {
  std::string image;
  std::string digest;
  std::string pack;
  std::string layer;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Images&, const Images&) = default;
};

// A chart to pull: `repo`, `name`, `version`, `sha`, `pack` (all omit-empty).
struct Charts {
  std::string repo;
  std::string name;
  std::string version;
  std::string sha;
  std::string pack;

  // The reference to pull: the name alone for a classic repository, else the
  // repository without a leading "https://" or "http://", "/" and the name.
  std::string Target() const;
  // True when the repository address contains "oci" anywhere.
  bool IsOCI() const;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Charts&, const Charts&) = default;
};

// A file to download: `source`, `path`, `sha`, `pack`, `layer` (omit-empty).
struct Artifacts {
  std::string source;
  std::string path;
  std::string sha;
  std::string pack;
  std::string layer;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Artifacts&, const Artifacts&) = default;
};

// A pack entry. JSON keys are "Name", "PriorityOrder", "Type", "Version",
// always written; reading accepts them in any case (so also the YAML keys
// "name", "priorityOrder", "type", "version").
struct Packs {
  std::string name;
  std::int64_t priorityOrder = 0;
  std::string type;
  std::string version;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Packs&, const Packs&) = default;
};

// `image` (omit-empty): an unset image is written as {}.
struct ProviderImage {
  std::string image;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ProviderImage&, const ProviderImage&) = default;
};

struct ZorvikImage {
  std::string image;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ZorvikImage&, const ZorvikImage&) = default;
};

struct Content {
  std::vector<Images> upgrade;            // omit-empty
  std::vector<Images> images;             // omit-empty
  std::vector<Charts> charts;             // omit-empty
  std::vector<Artifacts> artifacts;       // omit-empty
  std::vector<Packs> packs;               // omit-empty
  ProviderImage providerImage;            // always
  ProviderImage agentModeK8sImage;        // always
  ZorvikImage zorvikImage;                // always
  ZorvikImage latestZorvikImage;          // always
  ZorvikImage agentModeZorvikImage;       // always
  std::string layer;                      // omit-empty
  bool hasCoreContent = false;            // omit-empty

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Content&, const Content&) = default;
};

struct ClusterProfile {
  std::string name;  // omit-empty
  Content content;   // always

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ClusterProfile&, const ClusterProfile&) = default;
};

struct ContentSpec {
  std::string apiEndpoint;                      // omit-empty
  std::string k8sProvider;                      // omit-empty
  std::vector<ClusterProfile> clusterProfiles;  // omit-empty

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ContentSpec&, const ContentSpec&) = default;
};

// The document content-metadata.json: `metadata` and `spec`, both always.
struct ContentMetadata {
  k8s::ObjectMeta metadata;
  ContentSpec spec;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ContentMetadata&, const ContentMetadata&) = default;
};

// The agent version document ("images.yaml"); every key omit-empty.
struct ZorvikVersionInfo {
  std::string service;
  std::string image;
  std::string imageArm;
  std::string imageAgentMode;
  std::string imageAgentModeArm;
  std::string agentModeVersion;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ZorvikVersionInfo&, const ZorvikVersionInfo&) = default;
};

// Decodes a YAML document into `out`: keys match exactly, unknown keys are
// ignored, a null value empties its key, any scalar is taken as its text.
// An empty document leaves `out` unchanged. On failure `out` is unchanged.
Error UnmarshalZorvikVersionInfoYaml(std::string_view yaml, ZorvikVersionInfo& out);

struct PackContent {
  Content content;         // always
  std::string namespace_;  // key "namespace", omit-empty

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const PackContent&, const PackContent&) = default;
};

// The part of a pack's values that the build reads.
struct PackValuesContent {
  PackContent pack;                              // always
  std::map<std::string, json::Value> options;    // omit-empty; "system.uri" names the provider image
  std::string zorvikPackage;                     // omit-empty; "container://<agent image>"

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const PackValuesContent&, const PackValuesContent&) = default;
};

// A profile variable definition. Every key is written, `isSensitive` only
// when true.
struct Variable {
  std::string name;
  std::string displayName;
  std::string format;
  std::string regex;
  std::string description;
  std::string defaultValue;
  bool required = false;
  bool isSensitive = false;
  bool immutable = false;
  bool hidden = false;
  bool isValid = false;
  std::string failureReason;
  std::string profileName;
  std::string profileUid;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Variable&, const Variable&) = default;
};

// `variables`, always written ([] when empty).
struct VariableList {
  std::vector<Variable> variables;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const VariableList&, const VariableList&) = default;
};

}  // namespace nerith::domain
