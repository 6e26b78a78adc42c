// apigen: turns the API descriptions (YAML, one file per domain) into C++.
//
//   apigen --out DIR [--namespace NS] [--include-dir DIR] [--uses MODELDIR MODELNS] desc1.yaml ...
//
// NS (default nerith::models) and the include folder of the generated headers
// (default ostapi/models) let another model module use the same generator; its
// date-time fields use the V1Time of ostapi/models. With --uses, the records,
// enumerations, text and list types of the descriptions in MODELDIR (a module
// in the namespace MODELNS, ostapi/models say) may be named by this module's
// records too: they are resolved and referred to in MODELNS, never emitted
// here, and the module links that module's library. A record of MODELDIR held
// in a list or map must be held so in MODELDIR as well (its list operations
// are made there).
//
// For every description file NAME.yaml it writes DIR/NAME.h (plain structs
// with value members and defaulted equality, aliases for named types, the
// functions of list and enumeration types) and DIR/NAME.cc (one descriptor
// table per model, the enumeration lists as JSON array texts, and the per-model
// operations). It also writes DIR/init.h and DIR/init.cc (Init(): reads every
// enumeration list once at start-up), DIR/models.h (includes every header) and
// DIR/catalog.cc (ModelCatalog(): every record model's descriptor, for the
// model sweep of the tests; built into a test-only library).
// Files whose content does not change are not rewritten.
//
// A description file holds:
//   enums:        NAME: [values...]         named enumeration types (text)
//   texts:        [NAME...]                 named free-text types
//   anys:         [NAME...]                 named any-value types (an opaque JSON value)
//   value_lists:  NAME: [values...]         lists of allowed values no model uses
//   lists:        NAME: {of: MODEL, unique: BOOL}
//   maps:         NAME: T                   named maps with text keys of a scalar or any value
//                                           (T: string, any, ...); held like "map[T]", never validated
//   models:       - name: NAME
//                   prefix: "spec."         put in front of the names of the model's own failures
//                   fields:                 in the order written and checked (never re-sorted)
//                     - {key: K, member: M, type: T, nullable: BOOL, always: BOOL, secret: BOOL,
//                        checks: [required, nested, unique, date-time, password, entries_required,
//                                 {enum: [..] | TYPE, also_empty: BOOL}, {min: X, max: Y, exclusive: BOOL}]}
//                   `required_nonzero` on an any value: required, and a present false, 0 or ""
//                   fails as well (an object or list, even an empty one, passes)
//
// Types (T):
//   string bool int8 int16 int32 int64 uint8 uint16 uint32 uint64 float32 float64
//                    scalars held directly; `nullable: true` holds them as std::optional
//                    (absent, null and a value differ)
//   time             a date-time (V1Time), always written, checked as date-time when not
//                    the zero time; with `nullable: true` a std::optional<V1Time>: absent,
//                    null and a value differ, and a present value is checked as date-time
//   bytes            a byte string (openapi::Bytes): standard base64 text with padding in
//                    JSON, decoded strictly (a bad character or padding fails the read);
//                    null makes it absent
//   any              an opaque JSON value (json::Value), written back as it came and never
//                    validated; a name from `anys:` means the same
//   a model, enumeration, named text type or list type of any description file
//   "[]T"            a list of any of the above but date-times, also "[][]T" and "[]map[T]"
//                    (one level of nesting, over scalars, bytes and any values)
//   "map[T]"         a map with text keys of the same, records included, also "map[[]T]"
//                    and "map[map[T]]"; "map[any]" is a map of any values
//
// The loader keeps the whole API in one Api value (all files at once, so names
// resolve across files); emitters turn it into sources. Operation descriptions
// plug in as one more top-level section and one more emitter over the same Api.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& msg) {
  std::cerr << "apigen: " << msg << "\n";
  std::exit(1);
}

// The namespace and the include folder of the generated sources.
std::string g_ns = "nerith::models";
std::string g_dir = "ostapi/models";

