// Validation of JSON documents against a schema text.

#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "platform/schema/schema.h"

namespace nerith::schema {

namespace {

using json = nlohmann::json;

// The checked form of one schema object. Compile builds the tree once and rejects malformed
// keywords, so Validator can walk it without testing the schema again. An empty or null member
// means the keyword sets no limit.
struct Node {
  std::optional<bool> boolean;
  std::vector<std::string> types;
  std::map<std::string, std::unique_ptr<Node>> properties;
  std::vector<std::string> required;
  std::unique_ptr<Node> additional;  // null: any further key is allowed
  std::unique_ptr<Node> items;
  // Optional rather than just empty, because an enum with an empty list is present and matches no
  // value.
  std::optional<std::vector<json>> enum_values;
  std::unique_ptr<RE2> pattern;
  std::optional<double> minimum;
};

bool ValidTypeName(const std::string& t) {
  return t == "null" || t == "boolean" || t == "object" || t == "array" || t == "number" || t == "string" ||
         t == "integer";
}

// Compiles j and, by recursion, the schemas inside it, stopping at the first error. The argument
// where grows with the depth, as in "(root).tags.items", and serves only to place error messages.
Result<std::unique_ptr<Node>> Compile(const json& j, const std::string& where) {
  auto n = std::make_unique<Node>();
  if (j.is_boolean()) {
    n->boolean = j.get<bool>();
    return n;
  }
  if (!j.is_object()) return Fail(Error::Format("schema at {} is not an object", where));
  if (auto it = j.find("type"); it != j.end()) {
    if (it->is_string()) {
      // One name and a list of names end in the same vector, so the check has a single case to
      // handle.
      n->types.push_back(it->get<std::string>());
    } else if (it->is_array()) {
      for (const auto& t : *it) {
        if (!t.is_string()) return Fail(Error::Format("schema at {}: type must be a text or a list of texts", where));
        n->types.push_back(t.get<std::string>());
      }
    } else {
      return Fail(Error::Format("schema at {}: type must be a text or a list of texts", where));
    }
    for (const auto& t : n->types)
      if (!ValidTypeName(t)) return Fail(Error::Format("schema at {}: unknown type {:?}", where, t));
  }
  if (auto it = j.find("properties"); it != j.end()) {
    if (!it->is_object()) return Fail(Error::Format("schema at {}: properties must be an object", where));
    for (const auto& [k, v] : it->items()) {
      auto c = Compile(v, where + "." + k);
      if (!c) return Fail(c.error());
      n->properties[k] = std::move(*c);
    }
  }
  if (auto it = j.find("required"); it != j.end()) {
    if (!it->is_array()) return Fail(Error::Format("schema at {}: required must be a list", where));
    for (const auto& r : *it) {
      if (!r.is_string()) return Fail(Error::Format("schema at {}: required must list texts", where));
      n->required.push_back(r.get<std::string>());
    }
  }
  if (auto it = j.find("additionalProperties"); it != j.end()) {
    // The value true says the same as leaving the keyword out, so additional stays null. The value
    // false becomes a node whose boolean is false, which Check looks for.
    if (!(it->is_boolean() && it->get<bool>())) {
      auto c = Compile(*it, where + ".additionalProperties");
      if (!c) return Fail(c.error());
      n->additional = std::move(*c);
    }
  }
  if (auto it = j.find("items"); it != j.end()) {
    // A list of schemas under items fails in this call, as it is neither a boolean nor an object.
    auto c = Compile(*it, where + ".items");
    if (!c) return Fail(c.error());
    n->items = std::move(*c);
  }
  if (auto it = j.find("enum"); it != j.end()) {
    if (!it->is_array()) return Fail(Error::Format("schema at {}: enum must be a list", where));
    n->enum_values = std::vector<json>(it->begin(), it->end());
  }
  if (auto it = j.find("pattern"); it != j.end()) {
    if (!it->is_string()) return Fail(Error::Format("schema at {}: pattern must be a text", where));
    RE2::Options o;
    // A bad pattern is reported through the returned error, so RE2 need not log it as well.
    o.set_log_errors(false);
    n->pattern = std::make_unique<RE2>(it->get<std::string>(), o);
    // RE2 doesn't throw on a bad pattern; ok() is the only sign of it and must be read before the
    // pattern is used.
    if (!n->pattern->ok())
      return Fail(Error::Format("schema at {}: invalid pattern {:?}: {}", where, it->get<std::string>(),
                                n->pattern->error()));
  }
  if (auto it = j.find("minimum"); it != j.end()) {
    if (!it->is_number()) return Fail(Error::Format("schema at {}: minimum must be a number", where));
    n->minimum = it->get<double>();
  }
  return n;
}

// Judges the value and not its spelling: 3 and 3.0 are integral, 3.5 is not.
bool IsIntegral(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d == std::trunc(d);
}

// Gives the narrowest name, so 3.0 is an "integer" both in messages and in TypeMatches.
std::string KindName(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return IsIntegral(v) ? "integer" : "number";
}

bool TypeMatches(const std::vector<std::string>& types, const json& v) {
  std::string k = KindName(v);
  for (const auto& t : types) {
    if (t == k) return true;
    // KindName calls whole numbers "integer", so a schema asking for "number" has to accept that
    // name too. The reverse doesn't hold: 3.5 fails "integer".
    if (t == "number" && (k == "integer" || k == "number")) return true;
  }
  return false;
}

// A single type is shown as string, several as [null,integer].
std::string TypesText(const std::vector<std::string>& types) {
  if (types.size() == 1) return types[0];
  return "[" + fmt::format("{}", fmt::join(types, ",")) + "]";
}

std::string NumberText(double d) {
  // Drops the fraction from whole numbers, so a minimum of 0 reads "0" and one of 2.5 reads "2.5".
  // The bound keeps the cast within int64_t.
  if (d == std::trunc(d) && std::fabs(d) < 9e15) return std::to_string(static_cast<int64_t>(d));
  return fmt::format("{}", d);
}

bool JSONEqual(const json& a, const json& b) {
  // Numbers are compared by value, so 1 in an enum matches 1.0 in the document.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

// Walks schema and document side by side and gathers violations in out instead of stopping at the
// first. The path is empty at the root and grows by one key or index per level.
class Validator {
 public:
  std::vector<Violation> out;

  void Check(const Node& n, const json& v, const std::string& path) {
    if (n.boolean) {
      if (!*n.boolean) Add(path, "false", "False always fails validation");
      return;
    }
    if (!n.types.empty() && !TypeMatches(n.types, v)) {
      Add(path, "type", fmt::format("Invalid type. Expected: {}, given: {}", TypesText(n.types), KindName(v)));
      // A value of the wrong type yields this one violation; the other keywords and the children
      // are not checked, which avoids errors that merely follow from it.
      return;
    }
    if (v.is_object()) {
      // A missing key is reported at the object that lacks it, so one missing at the top has the
      // field "(root)" and its name stands in the description.
      for (const auto& r : n.required)
        if (!v.contains(r)) Add(path, "required", fmt::format("{} is required", r));
    }
    if (n.enum_values) {
      bool found = false;
      for (const auto& e : *n.enum_values) found |= JSONEqual(e, v);
      if (!found) {
        std::vector<std::string> allowed;
        for (const auto& e : *n.enum_values) allowed.push_back(e.dump());
        Add(path, "enum", fmt::format("{} must be one of the following: {}", Field(path), fmt::join(allowed, ", ")));
      }
    }
    if (v.is_object()) {
      // nlohmann objects iterate in ascending key order.
      for (const auto& [k, child] : v.items()) {
        // A declared property is checked by its own schema only; additional applies just to keys
        // that properties doesn't name.
        if (auto it = n.properties.find(k); it != n.properties.end()) {
          Check(*it->second, child, Join(path, k));
        } else if (n.additional) {
          // A forbidden key is reported here, at the enclosing object and by name. Passing it on
          // to Check would give only the general message for a false schema, at the child's path.
          if (n.additional->boolean && !*n.additional->boolean)
            Add(path, "additional_property_not_allowed", fmt::format("Additional property {} is not allowed", k));
          else
            Check(*n.additional, child, Join(path, k));
        }
      }
    } else if (v.is_array()) {
      // Elements are named by their index from zero, so the second entry of tags has the path
      // "tags.1".
      if (n.items)
        for (size_t i = 0; i < v.size(); ++i) Check(*n.items, v[i], Join(path, std::to_string(i)));
    } else if (v.is_string()) {
      // The pattern may match anywhere in the string unless it has anchors of its own: "b" accepts
      // "abc".
      if (n.pattern && !RE2::PartialMatch(v.get<std::string>(), *n.pattern))
        Add(path, "pattern", fmt::format("Does not match pattern '{}'", n.pattern->pattern()));
    } else if (v.is_number()) {
      // The bound itself is allowed: with a minimum of 0, 0 passes and -1 fails.
      if (n.minimum && v.get<double>() < *n.minimum)
        Add(path, "number_gte", fmt::format("Must be greater than or equal to {}", NumberText(*n.minimum)));
    }
  }

 private:
  static std::string Join(const std::string& path, const std::string& key) {
    // Without the empty case, top-level keys would start with a dot.
    return path.empty() ? key : path + "." + key;
  }
  static std::string Field(const std::string& path) { return path.empty() ? "(root)" : path; }
  void Add(const std::string& path, std::string keyword, std::string description) {
    out.push_back(Violation{Field(path), std::move(keyword), std::move(description)});
  }
};

}  // namespace

Result<std::vector<Violation>> Validate(std::string_view schema_json, std::string_view document_json) {
  // With exceptions switched off, a syntax error gives a discarded value, which has to be tested
  // before use. The schema is read and compiled first, so its errors are reported ahead of the
  // document's.
  json sj = json::parse(schema_json, nullptr, false);
  if (sj.is_discarded()) return Fail(Error::New("the schema is not valid JSON"));
  auto root = Compile(sj, "(root)");
  if (!root) return Fail(root.error());
  json doc = json::parse(document_json, nullptr, false);
  if (doc.is_discarded()) return Fail(Error::New("the document is not valid JSON"));
  Validator v;
  v.Check(**root, doc, "");
  // A member of a local object isn't moved by a plain return, so the explicit move saves a copy of
  // the list.
  return std::move(v.out);
}

}  // namespace nerith::schema
