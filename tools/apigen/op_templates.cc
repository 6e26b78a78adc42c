// The operation-template pre-pass (see op_templates.h).
#include "tools/apigen/op_templates.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

namespace apigen {

namespace {

// A failure inside the pre-pass; caught at its entry and returned as text.
struct Failure {
  // Load in operations.cc puts the description file's path in front of this text before it stops
  // the run.
  std::string message;
};

using Args = std::map<std::string, YAML::Node>;

// The name of a scalar that is exactly "$(name)", or "".
std::string WholeReference(const std::string& s) {
  // The size test demands at least one character of name, and the first ")" must be the last
  // character, so "$(a)-$(b)" is not a whole reference. For "$(stem)", size 7, the substr below
  // takes 4 characters from index 2: "stem".
  if (s.size() > 3 && s.starts_with("$(") && s.back() == ')' && s.find(')') == s.size() - 1) {
    return s.substr(2, s.size() - 3);
  }
  return "";
}

// The result refers into `args`, so it holds only while that map lives unchanged. An unknown name
// throws, so callers need no check of their own.
const YAML::Node& Lookup(const Args& args, const std::string& name) {
  auto it = args.find(name);
  if (it == args.end()) throw Failure{"the template has no argument \"" + name + "\""};
  return it->second;
}

// Replaces every "$(name)" in a text by the argument's text.
std::string SubstituteText(const std::string& s, const Args& args) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t start = s.find("$(", pos);
    if (start == std::string::npos) break;
    size_t end = s.find(')', start);
    if (end == std::string::npos) throw Failure{"unclosed \"$(\" in \"" + s + "\""};
    std::string name = s.substr(start + 2, end - start - 2);
    const YAML::Node& v = Lookup(args, name);
    // Lists, maps and nulls have no text to insert; they are usable only as a whole `$(name)`.
    if (!v.IsScalar()) throw Failure{"argument \"" + name + "\" is not a text, in \"" + s + "\""};
    out += s.substr(pos, start - pos);
    out += v.Scalar();
    // The scan goes on in `s`, not in `out`, so a "$(" brought in by an argument's text is not
    // expanded again.
    pos = end + 1;
  }
  return out + s.substr(pos);
}

// Builds a new tree and leaves `in` untouched, because the same template body is read again for
// every expansion that uses it.
YAML::Node Substitute(const YAML::Node& in, const Args& args) {
  switch (in.Type()) {
    case YAML::NodeType::Scalar: {
      std::string whole = WholeReference(in.Scalar());
      // Cloning keeps a list or map argument whole and gives each place its own copy instead of a
      // node shared with the arguments.
      if (!whole.empty()) return YAML::Clone(Lookup(args, whole));
      return YAML::Node(SubstituteText(in.Scalar(), args));
    }
    case YAML::NodeType::Sequence: {
      YAML::Node out(YAML::NodeType::Sequence);
      for (size_t i = 0; i < in.size(); ++i) {
        YAML::Node item = in[i];
        std::string whole = item.IsScalar() ? WholeReference(item.Scalar()) : "";
        // With `extra_params: []` the loop adds nothing, so the item vanishes from the list. A map
        // or text argument falls through to Substitute and stays one item.
        if (!whole.empty() && Lookup(args, whole).IsSequence()) {
          const YAML::Node& list = Lookup(args, whole);
          for (size_t j = 0; j < list.size(); ++j) out.push_back(YAML::Clone(list[j]));
          continue;
        }
        out.push_back(Substitute(item, args));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      YAML::Node out(YAML::NodeType::Map);
      for (auto it = in.begin(); it != in.end(); ++it) {
        // Only values are substituted; a `$(name)` in a key is kept literally.
        out[it->first.as<std::string>()] = Substitute(it->second, args);
      }
      return out;
    }
    default:
      return YAML::Clone(in);
  }
}

// The arguments of one expansion: the template's defaults overlaid with what
// the expansion gives.
Args Bind(const std::string& tname, const YAML::Node& declared, const YAML::Node& use) {
  Args args;
  std::set<std::string> required;
  if (declared) {
    if (!declared.IsMap()) throw Failure{"template " + tname + ": `args` must be a map"};
    for (auto it = declared.begin(); it != declared.end(); ++it) {
      std::string name = it->first.as<std::string>();
      // A null default is kept out of `args`, so the name counts as declared but still has to be
      // given.
      if (it->second.IsNull()) {
        required.insert(name);
      } else {
        args.emplace(name, it->second);
      }
    }
  }
  for (auto it = use.begin(); it != use.end(); ++it) {
    std::string name = it->first.as<std::string>();
    if (name == "template") continue;
    if (!args.contains(name) && !required.contains(name)) {
      throw Failure{"template " + tname + " has no argument \"" + name + "\""};
    }
    // Never assign one node to another here: yaml-cpp would rebind the
    // template's default for every later expansion.
    args.erase(name);
    // emplace leaves an existing key alone, so without the erase above the default would win over
    // the given value.
    args.emplace(name, it->second);
    required.erase(name);
  }
  if (!required.empty()) throw Failure{"template " + tname + " needs the argument \"" + *required.begin() + "\""};
  return args;
}

std::string Text(const YAML::Node& n, const char* key) {
  YAML::Node v = n[key];
  return v && v.IsScalar() ? v.Scalar() : "";
}

}  // namespace

