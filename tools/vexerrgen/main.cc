// vexerrgen: turns the error catalogue's table (ostrel/base/vexerr/kinds.table)
// into C++.
//
//   vexerrgen --table FILE --out DIR --groups g1,g2,...
//
// It writes, into DIR:
//   kinds.h          the declaration of every constructor (hand-written ones too)
//   kinds_<g>.cc     the definitions of the generated constructors of group g
//   index.cc         KindConstructors(): every constructor and function by name
//   sweep_<g>.cc     the sweep table of group g: each kind with sample arguments
//                    and what its record must show (test-only library)
//   sweep.cc         SweepCases(): all groups' tables together
//   messages_en.cc   the English message file of the catalogue (messages.h)
// The group list must be the table's groups in order (the build names the
// outputs before the table is read). Files whose content does not change are
// not rewritten.
//
// Table syntax: see the head of kinds.table.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/apigen/common.h"

namespace {

using apigen::Quote;
using apigen::WriteIfChanged;

struct Arg {
  enum Kind { kKey, kCause, kCauses, kErrors, kFilter } kind = kKey;
  std::string key;
  std::string type = "text";  // text int int64 int8 bool list any
  bool has_join = false;
  std::string join;
  bool decimal = false;
  bool kindname = false;
  int truncate = 0;
  bool secret = false;
};

struct Row {
  int line = 0;
  std::string group, domain, name;
  std::vector<Arg> args;
  enum Data { kKeys, kNoData, kEmptyData } data = kKeys;
  std::string response, component, code;
  bool retry = false, append = false, hand = false, function = false;
};

[[noreturn]] void Fail(const std::string& where, const std::string& msg) {
  std::cerr << "vexerrgen: " << where << ": " << msg << "\n";
  std::exit(1);
}

std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> SplitBar(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (c == '|' && !quoted) {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(Trim(cur));
  return out;
}

// Splits on blanks outside double quotes.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

bool IsIdent(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

Arg ParseArg(const std::string& where, const std::string& tok) {
  Arg a;
  if (tok == "cause") {
    a.kind = Arg::kCause;
    return a;
  }
  if (tok == "causes") {
    a.kind = Arg::kCauses;
    return a;
  }
  if (tok == "error-list") {
    a.kind = Arg::kErrors;
    return a;
  }
  if (tok == "filter-map") {
    a.kind = Arg::kFilter;
    return a;
  }
  std::string head = tok, rest;
  if (size_t p = tok.find('/'); p != std::string::npos) {
    head = tok.substr(0, p);
    rest = tok.substr(p + 1);
  }
  if (size_t p = head.find(':'); p != std::string::npos) {
    a.type = head.substr(p + 1);
    head = head.substr(0, p);
  }
  static const std::set<std::string> types = {"text", "int", "int64", "int8", "bool", "list", "any"};
  if (!types.count(a.type)) Fail(where, "unknown type " + a.type);
  if (!IsIdent(head)) Fail(where, "bad key " + head);
  a.key = head;
  while (!rest.empty()) {
    std::string t;
    if (rest.rfind("join\"", 0) == 0) {
      size_t end = rest.find('"', 5);
      if (end == std::string::npos) Fail(where, "unclosed join separator");
      a.has_join = true;
      a.join = rest.substr(5, end - 5);
      rest = rest.substr(end + 1);
      if (!rest.empty() && rest[0] == '/') rest = rest.substr(1);
      if (a.type != "list") Fail(where, "join on a non-list " + a.key);
      continue;
    }
    size_t p = rest.find('/');
    t = rest.substr(0, p);
    rest = p == std::string::npos ? "" : rest.substr(p + 1);
    if (t == "decimal") {
      if (a.type != "int8" && a.type != "int" && a.type != "int64") Fail(where, "decimal on a non-number");
      a.decimal = true;
    } else if (t == "kindname") {
      a.kindname = true;
    } else if (t == "secret") {
      a.secret = true;
    } else if (t.rfind("truncate=", 0) == 0) {
      a.truncate = std::stoi(t.substr(9));
      if (a.truncate <= 0) Fail(where, "bad truncation");
    } else {
      Fail(where, "unknown transform " + t);
    }
  }
  if (a.type == "list" && !a.has_join) Fail(where, "a list needs a join separator: " + a.key);
  if ((a.kindname || a.truncate || a.secret) && a.type != "text") Fail(where, "text transform on " + a.type);
  return a;
}

// Message texts of their own: "@ ID | text" lines of the table.
using Texts = std::map<std::string, std::string>;

std::vector<Row> ReadTable(const std::string& path, Texts& texts) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot read");
  std::vector<Row> rows;
  std::string line, group, domain;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::string t = Trim(line);
    std::string where = path + ":" + std::to_string(n);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("== ", 0) == 0) {
      group = Trim(t.substr(3));
      domain.clear();
      continue;
    }
    if (t.rfind("-- ", 0) == 0) {
      domain = Trim(t.substr(3));
      continue;
    }
    if (t.rfind("@ ", 0) == 0) {
      size_t bar = t.find(" | ");
      if (bar == std::string::npos) Fail(where, "a message line reads @ ID | text");
      std::string id = Trim(t.substr(2, bar - 2));
      if (!IsIdent(id)) Fail(where, "bad message ID " + id);
      std::string text = t.substr(bar + 3);
      // Quotes keep blanks at either end.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      if (!texts.emplace(id, text).second) Fail(where, "message twice: " + id);
      continue;
    }
    if (group.empty() || domain.empty()) Fail(where, "row outside a group or domain");
    auto cols = SplitBar(t);
    if (cols.size() != 5) Fail(where, "a row has 5 columns");
    Row r;
    r.line = n;
    r.group = group;
    r.domain = domain;
    r.name = cols[0];
    if (!IsIdent(r.name)) Fail(where, "bad name " + r.name);
    r.response = cols[2];
    r.component = cols[3];
    for (const auto& f : Words(cols[4])) {
      if (f == "retry") r.retry = true;
      else if (f == "append") r.append = true;
      else if (f == "hand") r.hand = true;
      else if (f == "function") r.function = true;
      else if (f.rfind("code=", 0) == 0) r.code = f.substr(5);
      else Fail(where, "unknown flag " + f);
    }
    if (r.function) {
      if (!cols[1].empty() || !r.response.empty() || !r.component.empty()) Fail(where, "a function row has only its name");
      rows.push_back(r);
      continue;
    }
    auto words = Words(cols[1]);
    if (words.empty()) Fail(where, "no arguments column");
    std::set<std::string> keys;
    int errs = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      const auto& w = words[i];
      if (w == "-" || w == "{}") {
        if (i != 0) Fail(where, "- and {} come first");
        r.data = w == "-" ? Row::kNoData : Row::kEmptyData;
        continue;
      }
      Arg a = ParseArg(where, w);
      if (a.kind == Arg::kKey) {
        if (r.data != Row::kKeys) Fail(where, "data keys on a row without data");
        if (!keys.insert(a.key).second) Fail(where, "key twice: " + a.key);
      } else if (a.kind != Arg::kFilter) {
        ++errs;
      }
      r.args.push_back(a);
    }
    if (errs > 1) Fail(where, "more than one cause argument");
    static const std::set<std::string> responses = {"", "NotFound", "BadRequest", "Forbidden", "UnAuthorized",
                                                    "AlreadyExists"};
    static const std::set<std::string> components = {"", "service", "repository", "library", "util"};
    if (!responses.count(r.response)) Fail(where, "unknown response type " + r.response);
    if (!components.count(r.component)) Fail(where, "unknown component " + r.component);
    rows.push_back(r);
  }
  std::set<std::string> names;
  for (const auto& r : rows)
    if (!names.insert(r.name).second) Fail(path + ":" + std::to_string(r.line), "name twice: " + r.name);
  return rows;
}

