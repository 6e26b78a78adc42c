// The YAML reader on arbitrary text: conversion to JSON and the typed binder,
// each with and without merge keys.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/yaml/yaml.h"

namespace {

struct Doc {
  std::string Name;
  int64_t Count = 0;
  bool On = false;
  std::vector<std::string> Items;
  std::map<std::string, nerith::record::Any> Values;
  std::optional<std::vector<std::map<std::string, std::string>>> Nested;
};
const nerith::record::Type& Describe(const Doc*) {
  using Self = Doc;
  static const nerith::record::Type t = nerith::record::MakeRecord<Self>("fuzz.Doc", {}, {
      NERITH_FIELD(Name, "name"),
      NERITH_FIELD(Count, "count"),
      NERITH_FIELD(On, "on"),
      NERITH_FIELD(Items, "items"),
      NERITH_FIELD(Values, "values"),
      NERITH_FIELD(Nested, "nested"),
  });
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both readers with and without merge keys (user data asks for them);
  // without a "<<" the two read alike.
  for (bool merge : {false, true}) {
    if (merge && text.find("<<") == std::string_view::npos) break;
    (void)nerith::yaml::YAMLToJSON(text, {.merge_keys = merge});
    Doc d;
    if (!nerith::yaml::Decode(text, d, {.require_document = true, .merge_keys = merge})) (void)nerith::yaml::Encode(d);
  }
  return 0;
}