const std::set<std::string> kKeywords = {
    "alignas", "alignof", "and", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
    "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "const_cast", "continue",
    "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected",
    "public", "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try",
    "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "xor", "Descriptor", "Validate", "MarshalBinary", "UnmarshalBinary", "WriteJson", "ReadJson"};

// ---------------------------------------------------------------------------
// The API as loaded.

struct CheckSpec {
  std::string kind;  // required nested unique format enum min max entries_required
  std::string format;
  std::vector<std::string> values;  // inline enumeration
  std::string enum_type;            // named enumeration
  bool also_empty = false;
  double bound = 0;
  bool exclusive = false;
};

struct TypeRef {
  enum K { kScalar, kAny, kTime, kRecord, kList, kMap } k = kScalar;
  std::string scalar;  // string bool int8 int32 int64 float64 (named text types resolve to string)
  std::string model;   // kRecord, or the element model of a list or map
  std::string model_ns;  // "::NS::" for a record of a used module (--uses), else empty
  std::shared_ptr<TypeRef> elem;
  std::string enum_type;  // a named enumeration type used as the type
};

struct Field {
  std::string key;
  std::string member;
  std::string type_text;
  TypeRef type;
  bool nullable = false;
  bool always = false;
  bool secret = false;
  std::vector<CheckSpec> checks;
};

struct Model {
  std::string name;
  std::string prefix;
  std::vector<Field> fields;
  std::string file;
  std::string ns;  // the namespace of a used module's record (--uses), else empty
};

struct EnumType {
  std::string name;
  std::vector<std::string> values;
  std::string file;
  bool value_list = false;  // held by no model
  std::string ns;           // as Model::ns
};

struct ListType {
  std::string name;
  std::string of;
  bool unique = false;
  std::string file;
};

struct AnyType {
  std::string name;
  std::string file;
};

struct MapType {
  std::string name;
  std::string of;
  std::string file;
};

struct Api {
  std::vector<std::string> files;  // base names in order
  std::map<std::string, fs::path> sources;
  std::vector<Model> models;
  std::vector<EnumType> enums;
  std::vector<ListType> lists;
  std::set<std::string> texts;
  std::vector<AnyType> anys;
  std::set<std::string> any_names;
  std::vector<MapType> maps;
  std::map<std::string, std::size_t> model_index;
  std::map<std::string, std::size_t> enum_index;
  std::set<std::string> in_lists;  // models held in lists
  std::set<std::string> in_maps;   // models held in maps
};

// The namespace qualifier of a record or enumeration of a used module
// ("::nerith::models::"), empty for this module's own.
std::string Qual(const std::string& ns) { return ns.empty() ? "" : "::" + ns + "::"; }

std::string Str(const YAML::Node& n, const std::string& what) {
  if (!n || !n.IsScalar()) Die("expected text for " + what);
  return n.as<std::string>();
}

bool Flag(const YAML::Node& n, const char* key) {
  if (!n[key]) return false;
  return n[key].as<bool>();
}

// Loads one description file; `used_ns` is the namespace of a used module
// (--uses), whose entries are resolved but never emitted.
void LoadFile(Api& api, const fs::path& path, const std::string& used_ns = "") {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path.string());
  } catch (const std::exception& e) {
    Die(path.string() + ": " + e.what());
  }
  std::string base = path.stem().string();
  if (!used_ns.empty()) {
    // A key that no file of this module can have: nothing is emitted for it.
    base = "@" + used_ns + "/" + base;
  } else {
    api.files.push_back(base);
  }
  api.sources[base] = path;
  for (auto it = root.begin(); it != root.end(); ++it) {
    // Nodes are taken by value: the iterator's pair is a temporary.
    std::string section = it->first.as<std::string>();
    YAML::Node n = it->second;
    if (section == "enums" || section == "value_lists") {
      for (auto e = n.begin(); e != n.end(); ++e) {
        EnumType t;
        t.name = e->first.as<std::string>();
        YAML::Node values = e->second;
        for (const auto& v : values) t.values.push_back(v.as<std::string>());
        t.file = base;
        t.value_list = section == "value_lists";
        t.ns = used_ns;
        api.enums.push_back(std::move(t));
      }
    } else if (section == "texts") {
      for (const auto& v : n) api.texts.insert(v.as<std::string>());
    } else if (section == "anys") {
      for (const auto& v : n) {
        std::string name = v.as<std::string>();
        if (!api.any_names.insert(name).second) Die("any-value type defined twice: " + name);
        api.anys.push_back({name, base});
      }
    } else if (section == "maps") {
      for (auto e = n.begin(); e != n.end(); ++e) {
        api.maps.push_back({e->first.as<std::string>(), Str(e->second, e->first.as<std::string>()), base});
      }
    } else if (section == "lists") {
      for (auto e = n.begin(); e != n.end(); ++e) {
        ListType t;
        t.name = e->first.as<std::string>();
        t.of = Str(e->second["of"], t.name + ".of");
        t.unique = Flag(e->second, "unique");
        t.file = base;
        api.lists.push_back(std::move(t));
      }
    } else if (section == "models") {
      for (const auto& m : n) {
        Model model;
        model.name = Str(m["name"], "model name");
        model.file = base;
        model.ns = used_ns;
        if (m["prefix"]) model.prefix = m["prefix"].as<std::string>();
        for (const auto& f : m["fields"]) {
          Field field;
          field.key = Str(f["key"], model.name + " field key");
          field.member = f["member"] ? f["member"].as<std::string>() : field.key;
          field.type_text = Str(f["type"], model.name + "." + field.key + " type");
          field.nullable = Flag(f, "nullable");
          field.always = Flag(f, "always");
          field.secret = Flag(f, "secret");
          for (const auto& c : f["checks"]) {
            CheckSpec cs;
            if (c.IsScalar()) {
              std::string s = c.as<std::string>();
              if (s == "date-time" || s == "password") {
                cs.kind = "format";
                cs.format = s;
              } else if (s == "required" || s == "nested" || s == "unique" || s == "entries_required") {
                cs.kind = s;
              } else if (s == "required_nonzero") {
                cs.kind = "required";
                cs.also_empty = true;
              } else {
                Die(model.name + "." + field.key + ": unknown check " + s);
              }
              field.checks.push_back(cs);
            } else if (c["enum"]) {
              cs.kind = "enum";
              if (c["enum"].IsSequence()) {
                for (const auto& v : c["enum"]) cs.values.push_back(v.as<std::string>());
              } else {
                cs.enum_type = c["enum"].as<std::string>();
              }
              cs.also_empty = Flag(c, "also_empty");
              field.checks.push_back(cs);
            } else if (c["min"] || c["max"]) {
              bool ex = Flag(c, "exclusive");
              if (c["min"]) {
                CheckSpec mn;
                mn.kind = "min";
                mn.bound = c["min"].as<double>();
                mn.exclusive = ex;
                field.checks.push_back(mn);
              }
              if (c["max"]) {
                CheckSpec mx;
                mx.kind = "max";
                mx.bound = c["max"].as<double>();
                mx.exclusive = ex;
                field.checks.push_back(mx);
              }
            } else {
              Die(model.name + "." + field.key + ": unknown check");
            }
          }
          model.fields.push_back(std::move(field));
        }
        api.models.push_back(std::move(model));
      }
    } else {
      Die(path.string() + ": unknown section " + section);
    }
  }
}