std::string ParamName(const Arg& a) {
  switch (a.kind) {
    case Arg::kCause: return "err";
    case Arg::kCauses:
    case Arg::kErrors: return "errs";
    case Arg::kFilter: return "filter";
    default: return a.key + "_";
  }
}

std::string ParamType(const Arg& a) {
  switch (a.kind) {
    case Arg::kCause: return "const AnyError&";
    case Arg::kCauses:
    case Arg::kErrors: return "const std::vector<AnyError>&";
    case Arg::kFilter: return "const DataMap&";
    default: break;
  }
  if (a.type == "text") return "std::string_view";
  if (a.type == "int") return "int";
  if (a.type == "int64") return "std::int64_t";
  if (a.type == "int8") return "std::int8_t";
  if (a.type == "bool") return "bool";
  if (a.type == "list") return "const std::vector<std::string>&";
  return "const Value&";
}

std::string Params(const Row& r, bool names) {
  std::string s;
  for (size_t i = 0; i < r.args.size(); ++i) {
    if (i) s += ", ";
    s += ParamType(r.args[i]);
    if (names) s += " " + ParamName(r.args[i]);
  }
  return s;
}

std::string Signature(const Row& r) { return "ErrorPtr(" + Params(r, false) + ")"; }

const char* kBanner = "// Generated by tools/vexerrgen from ostrel/base/vexerr/kinds.table. Do not edit.\n";

