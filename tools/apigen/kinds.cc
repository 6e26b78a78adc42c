// apigen --kinds: turns the kind descriptions of one package (an API group
// version, or a module of shared records) into C++.
//
//   apigen --kinds --root SRC --out DIR [--depfile FILE] desc1.yaml desc2.yaml ...
//
// For every description NAME.yaml it writes DIR/NAME.h and DIR/NAME.cc: plain
// structs with value members (a copy is a deep copy), defaulted equality, one
// field list per record (`Fields`, see platform/k8s/fields.h) from which the
// JSON writer and reader are made, DeepCopyInto/DeepCopy, and for kinds the
// runtime-object part, hub markers, log-only hooks and condition accessors.
// A package with an API group also gets DIR/groupversion_info.{h,cc}: the
// group's constants, its scheme builder with the registrations in order, its
// named loggers made in order, and AddToScheme. Files whose content does not
// change are not rewritten. --depfile writes the descriptions read (imports
// included) as a make dependency file of DIR/groupversion_info.h or of the
// first header.
//
// Exactly one file of a package holds the `package` section:
//
//   package:
//     namespace: nerith::v1alpha1      C++ namespace
//     folder: nerith/api/v1alpha1      include folder of the generated headers
//     name: v1alpha1                   package name in type names ("%T"); default: last folder part
//     alias: k8s                       how other packages name its records ("k8s.LabelSelector")
//     group: cluster.nerith.io         the API group ("" for the core group); absent: no group glue
//     group_ours: true                 the group's name is left to us (said in a comment)
//     version: v1alpha1
//     imports: [platform/k8s]          folders (from --root) whose descriptions this one names
//     includes: [a/b.h]                hand-written headers every generated header includes
//     constants: {kDomain: nerith.io}  text constants beside kGroup and kVersion
//   loggers:                           named loggers, made at start-up in this order
//     - {var: TarvoClusterLog, name: tarvocluster-resource}
//   registrations:                     the scheme builder's functions in order; each
//     - [AwsCloudConfig]               registers its kinds, each followed by its list
//   external:                          hand-written records of this package that
//     ObjectMeta: platform/k8s/object_meta.h    descriptions may name (with their header)
//
// Any file may hold:
//
//   includes: [a/b.h]                  headers this file's header includes
//   texts: [CloudType, PackLayer]      named free texts: using CloudType = std::string
//   named:                             named lists and maps; with methods (declarations,
//     Tags: {type: "map[string]", methods: ["bool HasOwned(std::string_view) const;"]}
//                                      defined by hand) they become structs over the container
//   records:
//     PackRef:                         a record: its fields in key order, one line each
//       - packUID string
//       - layer PackLayer always
//     Pool:                            or with more to say:
//       doc: one line of comment
//       methods: ["bool Equal(const Pool& o) const;"]
//       fields: [...]
//   kinds:
//     TarvoCluster:
//       list: TarvoClusterList         default <Kind>List
//       spec: TarvoClusterSpec         default <Kind>Spec; "none" for a kind without one
//       status: TarvoClusterStatus     default <Kind>Status when that record exists, else none
//       hub: kind | both | none        conversion-hub marker on the kind, or on kind and list
//       hooks: log | custom | none     or {default: log|custom|none, validate: log|custom|none}:
//                                      log-only hooks are generated (info entries "default",
//                                      "validate create", "validate update", "validate delete"
//                                      with the key "name"); custom ones are declared and written
//                                      by hand; SetupWebhookWithManager comes with any hook.
//                                      create, update and delete (log|custom) override validate
//                                      for one of the three validating hooks
//       logger: TarvoClusterLog        the var of a logger of the package's list
//       conditions: status.conditions  GetConditions/SetConditions over that field (the
//                                      held list itself, no copy)
//       list_webhook: true             the list kind also has SetupWebhookWithManager
//       methods: [...]                 further declarations, defined by hand
//
// A field line is "<key> <type> [flags]" or "inline <type> [flags]":
//   types   string bool int32 int64 uint64 float64; any (raw JSON); time (Kubernetes
//           time, null when unset); duration (Kubernetes duration text); nanos (int64
//           nanoseconds); a record, named type or text of this package; alias.Name of an
//           imported one; []T a list; []?T a list of optional elements (null entries
//           kept); map[T] a map with text keys.
//   holding (default: by value; lists and maps plain)
//           optional   held as std::optional: written when present, even when empty, false
//                      or zero (a list or map "optional as a whole": present and empty is [])
//           presence   lists and maps held as std::optional so that absent and empty differ
//                      (in equality too), yet written by the omit-when-empty rule
//   writing (default: when set, i.e. omit-when-empty; a record held by value is always
//           written)
//           always     also when empty: "" / 0 / false, an absent optional or list as null
//                      (a list or map written always is held presence-aware)
//   names   member=NAME  the C++ member where the key is a keyword or odd
//           field=Name   the upper-camel field name error paths print, where it differs
//                        from the key with its first letter raised (FieldName(key) gives it)
// An inline record's keys stand at the level of its holder, at its place in the list.
// A record inlined by value becomes a base of the holder (its members read as the
// holder's own); "inline T optional" holds it as an optional member, present when any
// of its keys is read and writing none of its keys when absent.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/apigen/common.h"