TypeRef ResolveType(Api& api, const std::string& t, const std::string& where) {
  TypeRef r;
  static const std::set<std::string> kScalars = {"string", "bool",   "int8",   "int16",   "int32",   "int64", "uint8",
                                                "uint16", "uint32", "uint64", "float32", "float64", "bytes"};
  if (kScalars.count(t)) {
    r.k = TypeRef::kScalar;
    r.scalar = t;
  } else if (t == "any" || api.any_names.count(t)) {
    r.k = TypeRef::kAny;
  } else if (t == "time") {
    r.k = TypeRef::kTime;
  } else if (t.rfind("[]", 0) == 0) {
    r.k = TypeRef::kList;
    r.elem = std::make_shared<TypeRef>(ResolveType(api, t.substr(2), where));
  } else if (t.rfind("map[", 0) == 0 && t.back() == ']') {
    r.k = TypeRef::kMap;
    r.elem = std::make_shared<TypeRef>(ResolveType(api, t.substr(4, t.size() - 5), where));
  } else if (api.model_index.count(t)) {
    r.k = TypeRef::kRecord;
    r.model = t;
    r.model_ns = Qual(api.models[api.model_index.at(t)].ns);
  } else if (api.enum_index.count(t)) {
    r.k = TypeRef::kScalar;
    r.scalar = "string";
    r.enum_type = t;
  } else if (api.texts.count(t)) {
    r.k = TypeRef::kScalar;
    r.scalar = "string";
  } else {
    for (const ListType& l : api.lists) {
      if (l.name == t) {
        r.k = TypeRef::kList;
        r.elem = std::make_shared<TypeRef>(ResolveType(api, l.of, where));
        return r;
      }
    }
    for (const MapType& m : api.maps) {
      if (m.name == t) {
        r.k = TypeRef::kMap;
        r.elem = std::make_shared<TypeRef>(ResolveType(api, m.of, where));
        if (r.elem->k != TypeRef::kScalar && r.elem->k != TypeRef::kAny) Die(m.name + ": a named map holds scalars or any values");
        return r;
      }
    }
    Die(where + ": unknown type " + t);
  }
  return r;
}

