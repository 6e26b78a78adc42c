// YAML over yaml-cpp.
//
// Two views of a YAML document:
// - the typed binder reads a document into a described record
//   (platform/record) with YAML 1.1 scalar rules, as user data is read:
//   "yes", "on", "y" are true for flags, unknown keys are ignored, an absent
//   key leaves the member as it was, and a present empty value differs from
//   an absent one for optional members. Values that do not fit their member
//   are collected as type errors while the rest is still read; and
// - YAMLToJSON converts the first document to JSON text with YAML 1.2 core
//   scalar rules (only true/false in their three spellings are booleans).
// Merge keys ("<<", YAML 1.1) are expanded only where the options ask, as
// for user data.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/record/record.h"

namespace nerith::yaml {

// Error kinds.
inline constexpr std::string_view kSyntax = "yaml-syntax";    // the text is not YAML
inline constexpr std::string_view kType = "yaml-type";        // a value did not fit its member
inline constexpr std::string_view kConvert = "yaml-convert";  // no JSON form (non-text keys, inf, nan)
inline constexpr std::string_view kEOF = "eof";               // no document in the stream

struct DecodeOptions {
  // An input without any document fails with "EOF" (kind kEOF) instead of
  // leaving the record unchanged.
  bool require_document = false;
  // YAML 1.1 merge keys: "<<" merges the mapping it names, or each mapping
  // of the list it names (an earlier one winning), into the mapping that
  // holds it, whose own keys win. A merge of anything else is refused.
  bool merge_keys = false;
};

struct ConvertOptions {
  // Merge keys expanded as for DecodeOptions; otherwise "<<" is a text key
  // as YAML 1.2 has it.
  bool merge_keys = false;
};

// Reads the first document of `text` into `out`, an object of type `type`.
Error Decode(std::string_view text, const record::Type& type, void* out, DecodeOptions opts = {});

template <class T>
Error Decode(std::string_view text, T& out, DecodeOptions opts = {}) {
  return Decode(text, record::TypeOf<T>(), &out, opts);
}

// Writes the value as a YAML document: keys in table order, a key only when
// its value is set unless its row says always written.
Result<std::string> Encode(const record::Type& type, const void* value);

template <class T>
Result<std::string> Encode(const T& value) {
  return Encode(record::TypeOf<T>(), &value);
}

// Converts the first document of `text` to compact JSON text (object keys in
// ascending order). An empty document gives "null". Errors carry kSyntax with
// the parser's message (or a refused merge) or kConvert with the encoder's.
Result<std::string> YAMLToJSON(std::string_view text, ConvertOptions opts = {});

}  // namespace nerith::yaml
