// A pod volume: its name and its volume source. The source is kept as the
// JSON it was given in, under the keys of the published volume sources
// (hostPath, emptyDir, secret, configMap, persistentVolumeClaim, ...), and
// written in the published order of those keys; other keys are not read, so
// the record can stand inline beside keys of its holder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"

namespace nerith::k8s {

struct Volume {
  std::string name;
  // Source key -> its value as read.
  std::map<std::string, json::Value> source;

  // The source keys in their published order.
  static const std::vector<std::string_view>& SourceKeys();

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  void WriteFields(json::ObjectWriter& o) const;
  Error ReadFields(const json::ObjectReader& r, bool* found = nullptr);
  void DeepCopyInto(Volume& out) const { out = *this; }
  std::unique_ptr<Volume> DeepCopy() const { return std::make_unique<Volume>(*this); }
  friend bool operator==(const Volume&, const Volume&) = default;
};

}  // namespace nerith::k8s