void Resolve(Api& api) {
  for (std::size_t i = 0; i < api.models.size(); ++i) {
    if (!api.model_index.emplace(api.models[i].name, i).second) Die("model defined twice: " + api.models[i].name);
  }
  for (std::size_t i = 0; i < api.enums.size(); ++i) {
    if (!api.enum_index.emplace(api.enums[i].name, i).second) Die("enumeration defined twice: " + api.enums[i].name);
  }
  // Records of a used module that this module's records hold in lists or maps.
  std::set<std::string> used_in_lists, used_in_maps;
  for (Model& m : api.models) {
    std::set<std::string> keys, members;
    for (Field& f : m.fields) {
      std::string where = m.name + "." + f.key;
      if (!keys.insert(f.key).second) Die(where + ": key given twice");
      if (!members.insert(f.member).second) Die(where + ": member name given twice");
      if (kKeywords.count(f.member)) Die(where + ": member name is a C++ keyword or reserved; give member:");
      for (char c : f.member) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) Die(where + ": give a member: name");
      }
      f.type = ResolveType(api, f.type_text, where);
      const TypeRef& t = f.type;
      if (f.nullable && !((t.k == TypeRef::kScalar && t.scalar != "bytes") || t.k == TypeRef::kTime)) {
        Die(where + ": only scalars and date-times can be nullable");
      }
      // Inside a list or map: scalars, bytes, any values, records, or one more
      // list or map of scalars, bytes or any values.
      auto plain = [](const TypeRef& e) { return e.k == TypeRef::kScalar || e.k == TypeRef::kAny; };
      if (t.k == TypeRef::kList || t.k == TypeRef::kMap) {
        const TypeRef& e = *t.elem;
        if (e.k == TypeRef::kRecord) {
          (t.k == TypeRef::kList ? api.in_lists : api.in_maps).insert(e.model);
          if (m.ns.empty() && !e.model_ns.empty()) (t.k == TypeRef::kList ? used_in_lists : used_in_maps).insert(e.model);
        }
        bool ok = plain(e) || e.k == TypeRef::kRecord ||
                  ((e.k == TypeRef::kList || e.k == TypeRef::kMap) && plain(*e.elem));
        if (!ok) Die(where + ": unsupported element type in " + f.type_text);
      }
      // Date-times are always checked (when set).
      if (t.k == TypeRef::kTime) {
        bool has = false;
        for (const CheckSpec& c : f.checks) has = has || (c.kind == "format");
        if (!has) {
          CheckSpec c;
          c.kind = "format";
          c.format = "date-time";
          f.checks.push_back(c);
        }
      }
      for (CheckSpec& c : f.checks) {
        if (c.kind == "enum" && !c.enum_type.empty() && !api.enum_index.count(c.enum_type)) {
          Die(where + ": unknown enumeration " + c.enum_type);
        }
        // A field of an enumeration type that is always written is checked
        // also when empty.
        if (c.kind == "enum" && !t.enum_type.empty() && f.always && !f.nullable) c.also_empty = true;
        if (c.kind == "required" && c.also_empty && t.k != TypeRef::kAny) {
          Die(where + ": required_nonzero is for any values");
        }
      }
    }
  }
  for (const ListType& l : api.lists) {
    if (!api.model_index.count(l.of)) Die(l.name + ": unknown element model " + l.of);
    api.in_lists.insert(l.of);
  }
  // The list and map operations of a used module's record are made in that
  // module, only when it holds the record so itself.
  std::set<std::string> own_lists, own_maps;
  for (const Model& m : api.models) {
    if (m.ns.empty()) continue;
    for (const Field& f : m.fields) {
      if ((f.type.k == TypeRef::kList || f.type.k == TypeRef::kMap) && f.type.elem->k == TypeRef::kRecord) {
        (f.type.k == TypeRef::kList ? own_lists : own_maps).insert(f.type.elem->model);
      }
    }
  }
  for (const ListType& l : api.lists) {
    if (!api.models[api.model_index.at(l.of)].ns.empty()) own_lists.insert(l.of);
  }
  for (const std::string& n : used_in_lists) {
    if (!own_lists.count(n)) Die(n + ": a record of a used module is held in a list only where its module does so");
  }
  for (const std::string& n : used_in_maps) {
    if (!own_maps.count(n)) Die(n + ": a record of a used module is held in a map only where its module does so");
  }
}

// The descriptor of a record as this module names it.
std::string DescRef(const Api& api, const std::string& model) {
  const Model& m = api.models[api.model_index.at(model)];
  return m.ns.empty() ? "desc::" + model : "::" + m.ns + "::desc::" + model;
}

// The list of allowed values of a named enumeration as this module names it.
std::string EnumRef(const Api& api, const std::string& name) {
  const EnumType& e = api.enums[api.enum_index.at(name)];
  return e.ns.empty() ? "enums::" + name : "::" + e.ns + "::enums::" + name;
}

// ---------------------------------------------------------------------------
// Emitting.

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    out += "\"";
    for (char c : v[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "]";
}

std::string ScalarCpp(const std::string& s) {
  if (s == "string") return "std::string";
  if (s == "bool") return "bool";
  if (s == "float32") return "float";
  if (s == "float64") return "double";
  if (s == "bytes") return "openapi::Bytes";
  if (s.rfind("int", 0) == 0 || s.rfind("uint", 0) == 0) return "std::" + s + "_t";
  Die("bad scalar " + s);
}

std::string ElemCpp(const TypeRef& t) {
  switch (t.k) {
    case TypeRef::kScalar: return ScalarCpp(t.scalar);
    case TypeRef::kAny: return "json::Value";
    case TypeRef::kRecord: return "openapi::Ptr<" + t.model_ns + t.model + ">";
    case TypeRef::kList: return "openapi::List<" + ElemCpp(*t.elem) + ">";
    case TypeRef::kMap: return "openapi::Map<" + ElemCpp(*t.elem) + ">";
    case TypeRef::kTime: return "V1Time";
  }
  return "";
}

std::string MemberCpp(const Field& f) {
  if (f.nullable) return "std::optional<" + ElemCpp(f.type) + ">";
  return ElemCpp(f.type);
}

std::string Initializer(const Field& f) {
  if (f.type.k != TypeRef::kScalar || f.nullable) return "";
  if (f.type.scalar == "bool") return " = false";
  if (f.type.scalar == "string" || f.type.scalar == "bytes") return "";
  return " = 0";
}

std::string KindOf(const TypeRef& t) {
  switch (t.k) {
    case TypeRef::kScalar: {
      static const std::map<std::string, std::string> kKinds = {
          {"string", "kString"}, {"bool", "kBool"},     {"int8", "kInt8"},       {"int16", "kInt16"},
          {"int32", "kInt32"},   {"int64", "kInt64"},   {"uint8", "kUint8"},     {"uint16", "kUint16"},
          {"uint32", "kUint32"}, {"uint64", "kUint64"}, {"float32", "kFloat32"}, {"float64", "kFloat64"},
          {"bytes", "kBytes"}};
      return kKinds.at(t.scalar);
    }
    case TypeRef::kAny: return "kAny";
    case TypeRef::kTime: return "kCustom";
    case TypeRef::kRecord: return "kRecord";
    case TypeRef::kList: return "kList";
    case TypeRef::kMap: return "kMap";
  }
  return "";
}

std::string Number(double d) {
  std::ostringstream o;
  o.precision(17);
  o << d;
  std::string s = o.str();
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

bool WriteIfChanged(const fs::path& p, const std::string& content) {
  std::ifstream in(p, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str() == content) return false;
  }
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) Die("cannot write " + p.string());
  return true;
}