namespace apigen_kinds {

namespace fs = std::filesystem;
using apigen::Quote;

[[noreturn]] void Die(const std::string& msg) { apigen::Fatal("--kinds", msg); }

struct Package;

struct Logger {
  std::string var, name;
};

struct Pkg {
  std::string ns, folder, name, alias, group, version;
  bool has_group = false, group_ours = false;
  std::vector<std::string> imports, includes;
  std::vector<std::pair<std::string, std::string>> constants;
  std::vector<Logger> loggers;
  std::vector<std::vector<std::string>> registrations;
  bool has_registrations = false;
  bool has_header = false;
  bool emit = false;
  std::vector<std::string> files;                        // stems, in order
  std::map<std::string, std::vector<std::string>> file_includes;
  std::map<std::string, std::string> externals;          // name -> header
};

struct Type {
  enum K { kScalar, kRecord, kList, kMap } k = kScalar;
  std::string cpp;      // the C++ type (element type for lists and maps is in elem)
  std::string scalar;   // for scalars: string bool int32 int64 uint64 float64 any
  std::string record;   // for kRecord: the symbol key ("alias.Name" or "Name")
  std::shared_ptr<Type> elem;
  bool elem_optional = false;
};

enum Hold { kValue, kOptional, kPresence };

struct Field {
  std::string line;
  std::string key, member, field_name, type_text;
  bool inline_ = false, always = false;
  Hold hold = kValue;
  Type type;
  bool base = false;  // inline by value: a base of the holder
};

struct Record {
  std::string name, file, doc;
  Pkg* pkg = nullptr;
  std::vector<Field> fields;
  std::vector<std::string> methods;
};

struct Named {
  std::string name, file, type_text;
  Pkg* pkg = nullptr;
  std::vector<std::string> methods;
  Type type;
};

struct Kind {
  std::string name, list, spec, status, file, hub = "none", hook_default = "none", hook_validate = "none", logger,
                                                  hook_create, hook_update, hook_delete,
                                                  conditions, doc;
  bool list_webhook = false;
  Pkg* pkg = nullptr;
  std::vector<std::string> methods;
};

struct Symbol {
  enum K { kRecord, kNamed, kText, kExternal } k;
  Pkg* pkg;
  std::string name, file, header;
};

struct World {
  std::vector<std::unique_ptr<Pkg>> pkgs;
  Pkg* main = nullptr;
  std::vector<Record> records;    // of every package (imports too)
  std::vector<Named> named;
  std::vector<Kind> kinds;        // of the main package
  std::map<std::string, std::string> texts_file;  // main package: text -> file
  std::vector<std::pair<std::string, std::string>> texts;  // main: (file, name) in order
  // "alias.Name" for imported symbols, "Name" for the main package's.
  std::map<std::string, Symbol> symbols;
  std::set<std::string> read;  // every description read
};

std::vector<std::string> Seq(const YAML::Node& n, const std::string& what) {
  std::vector<std::string> out;
  if (!n) return out;
  if (!n.IsSequence()) Die(what + ": expected a list");
  for (const auto& v : n) out.push_back(v.as<std::string>());
  return out;
}

std::string Text(const YAML::Node& n, const std::string& what) {
  if (!n || !n.IsScalar()) Die(what + ": expected a text");
  return n.as<std::string>();
}

void LoadPackageHeader(Pkg& p, const YAML::Node& n, const std::string& where) {
  p.has_header = true;
  p.ns = Text(n["namespace"], where + " package.namespace");
  p.folder = Text(n["folder"], where + " package.folder");
  p.name = n["name"] ? n["name"].as<std::string>() : fs::path(p.folder).filename().string();
  p.alias = n["alias"] ? n["alias"].as<std::string>() : p.name;
  if (n["group"]) {
    p.has_group = true;
    p.group = n["group"].IsNull() ? "" : n["group"].as<std::string>();
    p.version = Text(n["version"], where + " package.version");
  }
  p.group_ours = n["group_ours"] && n["group_ours"].as<bool>();
  p.imports = Seq(n["imports"], where + " package.imports");
  p.includes = Seq(n["includes"], where + " package.includes");
  if (n["constants"]) {
    for (auto it = n["constants"].begin(); it != n["constants"].end(); ++it) {
      p.constants.emplace_back(it->first.as<std::string>(), it->second.as<std::string>());
    }
  }
}

void LoadFile(World& w, Pkg& p, const fs::path& path) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path.string());
  } catch (const std::exception& e) {
    Die(path.string() + ": " + e.what());
  }
  w.read.insert(fs::absolute(path).lexically_normal().string());
  std::string stem = path.stem().string();
  std::string where = path.string();
  p.files.push_back(stem);
  for (auto it = root.begin(); it != root.end(); ++it) {
    std::string section = it->first.as<std::string>();
    YAML::Node n = it->second;  // a copy: the iterator's pair is a temporary
    if (section == "package") {
      if (p.has_header) Die(where + ": a second package section");
      LoadPackageHeader(p, n, where);
    } else if (section == "loggers") {
      for (const auto& l : n) p.loggers.push_back({Text(l["var"], where + " logger var"), Text(l["name"], where + " logger name")});
    } else if (section == "registrations") {
      p.has_registrations = true;
      for (const auto& r : n) p.registrations.push_back(Seq(r, where + " registration"));
    } else if (section == "external") {
      for (auto e = n.begin(); e != n.end(); ++e) p.externals[e->first.as<std::string>()] = e->second.as<std::string>();
    } else if (section == "includes") {
      p.file_includes[stem] = Seq(n, where + " includes");
    } else if (section == "texts") {
      for (const auto& t : Seq(n, where + " texts")) {
        if (p.emit) w.texts.emplace_back(stem, t);
        w.symbols["@" + std::to_string(reinterpret_cast<std::uintptr_t>(&p)) + ":" + t] = {Symbol::kText, &p, t, stem, ""};
      }
    } else if (section == "named") {
      for (auto e = n.begin(); e != n.end(); ++e) {
        Named t;
        t.name = e->first.as<std::string>();
        t.file = stem;
        t.pkg = &p;
        t.type_text = Text(e->second["type"], where + " " + t.name + ".type");
        t.methods = Seq(e->second["methods"], where + " " + t.name + ".methods");
        w.named.push_back(std::move(t));
      }
    } else if (section == "records") {
      for (auto e = n.begin(); e != n.end(); ++e) {
        Record r;
        r.name = e->first.as<std::string>();
        r.file = stem;
        r.pkg = &p;
        YAML::Node fields = e->second;
        if (e->second.IsMap()) {
          if (e->second["doc"]) r.doc = e->second["doc"].as<std::string>();
          r.methods = Seq(e->second["methods"], where + " " + r.name + ".methods");
          fields = e->second["fields"];
        }
        for (const auto& f : Seq(fields, where + " " + r.name)) {
          Field fd;
          fd.line = f;
          r.fields.push_back(fd);
        }
        w.records.push_back(std::move(r));
      }
    } else if (section == "kinds") {
      for (auto e = n.begin(); e != n.end(); ++e) {
        Kind k;
        k.name = e->first.as<std::string>();
        k.file = stem;
        k.pkg = &p;
        YAML::Node d = e->second;
        auto opt = [&](const char* key, std::string def) { return d[key] ? d[key].as<std::string>() : def; };
        k.list = opt("list", k.name + "List");
        k.spec = opt("spec", "");
        k.status = opt("status", "");
        k.hub = opt("hub", "none");
        k.logger = opt("logger", "");
        k.conditions = opt("conditions", "");
        k.doc = opt("doc", "");
        k.list_webhook = d["list_webhook"] && d["list_webhook"].as<bool>();
        k.methods = Seq(d["methods"], where + " " + k.name + ".methods");
        if (d["hooks"]) {
          if (d["hooks"].IsMap()) {
            k.hook_default = d["hooks"]["default"] ? d["hooks"]["default"].as<std::string>() : "none";
            k.hook_validate = d["hooks"]["validate"] ? d["hooks"]["validate"].as<std::string>() : "none";
            auto op = [&](const char* key) {
              return d["hooks"][key] ? d["hooks"][key].as<std::string>() : k.hook_validate;
            };
            k.hook_create = op("create");
            k.hook_update = op("update");
            k.hook_delete = op("delete");
          } else {
            k.hook_default = k.hook_validate = d["hooks"].as<std::string>();
          }
        }
        if (k.hook_create.empty()) k.hook_create = k.hook_update = k.hook_delete = k.hook_validate;
        for (const std::string& h : {k.hook_default, k.hook_validate, k.hook_create, k.hook_update, k.hook_delete}) {
          if (h != "log" && h != "custom" && h != "none") Die(where + " " + k.name + ": hooks are log, custom or none");
        }
        // The three validating hooks come together.
        int none = (k.hook_create == "none") + (k.hook_update == "none") + (k.hook_delete == "none");
        if (none != 0 && none != 3) Die(where + " " + k.name + ": create, update and delete hooks come together");
        if (none == 0 && k.hook_validate == "none") k.hook_validate = "custom";
        if (k.hub != "kind" && k.hub != "both" && k.hub != "none") Die(where + " " + k.name + ": hub is kind, both or none");
        if (p.emit) w.kinds.push_back(std::move(k));
      }
    } else {
      Die(where + ": unknown section " + section);
    }
  }
}

