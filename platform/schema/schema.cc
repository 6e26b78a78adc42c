/*
 * Builds a Schema tree from the description of a record type and writes it as JSON text. Of maps
 * one type and calls itself for element types; for records it hands over to AddRecord, which calls
 * Of for each field and then Annotate for the field's declared texts. Defaults, examples and enum
 * values are turned into JSON text at that stage, and Write later inserts them unchanged, so
 * anything stored in those members must already be valid JSON. The first failure ends the whole
 * reflection, and each enclosing record puts its field name in front of the message.
 */
#include "platform/schema/schema.h"

#include "platform/json/json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace nerith::schema {

namespace {

using record::Kind;

Schema Typed(std::string t) {
  Schema s;
  s.type = {std::move(t)};
  return s;
}

Result<Schema> Of(const record::Type& t, const ReflectOptions& opts);

Error AddRecord(Schema& s, const record::RecordInfo& r, const ReflectOptions& opts);

// The types whose annotations may be written as bare text, as Convert has a branch for each; the
// others need JSON.
bool IsPlainType(const std::string& t) {
  return t == "string" || t == "number" || t == "integer" || t == "boolean";
}

// Reads a declared annotation text as a value of JSON type `type`.
Result<std::string> Convert(std::string_view text, const std::string& type) {
  std::string s(text);
  if (type == "string") {
    std::string out;
    json::AppendQuoted(out, s);
    return out;
  }
  if (type == "boolean") {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return std::string("true");
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return std::string("false");
    return Fail(Error::Format("cannot read {:?} as a boolean", s));
  }
  if (type == "integer") {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // The empty text needs its own test, since nothing is left at end to give it away. "12x" fails
    // on the remaining "x", and "007" passes and comes out as 7.
    if (s.empty() || *end || errno == ERANGE) return Fail(Error::Format("cannot read {:?} as an integer", s));
    return std::to_string(v);
  }
  if (type == "number") {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The finite test rejects "inf", "nan" and overflows such as "1e999", none of which JSON can
    // express.
    if (s.empty() || *end || !std::isfinite(v)) return Fail(Error::Format("cannot read {:?} as a number", s));
    return json::FormatDouble(v);
  }
  return Fail(Error::Format("no conversion to {}", type));
}

Result<json::Value> ParseJSON(std::string_view text) {
  auto j = json::Parse(text);
  if (!j) return Fail(Error::Format("cannot read {:?} as JSON", text));
  return j;
}

// Falls back to the text "null" when the value can't be written.
std::string Compact(const json::Value& v) { return json::Marshal(v).value_or("null"); }

// Expects s.type to be settled already, because the type decides how the texts are read. An error
// may leave s partly filled; AddRecord then discards it.
Error Annotate(Schema& s, const record::Field& f) {
  if (f.title) s.title = std::string(*f.title);
  if (f.description) s.description = std::string(*f.description);
  if (f.pattern) s.pattern = std::string(*f.pattern);
  if (f.default_value) {
    // A sole plain type takes bare text: abc for a string becomes "abc" with quotes. An optional
    // string has the types null and string, so it takes the other branch and its default must be
    // written as JSON, quotes included.
    if (s.type.size() == 1 && IsPlainType(s.type[0])) {
      auto v = Convert(*f.default_value, s.type[0]);
      if (!v) return Error::Wrap(fmt::format("default of {}", f.member), v.error());
      s.default_value = *v;
    } else {
      auto j = ParseJSON(*f.default_value);
      if (!j) return Error::Wrap(fmt::format("default of {}", f.member), j.error());
      s.default_value = Compact(*j);
    }
  }
  if (f.example) {
    // For a list of plain values the example describes one element and goes to the item schema.
    // For other types target stays null and the example is left out.
    Schema* target = nullptr;
    if (s.type.size() == 1 && IsPlainType(s.type[0])) {
      target = &s;
    } else if (s.type.size() == 1 && s.type[0] == "array" && s.items && s.items->type.size() == 1 &&
               IsPlainType(s.items->type[0])) {
      target = s.items.get();
    }
    if (target) {
      auto v = Convert(*f.example, target->type[0]);
      if (!v) return Error::Wrap(fmt::format("example of {}", f.member), v.error());
      if (!target->examples) target->examples.emplace();
      target->examples->push_back(*v);
    }
  }
  if (f.examples) {
    auto j = ParseJSON(*f.examples);
    if (!j || !j->IsArray()) return Error::Format("examples of {}: not a JSON array", f.member);
    if (!s.examples) s.examples.emplace();
    // Added after a single example stored above, so both annotations may be used together.
    for (const auto& e : j->Items()) s.examples->push_back(Compact(e));
  }
  if (f.enum_values) {
    auto j = ParseJSON(*f.enum_values);
    if (j && j->IsArray()) {
      for (const auto& e : j->Items()) s.enum_values.push_back(Compact(e));
    } else {
      // Text that isn't a JSON array is split at commas into strings: "a,b" gives "a" and "b".
      // Blanks are kept, and "a,,b" has an empty string in the middle.
      std::string_view rest = *f.enum_values;
      while (true) {
        size_t c = rest.find(',');
        std::string quoted;
        json::AppendQuoted(quoted, rest.substr(0, c));
        s.enum_values.push_back(std::move(quoted));
        if (c == std::string_view::npos) break;
        rest.remove_prefix(c + 1);
      }
    }
  }
  return {};
}

Error AddRecord(Schema& s, const record::RecordInfo& r, const ReflectOptions& opts) {
  for (const auto& f : r.fields) {
    // The fields of an embedded record go straight into the enclosing object, with no property of
    // their own. Only the outer record's closed flag matters, since AddRecord doesn't look at it.
    if (f.embedded && f.type->kind == Kind::Record) {
      if (auto err = AddRecord(s, *f.type->record, opts)) return err;
      continue;
    }
    if (f.json.empty() || f.json == "-" || f.is_private) continue;
    if (f.required) s.required.emplace_back(f.json);
    if (opts.keep && !opts.keep(f)) continue;
    auto prop = Of(*f.type, opts);
    if (!prop) return Error::Wrap(std::string(f.member), prop.error());
    Kind k = f.type->kind;
    // A field that is always written can appear as null when it holds nothing, so null joins its
    // types: a list becomes array and null. An empty type list already accepts everything, and
    // adding null there would narrow it to null alone.
    if (f.always && (k == Kind::List || k == Kind::Map || k == Kind::Optional) && !prop->type.empty()) {
      bool has_null = false;
      for (const auto& t : prop->type) has_null |= t == "null";
      if (!has_null) prop->type.push_back("null");
    }
    if (auto err = Annotate(*prop, f)) return err;
    // A later field with the same key replaces the earlier one, so a record's own field wins over
    // an embedded one declared before it.
    s.properties[std::string(f.json)] = std::move(*prop);
  }
  return {};
}

Result<Schema> Of(const record::Type& t, const ReflectOptions& opts) {
  switch (t.kind) {
    case Kind::Text: return Typed("string");
    case Kind::Flag: return Typed("boolean");
    case Kind::Int:
    case Kind::Int32: return Typed("integer");
    case Kind::Uint: {
      Schema s = Typed("integer");
      // JSON Schema has no unsigned type, so the lower bound carries that meaning.
      s.minimum = 0;
      return s;
    }
    // A schema without keywords accepts any value.
    case Kind::Any: return Schema{};
    case Kind::Optional: {
      auto inner = Of(*t.elem, opts);
      if (!inner) return inner;
      Kind ek = t.elem->kind;
      // Only scalars gain null here: an optional Int gives null and integer. An optional list, map
      // or record gains it in AddRecord, and only when the field is always written.
      if (ek == Kind::Text || ek == Kind::Flag || ek == Kind::Int || ek == Kind::Int32 || ek == Kind::Uint)
        inner->type.insert(inner->type.begin(), "null");
      return inner;
    }
    case Kind::List: {
      auto item = Of(*t.elem, opts);
      if (!item) return item;
      Schema s = Typed("array");
      s.items = Box<Schema>(std::move(*item));
      return s;
    }
    case Kind::Map: {
      auto value = Of(*t.elem, opts);
      if (!value) return value;
      Schema s = Typed("object");
      // Map keys aren't known beforehand, so the value schema applies to every key.
      s.additional_properties = Box<Schema>(std::move(*value));
      return s;
    }
    case Kind::Record: {
      Schema s = Typed("object");
      if (auto err = AddRecord(s, *t.record, opts)) return Fail(err);
      if (t.record->closed) {
        // The boolean schema false accepts nothing, so any key outside properties is refused.
        Schema no;
        no.boolean = false;
        s.additional_properties = Box<Schema>(std::move(no));
      }
      return s;
    }
  }
  return Fail(Error::Format("type {} has no schema form", t.name));
}

void Write(json::Writer& w, const Schema& s) {
  if (s.boolean) {
    w.Bool(*s.boolean);
    return;
  }
  w.BeginObject();
  if (!s.ref.empty()) w.Key("$ref"), w.String(s.ref);
  if (s.title) w.Key("title"), w.String(*s.title);
  if (s.description) w.Key("description"), w.String(*s.description);
  if (s.default_value) w.Key("default"), w.Raw(*s.default_value);
  if (s.examples) {
    w.Key("examples");
    w.BeginArray();
    for (const auto& e : *s.examples) w.Raw(e);
    w.EndArray();
  }
  if (s.minimum) {
    w.Key("minimum");
    double m = *s.minimum;
    // Whole numbers are written without a fraction or exponent, so 0 comes out as 0. Below 9e15 a
    // double holds each whole number exactly and the cast to int64_t can't overflow.
    if (m == std::trunc(m) && std::fabs(m) < 9e15) w.Int(static_cast<int64_t>(m));
    else w.Double(m);
  }
  if (s.pattern) w.Key("pattern"), w.String(*s.pattern);
  if (s.items) w.Key("items"), Write(w, *s.items);
  if (!s.required.empty()) w.Key("required"), w.Write(s.required);
  if (s.additional_properties) w.Key("additionalProperties"), Write(w, *s.additional_properties);
  if (!s.properties.empty()) {
    w.Key("properties");
    w.BeginObject();
    for (const auto& [k, v] : s.properties) w.Key(k), Write(w, v);
    w.EndObject();
  }
  if (!s.enum_values.empty()) {
    w.Key("enum");
    w.BeginArray();
    for (const auto& e : s.enum_values) w.Raw(e);
    w.EndArray();
  }
  if (s.type.size() == 1) w.Key("type"), w.String(s.type[0]);
  else if (!s.type.empty()) w.Key("type"), w.Write(s.type);
  if (!s.definitions.empty()) {
    w.Key("definitions");
    w.BeginObject();
    for (const auto& [k, v] : s.definitions) w.Key(k), Write(w, v);
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

Result<Schema> Reflect(const record::Type& type, const ReflectOptions& opts) { return Of(type, opts); }

Result<std::string> Marshal(const Schema& s, bool indented) {
  json::Writer w(indented ? json::Writer::Style::kIndented : json::Writer::Style::kCompact);
  Write(w, s);
  return w.Take();
}

}  // namespace nerith::schema