std::string FieldEnumName(const Model& m, const Field& f) { return m.name + "_" + f.member; }

void EmitHeader(const Api& api, const std::string& file, std::ostringstream& h) {
  h << "// Generated by tools/apigen from " << g_dir << "/" << file << ".yaml. Do not edit.\n"
    << "#pragma once\n\n"
    << "#include <cstdint>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n\n"
    << "#include \"ostapi/models/v1_time.h\"\n"
    << "#include \"platform/json/json.h\"\n"
    << "#include \"platform/openapi/model_fwd.h\"\n\n";
  // Forward declarations of every record this file names: those of a used
  // module in that module's namespace, then this module's own.
  std::map<std::string, std::set<std::string>> used_fwd;
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    for (const Field& f : m.fields) {
      const TypeRef* t = &f.type;
      while (t->k == TypeRef::kList || t->k == TypeRef::kMap) t = t->elem.get();
      if (t->k == TypeRef::kRecord && !t->model_ns.empty()) {
        used_fwd[api.models[api.model_index.at(t->model)].ns].insert(t->model);
      }
    }
  }
  for (const auto& [ns, names] : used_fwd) {
    h << "namespace " << ns << " {\n";
    for (const std::string& n : names) h << "struct " << n << ";\n";
    h << "}  // namespace " << ns << "\n\n";
  }
  h << "namespace " << g_ns << " {\n\n";
  if (g_ns != "nerith::models") h << "using ::nerith::models::V1Time;\nusing ::nerith::models::kV1TimeOps;\n\n";
  std::set<std::string> fwd;
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    fwd.insert(m.name);
    for (const Field& f : m.fields) {
      const TypeRef* t = &f.type;
      while (t->k == TypeRef::kList || t->k == TypeRef::kMap) t = t->elem.get();
      if (t->k == TypeRef::kRecord && t->model_ns.empty()) fwd.insert(t->model);
    }
  }
  for (const ListType& l : api.lists) {
    if (l.file == file) fwd.insert(l.of);
  }
  for (const std::string& n : fwd) h << "struct " << n << ";\n";
  h << "\n";
  for (const EnumType& e : api.enums) {
    if (e.file != file) continue;
    h << "// " << (e.value_list ? "Allowed values of " : "Enumeration ") << e.name << ": " << JsonArray(e.values)
      << "\n";
    if (!e.value_list) {
      h << "using " << e.name << " = std::string;\n";
      h << "openapi::Failure Validate" << e.name << "(std::string_view value);\n";
    }
    h << "const std::vector<std::string>& " << e.name << "Values();\n\n";
  }
  for (const AnyType& a : api.anys) {
    if (a.file != file) continue;
    h << "// Any-value type " << a.name << ": an opaque JSON value, never validated.\n"
      << "using " << a.name << " = json::Value;\n"
      << "inline openapi::Failure Validate" << a.name << "(const " << a.name << "&) { return {}; }\n\n";
  }
  for (const MapType& m : api.maps) {
    if (m.file != file) continue;
    TypeRef t = ResolveType(const_cast<Api&>(api), m.name, m.name);
    h << "// Map of text to " << m.of << ", never validated.\n"
      << "using " << m.name << " = " << ElemCpp(t) << ";\n"
      << "inline openapi::Failure Validate" << m.name << "(const " << m.name << "&) { return {}; }\n\n";
  }
  for (const ListType& l : api.lists) {
    if (l.file != file) continue;
    h << "// List of " << l.of << (l.unique ? " with unique items" : "") << ".\n"
      << "using " << l.name << " = openapi::List<openapi::Ptr<" << l.of << ">>;\n"
      << "openapi::Failure Validate" << l.name << "(const " << l.name
      << "& list, const openapi::Formats* formats = nullptr);\n"
      << "void Write" << l.name << "(const " << l.name << "& list, json::Writer& w);\n"
      << "Error Read" << l.name << "(" << l.name << "& list, const json::Value& v);\n\n";
  }
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    h << "struct " << m.name << " {\n";
    for (const Field& f : m.fields) {
      h << "  " << MemberCpp(f) << " " << f.member << Initializer(f) << ";";
      if (f.member != f.key) h << "  // \"" << f.key << "\"";
      h << "\n";
    }
    if (!m.fields.empty()) h << "\n";
    h << "  bool operator==(const " << m.name << "&) const = default;\n"
      << "  static const openapi::ModelDesc& Descriptor();\n"
      << "  openapi::Failure Validate(const openapi::Formats* formats = nullptr) const {\n"
      << "    return openapi::Validate(Descriptor(), this, formats);\n  }\n"
      << "  Result<std::string> MarshalBinary() const { return openapi::Marshal(Descriptor(), this); }\n"
      << "  Error UnmarshalBinary(std::string_view data) { return openapi::Unmarshal(Descriptor(), this, data); }\n"
      << "  void WriteJson(json::Writer& w) const { openapi::Encode(Descriptor(), this, w); }\n"
      << "  Error ReadJson(const json::Value& v) { return openapi::Decode(Descriptor(), this, v); }\n"
      << "};\n\n";
  }
  h << "}  // namespace " << g_ns << "\n";
}