// Loads a package from description files; imports are loaded once each.
Pkg& LoadPackage(World& w, const std::vector<fs::path>& files, bool emit) {
  w.pkgs.push_back(std::make_unique<Pkg>());
  Pkg& p = *w.pkgs.back();
  p.emit = emit;
  for (const fs::path& f : files) LoadFile(w, p, f);
  if (!p.has_header) Die((files.empty() ? std::string("package") : files[0].parent_path().string()) + ": no package section");
  return p;
}

std::string PkgKey(const Pkg& p) { return "@" + std::to_string(reinterpret_cast<std::uintptr_t>(&p)) + ":"; }

void LoadImports(World& w, const fs::path& root, Pkg& p, std::map<std::string, Pkg*>& byFolder) {
  for (const std::string& imp : p.imports) {
    if (byFolder.count(imp)) continue;
    std::vector<fs::path> files;
    fs::path dir = root / imp;
    if (!fs::is_directory(dir)) Die(p.folder + ": import " + imp + " is not a folder under the root");
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".yaml") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    Pkg& q = LoadPackage(w, files, false);
    byFolder[imp] = &q;
    LoadImports(w, root, q, byFolder);
  }
}

// ---------------------------------------------------------------------------
// Resolution.

// The symbol a type name means inside package `p`.
const Symbol* Lookup(const World& w, const Pkg& p, const std::string& name) {
  auto dot = name.find('.');
  if (dot == std::string::npos) {
    auto it = w.symbols.find(PkgKey(p) + name);
    return it == w.symbols.end() ? nullptr : &it->second;
  }
  std::string alias = name.substr(0, dot);
  for (const std::string& imp : p.imports) {
    for (const auto& q : w.pkgs) {
      if (q->folder == imp && q->alias == alias) {
        auto it = w.symbols.find(PkgKey(*q) + name.substr(dot + 1));
        return it == w.symbols.end() ? nullptr : &it->second;
      }
    }
  }
  return nullptr;
}

std::string Qualified(const Pkg& from, const Symbol& s) {
  if (s.pkg == &from) return s.name;
  return "::" + s.pkg->ns + "::" + s.name;
}