std::string OperationNameFromId(const std::string& id) {
  std::string out = id;
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  // "Uid" and "UID" have the same length, so `pos` stays valid after a replacement. "v1UserUidGet"
  // gives "V1UserUIDGet", while "Uidentity" keeps its spelling.
  for (size_t pos = out.find("Uid"); pos != std::string::npos; pos = out.find("Uid", pos + 3)) {
    size_t next = pos + 3;
    if (next == out.size() || std::isupper(static_cast<unsigned char>(out[next]))) out.replace(pos, 3, "UID");
  }
  return out;
}

std::string ExpandOpTemplates(YAML::Node& root) {
  // A file that uses neither key passes through unchanged; having just one of them is an error
  // below.
  if (!root.IsMap() || (!root["templates"] && !root["expand"])) return "";
  try {
    YAML::Node templates = root["templates"];
    YAML::Node uses = root["expand"];
    if (!templates || !templates.IsMap()) throw Failure{"`expand` without a `templates` map"};
    if (!uses || !uses.IsSequence()) throw Failure{"`templates` without an `expand` list"};
    YAML::Node expanded(YAML::NodeType::Sequence);
    for (size_t u = 0; u < uses.size(); ++u) {
      YAML::Node use = uses[u];
      if (!use.IsMap() || !use["template"]) throw Failure{"an `expand` entry without `template`"};
      std::string tname = use["template"].as<std::string>();
      YAML::Node tmpl = templates[tname];
      if (!tmpl || !tmpl["operations"] || !tmpl["operations"].IsSequence()) {
        throw Failure{"no template " + tname + " with `operations`"};
      }
      Args args = Bind(tname, tmpl["args"], use);
      YAML::Node ops = tmpl["operations"];
      for (size_t i = 0; i < ops.size(); ++i) {
        YAML::Node op = Substitute(ops[i], args);
        std::string name = Text(op, "name");
        std::string id = Text(op, "id");
        if (name.empty() || id.empty()) throw Failure{"template " + tname + ": an operation without name or id"};
        // Checked after substitution, when the references are filled in: with stem Aws,
        // "v1CloudConfigs$(stem)Get" must yield the name "V1CloudConfigsAwsGet".
        if (OperationNameFromId(id) != name) {
          throw Failure{"operation " + name + " does not follow its ID " + id + " (expected " +
                        OperationNameFromId(id) + ")"};
        }
        expanded.push_back(op);
      }
    }
    YAML::Node plain = root["operations"];
    YAML::Node all(YAML::NodeType::Sequence);
    if (plain) {
      // An `operations` key with no value is a null node, which counts as present and is refused
      // here.
      if (!plain.IsSequence()) throw Failure{"`operations` must be a list"};
      for (size_t i = 0; i < plain.size(); ++i) all.push_back(plain[i]);
    }
    // Names that occur twice are not looked for here; Load finds them after sorting the operations
    // of all files.
    for (size_t i = 0; i < expanded.size(); ++i) all.push_back(expanded[i]);
    // `root` is changed only from here on, after every expansion has passed its checks, so a
    // Failure leaves the caller's keys in place.
    root.remove("templates");
    root.remove("expand");
    root["operations"] = all;
  } catch (const Failure& f) {
    return f.message;
  } catch (const YAML::Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace apigen
