#include "platform/schema/schema.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nerith::schema {

namespace {

using record::Kind;
using ojson = nlohmann::ordered_json;

Schema Typed(std::string t) {
  Schema s;
  s.type = {std::move(t)};
  return s;
}

Result<Schema> Of(const record::Type& t, const ReflectOptions& opts);

Error AddRecord(Schema& s, const record::RecordInfo& r, const ReflectOptions& opts);

bool IsPlainType(const std::string& t) {
  return t == "string" || t == "number" || t == "integer" || t == "boolean";
}

// Reads a declared annotation text as a value of JSON type `type`.
Result<std::string> Convert(std::string_view text, const std::string& type) {
  std::string s(text);
  if (type == "string") return ojson(s).dump();
  if (type == "boolean") {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return std::string("true");
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return std::string("false");
    return Fail(Error::Format("cannot read {:?} as a boolean", s));
  }
  if (type == "integer") {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || errno == ERANGE) return Fail(Error::Format("cannot read {:?} as an integer", s));
    return std::to_string(v);
  }
  if (type == "number") {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end || !std::isfinite(v)) return Fail(Error::Format("cannot read {:?} as a number", s));
    return ojson(v).dump();
  }
  return Fail(Error::Format("no conversion to {}", type));
}

Result<ojson> ParseJSON(std::string_view text) {
  ojson j = ojson::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail(Error::Format("cannot read {:?} as JSON", text));
  return j;
}

Error Annotate(Schema& s, const record::Field& f) {
  if (f.title) s.title = std::string(*f.title);
  if (f.description) s.description = std::string(*f.description);
  if (f.pattern) s.pattern = std::string(*f.pattern);
  if (f.default_value) {
    if (s.type.size() == 1 && IsPlainType(s.type[0])) {
      auto v = Convert(*f.default_value, s.type[0]);
      if (!v) return Error::Wrap(fmt::format("default of {}", f.member), v.error());
      s.default_value = *v;
    } else {
      auto j = ParseJSON(*f.default_value);
      if (!j) return Error::Wrap(fmt::format("default of {}", f.member), j.error());
      s.default_value = j->dump();
    }
  }
  if (f.example) {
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
    if (!j || !j->is_array()) return Error::Format("examples of {}: not a JSON array", f.member);
    if (!s.examples) s.examples.emplace();
    for (const auto& e : *j) s.examples->push_back(e.dump());
  }
  if (f.enum_values) {
    auto j = ParseJSON(*f.enum_values);
    if (j && j->is_array()) {
      for (const auto& e : *j) s.enum_values.push_back(e.dump());
    } else {
      std::string_view rest = *f.enum_values;
      while (true) {
        size_t c = rest.find(',');
        s.enum_values.push_back(ojson(std::string(rest.substr(0, c))).dump());
        if (c == std::string_view::npos) break;
        rest.remove_prefix(c + 1);
      }
    }
  }
  return {};
}

Error AddRecord(Schema& s, const record::RecordInfo& r, const ReflectOptions& opts) {
  for (const auto& f : r.fields) {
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
    if (f.always && (k == Kind::List || k == Kind::Map || k == Kind::Optional) && !prop->type.empty()) {
      bool has_null = false;
      for (const auto& t : prop->type) has_null |= t == "null";
      if (!has_null) prop->type.push_back("null");
    }
    if (auto err = Annotate(*prop, f)) return err;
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
      s.minimum = 0;
      return s;
    }
    case Kind::Any: return Schema{};
    case Kind::Optional: {
      auto inner = Of(*t.elem, opts);
      if (!inner) return inner;
      Kind ek = t.elem->kind;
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
      s.additional_properties = Box<Schema>(std::move(*value));
      return s;
    }
    case Kind::Record: {
      Schema s = Typed("object");
      if (auto err = AddRecord(s, *t.record, opts)) return Fail(err);
      if (t.record->closed) {
        Schema no;
        no.boolean = false;
        s.additional_properties = Box<Schema>(std::move(no));
      }
      return s;
    }
  }
  return Fail(Error::Format("type {} has no schema form", t.name));
}

ojson ToJSON(const Schema& s);

ojson Value(const std::string& text) { return ojson::parse(text, nullptr, false); }

ojson ToJSON(const Schema& s) {
  if (s.boolean) return ojson(*s.boolean);
  ojson o = ojson::object();
  if (!s.ref.empty()) o["$ref"] = s.ref;
  if (s.title) o["title"] = *s.title;
  if (s.description) o["description"] = *s.description;
  if (s.default_value) o["default"] = Value(*s.default_value);
  if (s.examples) {
    ojson a = ojson::array();
    for (const auto& e : *s.examples) a.push_back(Value(e));
    o["examples"] = std::move(a);
  }
  if (s.minimum) {
    double m = *s.minimum;
    if (m == std::trunc(m) && std::fabs(m) < 9e15) o["minimum"] = static_cast<int64_t>(m);
    else o["minimum"] = m;
  }
  if (s.pattern) o["pattern"] = *s.pattern;
  if (s.items) o["items"] = ToJSON(*s.items);
  if (!s.required.empty()) o["required"] = s.required;
  if (s.additional_properties) o["additionalProperties"] = ToJSON(*s.additional_properties);
  if (!s.properties.empty()) {
    ojson p = ojson::object();
    for (const auto& [k, v] : s.properties) p[k] = ToJSON(v);
    o["properties"] = std::move(p);
  }
  if (!s.enum_values.empty()) {
    ojson a = ojson::array();
    for (const auto& e : s.enum_values) a.push_back(Value(e));
    o["enum"] = std::move(a);
  }
  if (s.type.size() == 1) o["type"] = s.type[0];
  else if (!s.type.empty()) o["type"] = s.type;
  if (!s.definitions.empty()) {
    ojson d = ojson::object();
    for (const auto& [k, v] : s.definitions) d[k] = ToJSON(v);
    o["definitions"] = std::move(d);
  }
  return o;
}

}  // namespace

Result<Schema> Reflect(const record::Type& type, const ReflectOptions& opts) { return Of(type, opts); }

Result<std::string> Marshal(const Schema& s, int indent) {
  ojson j = ToJSON(s);
  return j.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace nerith::schema