Type ResolveType(const World& w, const Pkg& p, const std::string& t, const std::string& where) {
  static const std::map<std::string, std::string> kScalars = {
      {"string", "std::string"},   {"bool", "bool"},     {"int32", "std::int32_t"},
      {"int64", "std::int64_t"},   {"uint64", "std::uint64_t"}, {"float64", "double"},
      {"nanos", "std::int64_t"},   {"any", "::nerith::json::Value"}};
  Type r;
  if (auto it = kScalars.find(t); it != kScalars.end()) {
    r.k = Type::kScalar;
    r.scalar = t == "nanos" ? "int64" : t;
    r.cpp = it->second;
    return r;
  }
  if (t == "time" || t == "duration") {
    r.k = Type::kRecord;
    r.cpp = t == "time" ? "::nerith::k8s::Time" : "::nerith::k8s::Duration";
    return r;
  }
  if (t.rfind("[]", 0) == 0) {
    r.k = Type::kList;
    std::string e = t.substr(2);
    if (!e.empty() && e[0] == '?') {
      r.elem_optional = true;
      e = e.substr(1);
    }
    r.elem = std::make_shared<Type>(ResolveType(w, p, e, where));
    std::string ec = r.elem_optional ? "std::optional<" + r.elem->cpp + ">" : r.elem->cpp;
    r.cpp = "std::vector<" + ec + ">";
    return r;
  }
  if (t.rfind("map[", 0) == 0 && t.back() == ']') {
    r.k = Type::kMap;
    r.elem = std::make_shared<Type>(ResolveType(w, p, t.substr(4, t.size() - 5), where));
    r.cpp = "std::map<std::string, " + r.elem->cpp + ">";
    return r;
  }
  const Symbol* s = Lookup(w, p, t);
  if (!s) Die(where + ": unknown type " + t);
  r.cpp = Qualified(p, *s);
  switch (s->k) {
    case Symbol::kText:
      r.k = Type::kScalar;
      r.scalar = "string";
      break;
    case Symbol::kNamed:
      for (const Named& n : w.named) {
        if (n.pkg == s->pkg && n.name == s->name) {
          Type inner = n.type;
          inner.cpp = r.cpp;
          inner.record = PkgKey(*s->pkg) + s->name;
          return inner;
        }
      }
      Die(where + ": named type " + t + " not resolved");
    case Symbol::kRecord:
    case Symbol::kExternal:
      r.k = Type::kRecord;
      r.record = PkgKey(*s->pkg) + s->name;
      break;
  }
  return r;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

bool Identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

std::string LastName(const std::string& t) {
  auto dot = t.rfind('.');
  return dot == std::string::npos ? t : t.substr(dot + 1);
}

void ParseField(Field& f, const std::string& where) {
  auto tok = Split(f.line);
  if (tok.size() < 2) Die(where + ": a field line is \"key type [flags]\": " + f.line);
  f.inline_ = tok[0] == "inline";
  f.key = f.inline_ ? "" : tok[0];
  f.type_text = tok[1];
  for (std::size_t i = 2; i < tok.size(); ++i) {
    const std::string& fl = tok[i];
    if (fl == "always") {
      f.always = true;
    } else if (fl == "optional") {
      f.hold = kOptional;
    } else if (fl == "presence") {
      f.hold = kPresence;
    } else if (fl.rfind("member=", 0) == 0) {
      f.member = fl.substr(7);
    } else if (fl.rfind("field=", 0) == 0) {
      f.field_name = fl.substr(6);
    } else {
      Die(where + ": unknown flag " + fl + " in \"" + f.line + "\"");
    }
  }
  if (f.member.empty()) f.member = f.inline_ ? LastName(f.type_text) : f.key;
}

void Resolve(World& w) {
  // Symbols of every package.
  for (const Record& r : w.records) {
    auto [it, added] = w.symbols.emplace(PkgKey(*r.pkg) + r.name, Symbol{Symbol::kRecord, r.pkg, r.name, r.file, ""});
    if (!added) Die(r.pkg->folder + ": " + r.name + " described twice");
  }
  for (const Named& n : w.named) {
    if (!w.symbols.emplace(PkgKey(*n.pkg) + n.name, Symbol{Symbol::kNamed, n.pkg, n.name, n.file, ""}).second) {
      Die(n.pkg->folder + ": " + n.name + " described twice");
    }
  }
  for (const auto& p : w.pkgs) {
    for (const auto& [name, header] : p->externals) {
      if (!w.symbols.emplace(PkgKey(*p) + name, Symbol{Symbol::kExternal, p.get(), name, "", header}).second) {
        Die(p->folder + ": " + name + " described twice");
      }
    }
  }
  for (const Kind& k : w.kinds) {
    for (const std::string& n : {k.name, k.list}) {
      if (!w.symbols.emplace(PkgKey(*k.pkg) + n, Symbol{Symbol::kRecord, k.pkg, n, k.file, ""}).second) {
        Die(k.pkg->folder + ": " + n + " described twice");
      }
    }
  }
  for (Named& n : w.named) {
    if (!n.pkg->emit) continue;
    n.type = ResolveType(w, *n.pkg, n.type_text, n.pkg->folder + " " + n.name);
    if (n.type.k != Type::kList && n.type.k != Type::kMap) Die(n.name + ": a named type is a list or a map");
  }
  for (Named& n : w.named) {
    if (n.pkg->emit) continue;
    // Imported named types: resolved lazily in their own package (types of
    // the main package never name their elements' imports).
    n.type = ResolveType(w, *n.pkg, n.type_text, n.pkg->folder + " " + n.name);
  }
  for (Record& r : w.records) {
    for (Field& f : r.fields) ParseField(f, r.pkg->folder + " " + r.name);
    if (!r.pkg->emit) continue;
    std::set<std::string> members;
    for (Field& f : r.fields) {
      std::string where = r.pkg->folder + " " + r.name + " \"" + f.line + "\"";
      f.type = ResolveType(w, *r.pkg, f.type_text, where);
      if (apigen::CppKeywords().count(f.member) || !Identifier(f.member)) {
        Die(where + ": the member name is a C++ keyword or no identifier; give member=");
      }
      if (!members.insert(f.member).second) Die(where + ": member " + f.member + " given twice");
      if (f.member == r.name && !(f.inline_ && f.hold == kValue)) {
        Die(where + ": a member may not be named after its record; give member=");
      }
      if (f.inline_) {
        if (f.type.k != Type::kRecord) Die(where + ": only records can stand inline");
        if (f.always || f.hold == kPresence) Die(where + ": an inline record takes no writing flags");
        f.base = f.hold == kValue;
        continue;
      }
      bool container = f.type.k == Type::kList || f.type.k == Type::kMap;
      if (f.hold == kPresence && !container) Die(where + ": presence is for lists and maps");
      // Written always: absent must be told from empty.
      if (container && f.always && f.hold == kValue) f.hold = kPresence;
    }
  }
}

// The keys a record writes at its own level (inline records flattened).
void FlatKeys(const World& w, const std::string& symbol, std::vector<std::string>& out, int depth = 0) {
  if (depth > 20) Die("inline records nest too deep at " + symbol);
  for (const Record& r : w.records) {
    if (PkgKey(*r.pkg) + r.name != symbol) continue;
    for (const Field& f : r.fields) {
      if (!f.inline_) {
        out.push_back(f.key);
      } else if (const Symbol* s = Lookup(w, *r.pkg, f.type_text); s && s->k == Symbol::kRecord) {
        FlatKeys(w, PkgKey(*s->pkg) + s->name, out, depth + 1);
      }
    }
  }
}

void Check(const World& w) {
  for (const Record& r : w.records) {
    if (!r.pkg->emit) continue;
    std::vector<std::string> keys;
    FlatKeys(w, PkgKey(*r.pkg) + r.name, keys);
    std::set<std::string> seen;
    for (const std::string& k : keys) {
      if (!seen.insert(k).second) Die(r.name + ": key " + k + " occurs twice (inline records included)");
    }
  }
  const Pkg& p = *w.main;
  std::set<std::string> registered, loggers;
  for (const Logger& l : p.loggers) loggers.insert(l.var);
  for (const auto& reg : p.registrations) {
    for (const std::string& k : reg) {
      bool known = false;
      for (const Kind& kd : w.kinds) known = known || kd.name == k;
      if (!known) Die("registration of an unknown kind " + k);
      if (!registered.insert(k).second) Die("kind " + k + " registered twice");
    }
  }
  for (const Kind& k : w.kinds) {
    if (!p.has_group) Die(k.name + ": kinds need a package with a group");
    if (p.has_registrations && !registered.count(k.name)) Die(k.name + ": not registered");
    bool hooks = k.hook_default != "none" || k.hook_validate != "none";
    bool logs = k.hook_default == "log" || k.hook_create == "log" || k.hook_update == "log" || k.hook_delete == "log";
    if (logs && k.logger.empty()) Die(k.name + ": log-only hooks need a logger");
    if (!k.logger.empty() && !loggers.count(k.logger)) Die(k.name + ": unknown logger " + k.logger);
    if (!hooks && !k.logger.empty()) Die(k.name + ": a logger without hooks");
  }
}

// ---------------------------------------------------------------------------
// Emitting.

std::string Member(const Field& f) {
  std::string t = f.type.cpp;
  if (f.hold != kValue) t = "std::optional<" + t + ">";
  return t;
}

std::string Init(const Field& f) {
  if (f.hold != kValue || f.type.k != Type::kScalar) return "";
  const std::string& s = f.type.scalar;
  if (s == "bool") return " = false";
  if (s == "int32" || s == "int64" || s == "uint64" || s == "float64") return " = 0";
  return "";
}

std::string WhenOf(const Field& f) {
  if (f.always) return "kAlways";
  if (f.hold == kPresence) return "kWhenNonEmpty";
  if (f.type.k == Type::kRecord && f.hold == kValue) return "kAlways";
  return "kWhenSet";
}

std::string CommonDecls(const std::string& n, bool object) {
  std::string o = object ? " override" : "";
  std::ostringstream s;
  s << "  void WriteJson(::nerith::json::Writer& w) const" << o << ";\n"
    << "  ::nerith::Error ReadJson(const ::nerith::json::Value& v)" << o << ";\n"
    << "  void WriteFields(::nerith::json::ObjectWriter& o) const;\n"
    << "  ::nerith::Error ReadFields(const ::nerith::json::ObjectReader& r, bool* found = nullptr);\n"
    << "  void DeepCopyInto(" << n << "& out) const { out = *this; }\n"
    << "  std::unique_ptr<" << n << "> DeepCopy() const { return std::make_unique<" << n << ">(*this); }\n"
    << "  template <class S, class F>\n  static void Fields(S& self, F& f);\n"
    << "  friend bool operator==(const " << n << "&, const " << n << "&) = default;\n";
  return s.str();
}

void Methods(std::ostringstream& h, const std::vector<std::string>& methods) {
  for (const std::string& m : methods) h << "  " << m << "\n";
}

// Symbol keys of records of file `file` that `r`'s fields need complete.
void Deps(const Type& t, std::set<std::string>& out) {
  if (t.k == Type::kRecord && !t.record.empty()) out.insert(t.record);
  if (t.elem) Deps(*t.elem, out);
  if ((t.k == Type::kList || t.k == Type::kMap) && !t.record.empty()) out.insert(t.record);
}

std::string RecordKey(const Record& r) { return PkgKey(*r.pkg) + r.name; }

struct Emitter {
  World& w;
  Pkg& p;

  const Record* FindRecord(const std::string& name) const {
    for (const Record& r : w.records) {
      if (r.pkg == &p && r.name == name) return &r;
    }
    return nullptr;
  }

  const Field* FieldAt(const std::string& record, const std::string& path) const {
    const Record* r = FindRecord(record);
    auto dot = path.find('.');
    std::string head = path.substr(0, dot);
    if (!r) return nullptr;
    for (const Field& f : r->fields) {
      if (f.member != head && f.key != head) continue;
      if (dot == std::string::npos) return &f;
      if (f.type.k != Type::kRecord) return nullptr;
      return FieldAt(LastName(f.type_text), path.substr(dot + 1));
    }
    return nullptr;
  }

  // Headers a file's header needs: other files of the package, imported
  // packages' files and external records.
  std::set<std::string> Includes(const std::string& file) const {
    std::set<std::string> deps;
    for (const Record& r : w.records) {
      if (r.pkg != &p || r.file != file) continue;
      for (const Field& f : r.fields) Deps(f.type, deps);
    }
    for (const Named& n : w.named) {
      if (n.pkg == &p && n.file == file) Deps(n.type, deps);
    }
    for (const Kind& k : w.kinds) {
      if (k.file != file) continue;
      for (const std::string& part : {k.spec, k.status}) {
        if (const Symbol* s = part.empty() ? nullptr : Lookup(w, p, part)) deps.insert(PkgKey(*s->pkg) + s->name);
      }
    }
    std::set<std::string> out;
    for (const std::string& d : deps) {
      auto it = w.symbols.find(d);
      if (it == w.symbols.end()) continue;
      const Symbol& s = it->second;
      if (s.k == Symbol::kExternal) {
        out.insert(s.header);
      } else if (s.pkg != &p || s.file != file) {
        out.insert(s.pkg->folder + "/" + s.file + ".h");
      }
    }
    // Texts of other files of this package.
    for (const Record& r : w.records) {
      if (r.pkg != &p || r.file != file) continue;
      for (const Field& f : r.fields) {
        std::string tn = f.type_text;
        while (tn.rfind("[]", 0) == 0) tn = tn.substr(tn[2] == '?' ? 3 : 2);
        if (tn.rfind("map[", 0) == 0) tn = tn.substr(4, tn.size() - 5);
        const Symbol* s = Lookup(w, p, tn);
        if (s && s->k == Symbol::kText && (s->pkg != &p || s->file != file)) out.insert(s->pkg->folder + "/" + s->file + ".h");
      }
    }
    return out;
  }

  // Records and named types with methods of the file, in an order in which
  // each comes after those it holds (aliases need no complete element).
  struct Item {
    const Record* r = nullptr;
    const Named* n = nullptr;
    std::string Key() const { return r ? RecordKey(*r) : PkgKey(*n->pkg) + n->name; }
  };
  std::vector<Item> Ordered(const std::string& file) const {
    std::vector<Item> in;
    for (const Named& n : w.named) {
      if (n.pkg == &p && n.file == file && !n.methods.empty()) in.push_back({nullptr, &n});
    }
    for (const Record& r : w.records) {
      if (r.pkg == &p && r.file == file) in.push_back({&r, nullptr});
    }
    std::vector<Item> out;
    std::set<std::string> done, busy;
    std::function<void(const Item&)> visit = [&](const Item& it) {
      std::string key = it.Key();
      if (done.count(key)) return;
      if (busy.count(key)) Die(key + ": records hold one another by value (a cycle)");
      busy.insert(key);
      std::set<std::string> deps;
      if (it.r) {
        for (const Field& f : it.r->fields) Deps(f.type, deps);
      } else {
        Deps(*it.n->type.elem, deps);
      }
      for (const Item& o : in) {
        if (o.Key() != key && deps.count(o.Key())) visit(o);
      }
      busy.erase(key);
      done.insert(key);
      out.push_back(it);
    };
    for (const Item& it : in) visit(it);
    return out;
  }

  void EmitNamed(std::ostringstream& h, const Named& n) {
    const std::string base = n.type.k == Type::kMap ? "std::map<std::string, " + n.type.elem->cpp + ">"
                                                     : "std::vector<" + std::string(n.type.elem_optional ? "std::optional<" + n.type.elem->cpp + ">" : n.type.elem->cpp) + ">";
    if (n.methods.empty()) {
      h << "using " << n.name << " = " << base << ";\n\n";
      return;
    }
    h << "struct " << n.name << " : " << base << " {\n"
      << "  using " << base << "::" << (n.type.k == Type::kMap ? "map" : "vector") << ";\n";
    Methods(h, n.methods);
    h << "  void DeepCopyInto(" << n.name << "& out) const { out = *this; }\n"
      << "  std::unique_ptr<" << n.name << "> DeepCopy() const { return std::make_unique<" << n.name << ">(*this); }\n"
      << "  friend bool operator==(const " << n.name << "&, const " << n.name << "&) = default;\n};\n\n";
  }

  void EmitRecord(std::ostringstream& h, const Record& r) {
    if (!r.doc.empty()) h << "// " << r.doc << "\n";
    h << "struct " << r.name;
    std::vector<std::string> bases;
    for (const Field& f : r.fields) {
      if (f.base) bases.push_back(f.type.cpp);
    }
    for (std::size_t i = 0; i < bases.size(); ++i) h << (i ? ", " : " : ") << bases[i];
    h << " {\n";
    bool named = false;
    for (const Field& f : r.fields) {
      if (f.base) continue;
      h << "  " << Member(f) << " " << f.member << Init(f) << ";";
      if (!f.inline_ && f.member != f.key) h << "  // \"" << f.key << "\"";
      if (f.inline_) h << "  // inline";
      h << "\n";
      named = named || !f.field_name.empty();
    }
    if (!r.fields.empty()) h << "\n";
    Methods(h, r.methods);
    if (named) {
      h << "  // The field names error paths print, by JSON key.\n"
        << "  static std::string_view FieldName(std::string_view key);\n";
    }
    h << CommonDecls(r.name, false) << "};\n\n";
  }

  void EmitKindStruct(std::ostringstream& h, const Kind& k) {
    if (!k.doc.empty()) h << "// " << k.doc << "\n";
    h << "struct " << k.name << " : ::nerith::k8s::Object {\n"
      << "  ::nerith::k8s::TypeMeta TypeMeta;  // inline\n"
      << "  ::nerith::k8s::ObjectMeta metadata;\n";
    if (!k.spec.empty()) h << "  " << k.spec << " spec;\n";
    if (!k.status.empty()) h << "  " << k.status << " status;\n";
    h << "\n";
    ObjectDecls(h, k.name, true);
    Methods(h, k.methods);
    if (k.hub != "none") h << "  void Hub() const {}\n";
    if (k.hook_default != "none") h << "  void Default();\n";
    if (k.hook_validate != "none") {
      h << "  ::nerith::Error ValidateCreate() const;\n"
        << "  ::nerith::Error ValidateUpdate(const ::nerith::k8s::Object* old) const;\n"
        << "  ::nerith::Error ValidateDelete() const;\n";
    }
    if (k.hook_default != "none" || k.hook_validate != "none") {
      h << "  ::nerith::Error SetupWebhookWithManager(::nerith::k8s::Manager& mgr) const;\n";
    }
    if (!k.conditions.empty()) {
      auto dot = k.conditions.find('.');
      std::string part = k.conditions.substr(0, dot);
      std::string rec = part == "spec" ? k.spec : part == "status" ? k.status : "";
      const Field* f = dot == std::string::npos || rec.empty() ? nullptr : FieldAt(rec, k.conditions.substr(dot + 1));
      if (!f) Die(k.name + ": conditions " + k.conditions + " is no field");
      h << "  const " << Member(*f) << "& GetConditions() const { return " << k.conditions << "; }\n"
        << "  " << Member(*f) << "& GetConditions() { return " << k.conditions << "; }\n"
        << "  void SetConditions(" << Member(*f) << " c) { " << k.conditions << " = std::move(c); }\n";
    }
    h << "};\n\n";
    h << "struct " << k.list << " : ::nerith::k8s::Object {\n"
      << "  ::nerith::k8s::TypeMeta TypeMeta;  // inline\n"
      << "  ::nerith::k8s::ListMeta metadata;\n"
      << "  std::optional<std::vector<" << k.name << ">> items;\n\n";
    ObjectDecls(h, k.list, false);
    if (k.hub == "both") h << "  void Hub() const {}\n";
    if (k.list_webhook) h << "  ::nerith::Error SetupWebhookWithManager(::nerith::k8s::Manager& mgr) const;\n";
    h << "};\n\n";
  }

  void ObjectDecls(std::ostringstream& h, const std::string& n, bool kind) {
    h << "  ::nerith::k8s::GroupVersionKind GetObjectKind() const override { return TypeMeta.GroupVersionKindOf(); }\n"
      << "  std::unique_ptr<::nerith::k8s::Object> DeepCopyObject() const override { return DeepCopy(); }\n"
      << "  std::string_view TypeName() const override { return " << Quote(p.name + "." + n) << "; }\n";
    if (kind) h << "  const ::nerith::k8s::ObjectMeta* GetObjectMeta() const override { return &metadata; }\n";
    h << CommonDecls(n, true);
  }

  void EmitFieldsOf(std::ostringstream& c, const std::string& name, const std::vector<Field>& fields) {
    c << "template <class S, class F>\nvoid " << name << "::Fields(S& s, F& f) {\n";
    for (const Field& f : fields) {
      if (f.base) {
        c << "  f.Inline(::nerith::k8s::fields::Part<" << f.type.cpp << ">(s));\n";
      } else if (f.inline_) {
        c << "  f.InlineOptional(s." << f.member << ");\n";
      } else {
        c << "  f(" << Quote(f.key) << ", s." << f.member << ", " << WhenOf(f) << ");\n";
      }
    }
    if (fields.empty()) c << "  (void)s;\n  (void)f;\n";
    c << "}\nNERITH_KIND_JSON(" << name << ")\n\n";
  }

  void EmitKindSource(std::ostringstream& c, const Kind& k) {
    c << "template <class S, class F>\nvoid " << k.name << "::Fields(S& s, F& f) {\n"
      << "  f.Inline(s.TypeMeta);\n  f(\"metadata\", s.metadata, kAlways);\n";
    if (!k.spec.empty()) c << "  f(\"spec\", s.spec, kAlways);\n";
    if (!k.status.empty()) c << "  f(\"status\", s.status, kAlways);\n";
    c << "}\nNERITH_KIND_JSON(" << k.name << ")\n\n";
    c << "template <class S, class F>\nvoid " << k.list << "::Fields(S& s, F& f) {\n"
      << "  f.Inline(s.TypeMeta);\n  f(\"metadata\", s.metadata, kAlways);\n  f(\"items\", s.items, kAlways);\n"
      << "}\nNERITH_KIND_JSON(" << k.list << ")\n\n";
    std::string log = k.logger + "()";
    if (k.hook_default == "log") {
      c << "void " << k.name << "::Default() { " << log << ".Info(\"default\", \"name\", metadata.name); }\n";
    }
    for (const auto& [op, hook] : {std::pair<std::string, const std::string*>{"Create", &k.hook_create},
                                   {"Delete", &k.hook_delete}}) {
      if (*hook != "log") continue;
      std::string lower = op == "Create" ? "create" : "delete";
      c << "::nerith::Error " << k.name << "::Validate" << op << "() const {\n  " << log << ".Info(\"validate " << lower
        << "\", \"name\", metadata.name);\n  return {};\n}\n";
    }
    if (k.hook_update == "log") {
      c << "::nerith::Error " << k.name << "::ValidateUpdate(const ::nerith::k8s::Object*) const {\n  " << log
        << ".Info(\"validate update\", \"name\", metadata.name);\n  return {};\n}\n";
    }
    if (k.hook_default != "none" || k.hook_validate != "none") {
      c << "::nerith::Error " << k.name << "::SetupWebhookWithManager(::nerith::k8s::Manager& mgr) const {\n"
        << "  return mgr.AddWebhook({kGroup, kVersion, " << Quote(k.name) << "});\n}\n";
    }
    if (k.list_webhook) {
      c << "::nerith::Error " << k.list << "::SetupWebhookWithManager(::nerith::k8s::Manager& mgr) const {\n"
        << "  return mgr.AddWebhook({kGroup, kVersion, " << Quote(k.list) << "});\n}\n";
    }
    c << "\n";
  }

  void EmitFile(const fs::path& out, const std::string& file) {
    std::ostringstream h, c;
    h << "// Generated by tools/apigen --kinds from " << p.folder << "/" << file << ".yaml. Do not edit.\n"
      << "#pragma once\n\n"
      << "#include <cstdint>\n#include <map>\n#include <memory>\n#include <optional>\n#include <string>\n"
      << "#include <string_view>\n#include <vector>\n\n"
      << "#include \"platform/json/json.h\"\n#include \"platform/k8s/object_meta.h\"\n"
      << "#include \"platform/k8s/runtime.h\"\n";
    std::set<std::string> inc = Includes(file);
    if (p.has_group) inc.insert(p.folder + "/groupversion_info.h");
    for (const std::string& i : p.includes) inc.insert(i);
    for (const std::string& i : p.file_includes[file]) inc.insert(i);
    inc.erase(p.folder + "/" + file + ".h");
    for (const char* always : {"platform/json/json.h", "platform/k8s/object_meta.h", "platform/k8s/runtime.h"}) {
      inc.erase(always);
    }
    for (const std::string& i : inc) h << "#include \"" << i << "\"\n";
    h << "\nnamespace " << p.ns << " {\n\n";
    for (const auto& [f, t] : w.texts) {
      if (f == file) h << "using " << t << " = std::string;\n";
    }
    h << "\n";
    for (const Record& r : w.records) {
      if (r.pkg == &p && r.file == file) h << "struct " << r.name << ";\n";
    }
    h << "\n";
    for (const Named& n : w.named) {
      if (n.pkg == &p && n.file == file && n.methods.empty()) EmitNamed(h, n);
    }
    std::vector<Item> items = Ordered(file);
    std::vector<const Record*> recs;
    for (const Item& it : items) {
      if (it.r) {
        EmitRecord(h, *it.r);
        recs.push_back(it.r);
        continue;
      }
      EmitNamed(h, *it.n);
      h << "}  // namespace " << p.ns << "\n\ntemplate <>\nstruct nerith::json::"
        << (it.n->type.k == Type::kMap ? "IsMap" : "IsVector") << "<" << p.ns << "::" << it.n->name
        << "> : std::true_type {};\n\nnamespace " << p.ns << " {\n\n";
    }
    for (const Kind& k : w.kinds) {
      if (k.file == file) EmitKindStruct(h, k);
    }
    h << "}  // namespace " << p.ns << "\n";

    c << "// Generated by tools/apigen --kinds from " << p.folder << "/" << file << ".yaml. Do not edit.\n"
      << "#include \"" << p.folder << "/" << file << ".h\"\n\n#include \"platform/k8s/fields.h\"\n\n"
      << "namespace " << p.ns << " {\n\n"
      << "using ::nerith::k8s::fields::kAlways;\nusing ::nerith::k8s::fields::kWhenNonEmpty;\n"
      << "using ::nerith::k8s::fields::kWhenSet;\n\n";
    for (const Record* r : recs) {
      EmitFieldsOf(c, r->name, r->fields);
      bool named = false;
      for (const Field& f : r->fields) named = named || !f.field_name.empty();
      if (!named) continue;
      c << "std::string_view " << r->name << "::FieldName(std::string_view key) {\n";
      for (const Field& f : r->fields) {
        if (!f.field_name.empty()) c << "  if (key == " << Quote(f.key) << ") return " << Quote(f.field_name) << ";\n";
      }
      c << "  return key;\n}\n\n";
    }
    for (const Kind& k : w.kinds) {
      if (k.file == file) EmitKindSource(c, k);
    }
    c << "}  // namespace " << p.ns << "\n";
    apigen::WriteIfChanged(out / (file + ".h"), h.str());
    apigen::WriteIfChanged(out / (file + ".cc"), c.str());
  }

  void EmitGroup(const fs::path& out) {
    std::ostringstream h, c;
    h << "// Generated by tools/apigen --kinds for " << p.folder << ". Do not edit.\n"
      << "// The API group " << Quote(p.group) << " at version " << Quote(p.version)
      << ": its identifier, the scheme builder with one\n// registration function per entry of its table, and "
         "the named loggers of its kinds.\n"
      << "#pragma once\n\n#include <memory>\n#include <string>\n\n#include \"platform/k8s/runtime.h\"\n\n"
      << "namespace " << p.ns << " {\n\n";
    if (p.group_ours) h << "// The group's name is ours to choose.\n";
    h << "inline constexpr const char* kGroup = " << Quote(p.group) << ";\n"
      << "inline constexpr const char* kVersion = " << Quote(p.version) << ";\n";
    for (const auto& [n, v] : p.constants) h << "inline constexpr const char* " << n << " = " << Quote(v) << ";\n";
    h << "\nconst ::nerith::k8s::GroupVersion& GroupVersion();\n"
      << "// " << Quote(p.group.empty() ? p.version : p.group + "/" + p.version) << "\nstd::string APIVersion();\n\n"
      << "// The builder of the group, filled by InitGroup (idempotent); AddToScheme\n"
      << "// runs its registrations in order and returns the first error.\n"
      << "::nerith::k8s::SchemeBuilder& SchemeBuilder();\nvoid InitGroup();\n"
      << "::nerith::Error AddToScheme(::nerith::k8s::Scheme& s);\n\n";
    if (!p.loggers.empty()) h << "// The named loggers, made by InitGroup in this order.\n";
    for (const Logger& l : p.loggers) h << "const ::nerith::k8s::NamedLogger& " << l.var << "();\n";
    h << "\n// Deep copy of an absent value: absent.\nusing ::nerith::k8s::DeepCopy;\n\n}  // namespace " << p.ns << "\n";

    c << "// Generated by tools/apigen --kinds for " << p.folder << ". Do not edit.\n"
      << "#include \"" << p.folder << "/groupversion_info.h\"\n\n#include <mutex>\n\n";
    for (const std::string& f : p.files) {
      bool has = false;
      for (const Kind& k : w.kinds) has = has || k.file == f;
      if (has) c << "#include \"" << p.folder << "/" << f << ".h\"\n";
    }
    c << "\nnamespace " << p.ns << " {\n\n"
      << "const ::nerith::k8s::GroupVersion& GroupVersion() {\n  static const ::nerith::k8s::GroupVersion gv{kGroup, "
         "kVersion};\n  return gv;\n}\n\n"
      << "std::string APIVersion() { return GroupVersion().String(); }\n\n"
      << "::nerith::k8s::SchemeBuilder& SchemeBuilder() {\n  static ::nerith::k8s::SchemeBuilder b(GroupVersion());\n"
      << "  return b;\n}\n\n";
    for (const Logger& l : p.loggers) {
      c << "const ::nerith::k8s::NamedLogger& " << l.var << "() {\n  static const ::nerith::k8s::NamedLogger l("
        << Quote(l.name) << ");\n  return l;\n}\n";
    }
    c << "\nvoid InitGroup() {\n  static std::once_flag once;\n  std::call_once(once, [] {\n";
    for (const Logger& l : p.loggers) c << "    " << l.var << "();\n";
    c << "    using B = ::nerith::k8s::SchemeBuilder;\n";
    std::vector<std::vector<std::string>> regs = p.registrations;
    if (!p.has_registrations) {
      for (const Kind& k : w.kinds) regs.push_back({k.name});
    }
    for (const auto& reg : regs) {
      c << "    SchemeBuilder().RegisterTypes({";
      bool first = true;
      for (const std::string& kn : reg) {
        const Kind* k = nullptr;
        for (const Kind& x : w.kinds) {
          if (x.name == kn) k = &x;
        }
        for (const std::string& t : {k->name, k->list}) {
          c << (first ? "" : ", ") << "{" << Quote(t) << ", &B::New<" << t << ">}";
          first = false;
        }
      }
      c << "});\n";
    }
    c << "  });\n}\n\n::nerith::Error AddToScheme(::nerith::k8s::Scheme& s) {\n  InitGroup();\n"
      << "  return SchemeBuilder().AddToScheme(s);\n}\n\n}  // namespace " << p.ns << "\n";
    apigen::WriteIfChanged(out / "groupversion_info.h", h.str());
    apigen::WriteIfChanged(out / "groupversion_info.cc", c.str());
  }
};

void DefaultKindParts(World& w) {
  for (Kind& k : w.kinds) {
    auto exists = [&](const std::string& n) {
      for (const Record& r : w.records) {
        if (r.pkg == k.pkg && r.name == n) return true;
      }
      return false;
    };
    if (k.spec.empty()) k.spec = k.name + "Spec";
    if (k.spec == "none") k.spec.clear();
    if (k.status.empty()) k.status = exists(k.name + "Status") ? k.name + "Status" : "";
    if (k.status == "none") k.status.clear();
    for (const std::string& part : {k.spec, k.status}) {
      if (!part.empty() && !exists(part)) Die(k.name + ": no record " + part);
    }
  }
}

}  // namespace apigen_kinds

int RunKinds(int argc, char** argv) {
  using namespace apigen_kinds;
  fs::path out, root = ".", depfile;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--depfile" && i + 1 < argc) {
      depfile = argv[++i];
    } else {
      inputs.push_back(a);
    }
  }
  if (out.empty() || inputs.empty()) Die("usage: apigen --kinds --root SRC --out DIR desc.yaml...");
  World w;
  // Texts are keyed by package, so the main package is made first.
  Pkg& p = LoadPackage(w, inputs, true);
  w.main = &p;
  std::map<std::string, Pkg*> byFolder{{p.folder, &p}};
  LoadImports(w, root, p, byFolder);
  DefaultKindParts(w);
  Resolve(w);
  Check(w);
  Emitter e{w, p};
  for (const std::string& f : p.files) e.EmitFile(out, f);
  if (p.has_group) e.EmitGroup(out);
  if (!depfile.empty()) {
    std::string target = (out / (p.has_group ? "groupversion_info.h" : p.files[0] + ".h")).string();
    std::string text = target + ":";
    for (const std::string& r : w.read) text += " " + r;
    apigen::WriteIfChanged(depfile, text + "\n");
  }
  return 0;
}