std::string KindsHeader(const std::vector<Row>& rows) {
  std::ostringstream o;
  o << kBanner << "#pragma once\n\n#include <cstdint>\n#include <string>\n#include <string_view>\n#include <vector>\n\n"
    << "#include \"ostrel/base/vexerr/vexerr.h\"\n\nnamespace ostrel::base::vexerr {\n";
  std::string domain;
  for (const auto& r : rows) {
    if (r.function) continue;
    if (r.domain != domain) {
      domain = r.domain;
      o << "\n// " << domain << "\n";
    }
    o << "ErrorPtr " << r.name << "(" << Params(r, true) << ");\n";
  }
  o << "\n}  // namespace ostrel::base::vexerr\n";
  return o.str();
}

std::string StoreExpr(const Arg& a) {
  std::string p = ParamName(a);
  if (a.type == "list") return "detail::Join(" + p + ", " + Quote(a.join) + ")";
  if (a.decimal) return "detail::Decimal(" + p + ")";
  if (a.kindname) return "detail::KindName(" + p + ")";
  if (a.truncate) return "detail::Truncate(" + p + ", " + std::to_string(a.truncate) + ")";
  if (a.type == "text") return "detail::Text(" + p + ")";
  if (a.type == "any") return p;
  return "detail::Number(" + p + ")";
}

std::string Secrets(const Row& r) {
  std::string s;
  for (const auto& a : r.args)
    if (a.secret) s += (s.empty() ? "" : " ") + a.key;
  return s;
}

std::string KindsSource(const std::vector<Row>& rows, const std::string& group) {
  std::ostringstream o;
  o << kBanner << "#include \"ostrel/base/vexerr/kinds.h\"\n\n#include \"ostrel/base/vexerr/build.h\"\n\n"
    << "namespace ostrel::base::vexerr {\n";
  for (const auto& r : rows) {
    if (r.group != group || r.function || r.hand) continue;
    std::string code = r.code.empty() ? r.name : r.code;
    o << "\nErrorPtr " << r.name << "(" << Params(r, true) << ") {\n"
      << "  static constexpr detail::KindSpec kSpec{" << Quote(code) << ", " << Quote(r.response) << ", "
      << Quote(r.component) << ", " << (r.retry ? "true" : "false") << ", " << (r.append ? "true" : "false") << ", "
      << Quote(Secrets(r)) << "};\n";
    std::string data = "std::nullopt";
    if (r.data == Row::kEmptyData) {
      data = "DataMap{}";
    } else if (r.data == Row::kKeys) {
      o << "  DataMap data;\n";
      for (const auto& a : r.args)
        if (a.kind == Arg::kKey) o << "  data.emplace(" << Quote(a.key) << ", " << StoreExpr(a) << ");\n";
      data = "std::move(data)";
    }
    std::string causes = "{}";
    for (const auto& a : r.args)
      if (a.kind == Arg::kCause || a.kind == Arg::kCauses) causes = ParamName(a);
    bool list = false;
    for (const auto& a : r.args) list = list || a.kind == Arg::kCauses;
    o << "  return detail::" << (list ? "MakeWithCauses" : "Make") << "(kSpec, " << data << ", " << causes
      << ");\n}\n";
  }
  o << "\n}  // namespace ostrel::base::vexerr\n";
  return o.str();
}

std::string IndexSource(const std::vector<Row>& rows) {
  std::ostringstream o;
  o << kBanner << "#include \"ostrel/base/vexerr/index.h\"\n\n#include \"ostrel/base/vexerr/functions.h\"\n"
    << "#include \"ostrel/base/vexerr/kinds.h\"\n\nnamespace ostrel::base::vexerr {\n\n"
    << "const KindIndex& KindConstructors() {\n"
    << "  static const KindIndex* index = [] {\n"
    << "    auto* m = new KindIndex();\n"
    << "    m->reserve(" << rows.size() << ");\n";
  for (const auto& r : rows) o << "    m->emplace(" << Quote(r.name) << ", KindFunc(&" << r.name << "));\n";
  o << "    return m;\n  }();\n  return *index;\n}\n\n"
    << "std::size_t KindCount() { return " << rows.size() << "; }\n\n"
    << "}  // namespace ostrel::base::vexerr\n";
  return o.str();
}