void EmitSource(const Api& api, const std::string& file, std::ostringstream& c) {
  c << "// Generated by tools/apigen from " << g_dir << "/" << file << ".yaml. Do not edit.\n"
    << "#include \"" << g_dir << "/" << file << ".h\"\n\n"
    << "#include <cstddef>\n\n"
    << "#include \"platform/openapi/model.h\"\n"
    << "#include \"platform/openapi/ptr_impl.h\"\n\n"
    << "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n\n"
    << "namespace " << g_ns << " {\n\n";
  // Declarations of descriptors and lists defined elsewhere.
  std::set<std::string> ext_models, ext_enums;
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    for (const Field& f : m.fields) {
      const TypeRef* t = &f.type;
      while (t->k == TypeRef::kList || t->k == TypeRef::kMap) t = t->elem.get();
      if (t->k == TypeRef::kRecord && api.models[api.model_index.at(t->model)].file != file) {
        ext_models.insert(t->model);
      }
      for (const CheckSpec& cs : f.checks) {
        if (cs.kind == "enum" && !cs.enum_type.empty() &&
            api.enums[api.enum_index.at(cs.enum_type)].file != file) {
          ext_enums.insert(cs.enum_type);
        }
      }
    }
  }
  for (const ListType& l : api.lists) {
    if (l.file == file && api.models[api.model_index.at(l.of)].file != file) ext_models.insert(l.of);
  }
  // Records of other files are instantiated there.
  c << "}  // namespace " << g_ns << "\n\n";
  for (const std::string& n : ext_models) {
    const Model& em = api.models[api.model_index.at(n)];
    c << "extern template struct nerith::openapi::PtrOps<" << (em.ns.empty() ? g_ns : em.ns) << "::" << n << ">;\n";
  }
  // The descriptors and lists of a used module, in its namespace.
  for (const std::string& n : ext_models) {
    const Model& em = api.models[api.model_index.at(n)];
    if (!em.ns.empty()) c << "namespace " << em.ns << "::desc {\nextern const openapi::ModelDesc " << n << ";\n}\n";
  }
  for (const std::string& n : ext_enums) {
    const EnumType& ee = api.enums[api.enum_index.at(n)];
    if (!ee.ns.empty()) c << "namespace " << ee.ns << "::enums {\nextern const openapi::EnumList " << n << ";\n}\n";
  }
  c << "\nnamespace " << g_ns << " {\n\nnamespace desc {\n";
  for (const Model& m : api.models) {
    if (m.ns.empty() && (m.file == file || ext_models.count(m.name))) {
      c << "extern const openapi::ModelDesc " << m.name << ";\n";
    }
  }
  c << "}  // namespace desc\n\nnamespace enums {\n";
  for (const EnumType& e : api.enums) {
    if (e.ns.empty() && (e.file == file || ext_enums.count(e.name))) {
      c << "extern const openapi::EnumList " << e.name << ";\n";
    }
  }
  for (const EnumType& e : api.enums) {
    if (e.file != file) continue;
    c << "extern const openapi::EnumList " << e.name << "{" << Quote(e.name) << ", " << Quote(JsonArray(e.values))
      << "};\n";
  }
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    for (const Field& f : m.fields) {
      for (const CheckSpec& cs : f.checks) {
        if (cs.kind == "enum" && cs.enum_type.empty()) {
          std::string n = FieldEnumName(m, f);
          c << "extern const openapi::EnumList " << n << "{" << Quote(m.name + "." + f.key) << ", "
            << Quote(JsonArray(cs.values)) << "};\n";
        }
      }
    }
  }
  c << "}  // namespace enums\n\n";
  for (const EnumType& e : api.enums) {
    if (e.file != file) continue;
    if (!e.value_list) {
      c << "openapi::Failure Validate" << e.name << "(std::string_view value) {\n"
        << "  return openapi::ValidateEnumType(enums::" << e.name << ", value);\n}\n";
    }
    c << "const std::vector<std::string>& " << e.name << "Values() { return openapi::EnumValues(enums::" << e.name
      << "); }\n\n";
  }
  c << "namespace {\n\nusing openapi::Check;\nusing openapi::FieldDesc;\nusing K = openapi::Kind;\n\n";
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    std::string ops = std::string(api.in_lists.count(m.name) ? "MakeOpsWithLists" : "MakeOps") + "<" + m.name + ">()";
    if (api.in_maps.count(m.name)) ops = "MakeOpsWithMaps<" + m.name + ">(openapi::" + ops + ")";
    c << "constexpr openapi::ModelOps k" << m.name << "Ops = openapi::" << ops << ";\n";
    for (const Field& f : m.fields) {
      if (f.checks.empty()) continue;
      c << "const Check k" << m.name << "_" << f.member << "[] = {";
      for (std::size_t i = 0; i < f.checks.size(); ++i) {
        const CheckSpec& cs = f.checks[i];
        if (i) c << ", ";
        if (cs.kind == "required") c << (cs.also_empty ? "{Check::kRequired, true}" : "{Check::kRequired}");
        if (cs.kind == "nested") c << "{Check::kNested}";
        if (cs.kind == "unique") c << "{Check::kUnique}";
        if (cs.kind == "entries_required") c << "{Check::kEntriesRequired}";
        if (cs.kind == "format") c << "{Check::kFormat, false, 0, nullptr, " << Quote(cs.format) << "}";
        if (cs.kind == "min") c << "{Check::kMin, " << (cs.exclusive ? "true" : "false") << ", " << Number(cs.bound) << "}";
        if (cs.kind == "max") c << "{Check::kMax, " << (cs.exclusive ? "true" : "false") << ", " << Number(cs.bound) << "}";
        if (cs.kind == "enum") {
          c << "{Check::kEnum, " << (cs.also_empty ? "true" : "false") << ", 0, &"
            << (cs.enum_type.empty() ? "enums::" + FieldEnumName(m, f) : EnumRef(api, cs.enum_type)) << "}";
        }
      }
      c << "};\n";
    }
    c << "const FieldDesc k" << m.name << "Fields[] = {\n";
    for (const Field& f : m.fields) {
      const TypeRef& t = f.type;
      std::string elem = "K::kString";
      std::string elem2;
      std::string model = "nullptr";
      if (t.k == TypeRef::kList || t.k == TypeRef::kMap) {
        elem = "K::" + KindOf(*t.elem);
        if (t.elem->k == TypeRef::kRecord) model = "&" + DescRef(api, t.elem->model);
        if (t.elem->k == TypeRef::kList || t.elem->k == TypeRef::kMap) elem2 = "K::" + KindOf(*t.elem->elem);
      } else if (t.k == TypeRef::kRecord) {
        model = "&" + DescRef(api, t.model);
      }
      std::string flags;
      if (f.nullable) flags += "FieldDesc::kNullable | ";
      if (f.always) flags += "FieldDesc::kAlways | ";
      if (f.secret) flags += "FieldDesc::kSecret | ";
      flags = flags.empty() ? "0" : flags.substr(0, flags.size() - 3);
      c << "    {" << Quote(f.key) << ", offsetof(" << m.name << ", " << f.member << "), K::" << KindOf(t) << ", "
        << elem << ", " << flags << ", " << model << ", " << (t.k == TypeRef::kTime ? "&kV1TimeOps" : "nullptr")
        << ", ";
      if (f.checks.empty()) {
        c << "nullptr, 0";
      } else {
        c << "k" << m.name << "_" << f.member << ", " << f.checks.size();
      }
      if (!elem2.empty() && elem2 != "K::kString") c << ", " << elem2;
      c << "},\n";
    }
    if (m.fields.empty()) c << "    {\"\", 0, K::kString, K::kString, 0, nullptr, nullptr, nullptr, 0},\n";
    c << "};\n\n";
  }
  c << "}  // namespace\n\nnamespace desc {\n";
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    c << "extern const openapi::ModelDesc " << m.name << "{" << Quote(m.name) << ", k" << m.name << "Fields, "
      << m.fields.size() << ", " << (m.prefix.empty() ? "nullptr" : Quote(m.prefix)) << ", &k" << m.name
      << "Ops};\n";
  }
  c << "}  // namespace desc\n\n";
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    c << "const openapi::ModelDesc& " << m.name << "::Descriptor() { return desc::" << m.name << "; }\n";
  }
  for (const ListType& l : api.lists) {
    if (l.file != file) continue;
    c << "\nnamespace {\nconst openapi::ListTypeDesc k" << l.name << "Desc{" << Quote(l.name) << ", &desc::" << l.of
      << ", " << (l.unique ? "true" : "false") << "};\n}  // namespace\n"
      << "openapi::Failure Validate" << l.name << "(const " << l.name
      << "& list, const openapi::Formats* formats) {\n  return openapi::ValidateList(k" << l.name
      << "Desc, &list, formats);\n}\n"
      << "void Write" << l.name << "(const " << l.name << "& list, json::Writer& w) { openapi::EncodeList(k"
      << l.name << "Desc, &list, w); }\n"
      << "Error Read" << l.name << "(" << l.name << "& list, const json::Value& v) { return openapi::DecodeList(k"
      << l.name << "Desc, &list, v); }\n";
  }
  c << "\n}  // namespace " << g_ns << "\n\n";
  for (const Model& m : api.models) {
    if (m.file != file) continue;
    c << "template struct nerith::openapi::PtrOps<" << g_ns << "::" << m.name << ">;\n";
  }
}

void EmitInit(const Api& api, std::ostringstream& h, std::ostringstream& c, std::ostringstream& all) {
  h << "// Generated by tools/apigen. Do not edit.\n#pragma once\n\n#include \"platform/errors/error.h\"\n\n"
    << "namespace " << g_ns << " {\n\n"
    << "// Reads every list of allowed values of the models; call once at start-up.\n"
    << "Error Init();\n\n}  // namespace " << g_ns << "\n";
  c << "// Generated by tools/apigen. Do not edit.\n#include \"" << g_dir << "/init.h\"\n\n"
    << "#include \"platform/openapi/model.h\"\n\nnamespace " << g_ns << " {\n\nnamespace enums {\n";
  std::vector<std::string> names;
  for (const EnumType& e : api.enums) {
    if (e.ns.empty()) names.push_back(e.name);
  }
  for (const Model& m : api.models) {
    if (!m.ns.empty()) continue;
    for (const Field& f : m.fields) {
      for (const CheckSpec& cs : f.checks) {
        if (cs.kind == "enum" && cs.enum_type.empty()) names.push_back(FieldEnumName(m, f));
      }
    }
  }
  for (const std::string& n : names) c << "extern const openapi::EnumList " << n << ";\n";
  c << "}  // namespace enums\n\nError Init() {\n  static const openapi::EnumList* const kAll[] = {\n";
  for (const std::string& n : names) c << "      &enums::" << n << ",\n";
  if (names.empty()) c << "      nullptr,\n";
  c << "  };\n  return openapi::LoadEnums(kAll, " << names.size() << ");\n}\n\n}  // namespace " << g_ns << "\n";
  all << "// Generated by tools/apigen. Do not edit.\n#pragma once\n\n";
  for (const std::string& f : api.files) all << "#include \"" << g_dir << "/" << f << ".h\"\n";
  all << "#include \"" << g_dir << "/init.h\"\n";
}