std::string SampleArg(const Arg& a) {
  switch (a.kind) {
    case Arg::kCause: return "s.Cause()";
    case Arg::kCauses:
    case Arg::kErrors: return "s.Causes()";
    case Arg::kFilter: return "s.Filter()";
    default: break;
  }
  if (a.type == "text") return a.secret ? "s.Secret()" : "s.Text(" + Quote(a.key) + ")";
  if (a.type == "int") return "7";
  if (a.type == "int64") return "std::int64_t{64}";
  if (a.type == "int8") return "std::int8_t{-8}";
  if (a.type == "bool") return "true";
  if (a.type == "list") return "s.List()";
  return "s.Any()";
}

std::string SweepSource(const std::vector<Row>& rows, const std::string& group) {
  std::ostringstream o;
  o << kBanner << "#include \"ostrel/base/vexerr/kinds.h\"\n#include \"ostrel/base/vexerr/sweep.h\"\n\n"
    << "namespace ostrel::base::vexerr::sweep {\n\nvoid Add_" << group << "(std::vector<Case>& out) {\n";
  for (const auto& r : rows) {
    if (r.group != group) continue;
    o << "  out.push_back(Case{" << Quote(r.name) << ", " << Quote(r.group) << ", " << Quote(r.domain) << ", ";
    if (r.function) {
      o << "true, false, \"\", \"\", \"\", false, false, false, 0, {}, {}, nullptr});\n";
      continue;
    }
    std::string code = r.code.empty() ? r.name : r.code;
    bool cause = false, causes = false;
    std::string keys, secrets;
    for (const auto& a : r.args) {
      cause = cause || a.kind == Arg::kCause || a.kind == Arg::kErrors;
      causes = causes || a.kind == Arg::kCauses;
      if (a.kind == Arg::kKey) keys += (keys.empty() ? "" : ", ") + Quote(a.key);
      if (a.secret) secrets += (secrets.empty() ? "" : ", ") + Quote(a.key);
    }
    o << "false, " << (r.hand ? "true" : "false") << ", " << Quote(code) << ", " << Quote(r.response) << ", "
      << Quote(r.component) << ", " << (r.retry ? "true" : "false") << ", " << (r.append ? "true" : "false") << ", "
      << (r.data == Row::kNoData ? "false" : "true") << ", " << (cause ? 1 : causes ? 2 : 0)
      << ", {" << keys << "}, {" << secrets << "},\n"
      << "      [](const KindFunc& f, const Samples& s) -> ErrorPtr {\n"
      << "        auto* fn = f.As<" << Signature(r) << ">();\n"
      << "        return fn ? fn(";
    for (size_t i = 0; i < r.args.size(); ++i) o << (i ? ", " : "") << SampleArg(r.args[i]);
    o << ") : nullptr;\n      }});\n";
  }
  o << "}\n\n}  // namespace ostrel::base::vexerr::sweep\n";
  return o.str();
}

std::string SweepAll(const std::vector<std::string>& groups) {
  std::ostringstream o;
  o << kBanner << "#include \"ostrel/base/vexerr/sweep.h\"\n\nnamespace ostrel::base::vexerr::sweep {\n\n";
  for (const auto& g : groups) o << "void Add_" << g << "(std::vector<Case>& out);\n";
  o << "\nconst std::vector<Case>& Cases() {\n  static const std::vector<Case> all = [] {\n"
    << "    std::vector<Case> out;\n";
  for (const auto& g : groups) o << "    Add_" << g << "(out);\n";
  o << "    return out;\n  }();\n  return all;\n}\n\n}  // namespace ostrel::base::vexerr::sweep\n";
  return o.str();
}