// Every record model's descriptor, for the model sweep of the tests (built
// into a test-only library, never into the program).
void EmitCatalog(const Api& api, std::ostringstream& c) {
  c << "// Generated by tools/apigen. Do not edit.\n#include <cstddef>\n\n#include \"" << g_dir
    << "/models.h\"\n#include \"platform/openapi/model.h\"\n\nnamespace " << g_ns << " {\n\n"
    << "// The descriptors of every record model of this module, in name order.\n"
    << "const openapi::ModelDesc* const* ModelCatalog(std::size_t* n) {\n"
    << "  static const openapi::ModelDesc* const kAll[] = {\n";
  std::vector<std::string> names;
  for (const Model& m : api.models) {
    if (m.ns.empty()) names.push_back(m.name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) c << "      &" << n << "::Descriptor(),\n";
  if (names.empty()) c << "      nullptr,\n";
  c << "  };\n  *n = " << names.size() << ";\n  return kAll;\n}\n\n}  // namespace " << g_ns << "\n";
}

}  // namespace

// Operation descriptions: tools/apigen/operations.cc.
int RunOperations(int argc, char** argv);
// Kind descriptions: tools/apigen/kinds.cc.
int RunKinds(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--operations") return RunOperations(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "--kinds") return RunKinds(argc - 1, argv + 1);
  fs::path out;
  std::vector<fs::path> inputs;
  std::vector<std::pair<fs::path, std::string>> used;  // --uses MODELDIR MODELNS
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--namespace" && i + 1 < argc) {
      g_ns = argv[++i];
    } else if (a == "--include-dir" && i + 1 < argc) {
      g_dir = argv[++i];
    } else if (a == "--uses" && i + 2 < argc) {
      fs::path dir = argv[++i];
      used.emplace_back(dir, argv[++i]);
    } else {
      inputs.push_back(a);
    }
  }
  if (out.empty() || inputs.empty()) Die("usage: apigen --out DIR desc.yaml...");
  Api api;
  for (const fs::path& p : inputs) LoadFile(api, p);
  for (const auto& [dir, ns] : used) {
    if (ns == g_ns) Die("--uses: " + dir.string() + " is in this module's own namespace");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".yaml") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) LoadFile(api, p, ns);
  }
  Resolve(api);
  for (const std::string& f : api.files) {
    std::ostringstream h, c;
    EmitHeader(api, f, h);
    EmitSource(api, f, c);
    WriteIfChanged(out / (f + ".h"), h.str());
    WriteIfChanged(out / (f + ".cc"), c.str());
  }
  std::ostringstream ih, ic, all;
  EmitInit(api, ih, ic, all);
  WriteIfChanged(out / "init.h", ih.str());
  WriteIfChanged(out / "init.cc", ic.str());
  WriteIfChanged(out / "models.h", all.str());
  std::ostringstream cat;
  EmitCatalog(api, cat);
  WriteIfChanged(out / "catalog.cc", cat.str());
  return 0;
}