// The words of a kind name as a sentence: "IPPoolExhausted" gives "IP pool
// exhausted"; runs of capitals stay as they are, other words go lower case.
std::string Sentence(const std::string& name) {
  std::vector<std::string> words;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool up = std::isupper(static_cast<unsigned char>(c));
    bool start = i == 0;
    if (!start && up) {
      // A capital after a capital, or after a digit that follows one ("K8S"),
      // continues a run of capitals unless a lower-case letter follows it.
      unsigned char prev = name[i - 1];
      bool in_run = std::isupper(prev) || (std::isdigit(prev) && i >= 2 && std::isupper(static_cast<unsigned char>(name[i - 2])));
      bool next_lower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      start = !in_run || next_lower;
    }
    if (start) words.emplace_back();
    words.back() += c;
  }
  // Words written apart in names but together in English ("InActive",
  // "UnAuthorized"), a leading "Err" that only marks the kind, and words
  // that English writes otherwise.
  static const std::map<std::string, std::string> kShown = {
      {"Acl", "ACL"},       {"Aws", "AWS"},         {"Cidr", "CIDR"},   {"Db", "database"},
      {"Gcp", "GCP"},       {"Ip", "IP"},           {"Ips", "IPs"},     {"Json", "JSON"},
      {"Maas", "MAAS"},     {"Mngr", "manager"},    {"Msg", "message"}, {"Oidc", "OIDC"},
      {"Openstack", "OpenStack"}, {"OpenStack", "OpenStack"}, {"Saml", "SAML"}, {"Sso", "SSO"},
      {"Svc", "service"},   {"Url", "URL"},         {"Vsphere", "vSphere"}, {"Yaml", "YAML"},
      {"Azure", "Azure"},   {"Orvane", "Orvane"},   {"Tarvo", "Tarvo"}, {"Quibbet", "Quibbet"},
      {"Brannic", "Brannic"}, {"Helm", "Helm"},     {"Git", "Git"},     {"CloudWatch", "CloudWatch"}};
  std::vector<std::string> merged;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool joins = (w == "In" && i + 1 < words.size() && (words[i + 1] == "Active" || words[i + 1] == "Valid")) ||
                 (w == "Un" && i + 1 < words.size());
    if (joins) {
      std::string next = words[++i];
      next[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(next[0])));
      merged.push_back(w + next);
    } else if (!(i == 0 && w == "Err" && words.size() > 1)) {
      merged.push_back(w);
    }
  }
  std::string out;
  for (size_t i = 0; i < merged.size(); ++i) {
    std::string w = merged[i];
    bool acronym = w.size() > 1 && std::isupper(static_cast<unsigned char>(w[1]));
    if (auto it = kShown.find(w); it != kShown.end()) {
      w = it->second;
    } else if (!acronym) {
      w[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[0])));
    }
    if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    out += (i ? " " : "") + w;
  }
  return out;
}

std::string JsonQuote(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// The English message file: a text for every message ID the kinds look up,
// from the table's own texts or else from the kind's name and data keys.
std::string MessagesSource(const std::vector<Row>& rows, const Texts& own) {
  std::map<std::string, std::string> texts(own.begin(), own.end());
  for (const auto& r : rows) {
    if (r.function || (!r.code.empty() && r.hand)) continue;
    std::string id = r.code.empty() ? r.name : r.code;
    if (texts.count(id)) continue;
    std::string text = Sentence(r.name);
    std::string keys;
    for (const auto& a : r.args)
      if (a.kind == Arg::kKey) keys += (keys.empty() ? "" : ", ") + a.key + ": {{." + a.key + "}}";
    if (!keys.empty()) text += " (" + keys + ")";
    texts.emplace(id, text);
  }
  std::string json = "{\n";
  size_t i = 0;
  for (const auto& [id, text] : texts) json += "  " + JsonQuote(id) + ": " + JsonQuote(text) + (++i < texts.size() ? ",\n" : "\n");
  json += "}\n";
  std::ostringstream o;
  o << kBanner << "#include \"ostrel/base/vexerr/messages.h\"\n\nnamespace ostrel::base::vexerr {\n\n"
    << "std::string_view MessagesEnText() {\n  static constexpr std::string_view kText = R\"vexerr(" << json
    << ")vexerr\";\n  return kText;\n}\n\n}  // namespace ostrel::base::vexerr\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string table, out, groups_arg;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--table") table = argv[i + 1];
    else if (k == "--out") out = argv[i + 1];
    else if (k == "--groups") groups_arg = argv[i + 1];
    else Fail("arguments", "unknown option " + k);
  }
  if (table.empty() || out.empty() || groups_arg.empty()) Fail("arguments", "--table, --out and --groups are needed");
  std::vector<std::string> groups;
  {
    std::stringstream ss(groups_arg);
    std::string g;
    while (std::getline(ss, g, ',')) groups.push_back(g);
  }
  Texts texts;
  auto rows = ReadTable(table, texts);
  std::vector<std::string> seen;
  for (const auto& r : rows)
    if (seen.empty() || seen.back() != r.group) seen.push_back(r.group);
  if (seen != groups) Fail(table, "the table's groups differ from --groups");
  WriteIfChanged(out + "/kinds.h", KindsHeader(rows));
  for (const auto& g : groups) {
    WriteIfChanged(out + "/kinds_" + g + ".cc", KindsSource(rows, g));
    WriteIfChanged(out + "/sweep_" + g + ".cc", SweepSource(rows, g));
  }
  WriteIfChanged(out + "/index.cc", IndexSource(rows));
  WriteIfChanged(out + "/messages_en.cc", MessagesSource(rows, texts));
  WriteIfChanged(out + "/sweep.cc", SweepAll(groups));
  return 0;
}
