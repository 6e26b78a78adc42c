// apigen --operations: turns operation descriptions into the parameter
// records, readers, response records and client of one client package.
//
//   apigen --operations --out DIR --namespace NS --name NAME [--models MODELDIR]
//          [--models-include ostapi/models] [--bodies BODYDIR BODYINCLUDE] ops1.yaml ...
//
// For every description file STEM.yaml it writes DIR/STEM.h (the parameter,
// response and error records of its operations, with the model headers that
// define their bodies and payloads, found by reading the model descriptions of
// MODELDIR) and DIR/STEM.cc (their code, the response readers and the client
// methods): one translation unit per description file. It also writes
// DIR/NAME.h, the small header callers include (forward declarations of every
// parameter and response record, the ClientService interface and New),
// DIR/NAME_impl.h (the Client class, for the generated sources only),
// DIR/NAME.cc (New), DIR/operations.h (includes every STEM.h), and DIR/sweep.cc
// with DIR/STEM_sweep.cc (OperationCatalog(): the table of the operation sweep
// of the tests, one unit per file, built into a test-only library, never into
// the program). A caller
// includes NAME.h and the STEM.h of the operations it calls. The file names
// NAME, NAME_impl and operations are reserved.
//
// A description file holds:
//   operations:
//     - name: V1ServiceVersionGet           method name (the ID with a capital
//       id: v1ServiceVersionGet             first letter and "Uid" as "UID")
//       method: GET                         any method; a body is sent on GET and DELETE too
//       path: /v1/services/{serviceName}/version
//                                           any path (also outside /v1); a trailing "/" is kept
//       produces: [application/json]        default [application/json]
//       consumes: [application/json]        default [application/json]; the first entry is the
//                                           request's media type
//       params_order: listed                the record's fields and the writes in the listed
//                                           order (default `wire`: bytewise order of `wire`)
//       params:                             any order; written in bytewise order of `wire`
//         - {wire: serviceName, in: path}   always written; the value goes in as one segment
//                                           ("/" escaped); "", "." and ".." are refused
//         - {wire: edgeHostUid, in: query, type: string}        optional unless required: true
//         - {wire: limit, in: query, type: int64 | int32 | bool | string, default: 50}
//                                           a default is set by every constructor and sent
//         - {wire: tags, in: query, type: "[]string"}           one value, items joined with ","
//         - {wire: body, in: body, type: ...}                   sent when set:
//             V1Model                       a reference to a model
//             "[]V1Model"                   a list of model references (a present empty list is sent)
//             "list:V1Models"               a list model held by value
//             "inline:V1XBody"              a body record of the client package itself, held by
//                                           value and always sent; described in the client's
//                                           bodies/ folder (a model module in the client's
//                                           namespace, usually with prefix "body.")
//         - {wire: ProjectUid, in: header}  always written
//         - {wire: grant_type, in: form, default: authorization_code}
//                                           sent when set and not empty: url-encoded under the
//                                           request's media type, multipart with a file part
//         - {wire: importFile, in: file}    a named stream (transport::OpenFilePart): the body
//                                           becomes multipart/form-data, streamed as it is read
//         field: overrides the record field name
//       success: {status: 200 | 201 | 202 | 204, payload: PAYLOAD, headers: [HEADER...],
//                 text_name: ...}
//         PAYLOAD: V1Model | "[]V1Model" | "list:V1Models" | string (the whole body as text) |
//                  writer (a download: the body goes into the caller's byte sink, whatever its
//                  media type: octet-stream, pdf, images)
//         HEADER: any response header, read into a string field: AuditUid (AuditUID),
//                 Content-Disposition, Content-Type, Cache-Control, Expires, ...
//         e.g. {status: 201, payload: V1UID, headers: [AuditUid]}, {status: 204, headers: [AuditUid]},
//              {status: 200, payload: writer, headers: [Content-Disposition, Content-Type]}
//       errors: [500, 401]                  declared error records (no payload)
//       context_constructor: true           adds New<Name>ParamsWithContext
//       client_constructor: true            adds New<Name>ParamsWithHTTPClient
// Operations are sorted by name in the client interface; SetTransport comes first.
// tests/tools/apigen/opsample holds one operation of every shape.
#include <yaml-cpp/yaml.h>

#include "tools/apigen/op_templates.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/apigen/common.h"

namespace apigen_ops {

namespace fs = std::filesystem;

using apigen::Quote;
using apigen::WriteIfChanged;

[[noreturn]] void Die(const std::string& msg) { apigen::Fatal("--operations", msg); }

struct Param {
  std::string wire, in, type, field, def;
  bool required = false;
  bool has_default = false;
};

struct Op {
  std::string name, id, method, path, text_name;
  std::vector<std::string> produces, consumes;
  std::vector<Param> params;
  int status = 200;
  std::string payload;  // "", record name, "[]Rec", "list:Name", "string", "writer"
  std::vector<std::string> headers;
  std::vector<int> errors;
  bool ctx_ctor = false, client_ctor = false;
  std::string file;
};

std::string StatusName(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "NoContent";
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 500: return "InternalServerError";
    default: Die("unknown status " + std::to_string(code));
  }
}

// Field names: upper camel case from the wire name; "_x" becomes "X"; the
// initialisms UID, ID, URI and VM in capitals.
std::string FieldName(const std::string& wire) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < wire.size(); ++i) {
    char c = wire[i];
    if (c == '_' || c == '-') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
      continue;
    }
    if (std::isupper(static_cast<unsigned char>(c)) && !cur.empty() &&
        !std::isupper(static_cast<unsigned char>(cur.back()))) {
      words.push_back(cur);
      cur.clear();
    }
    cur += c;
  }
  if (!cur.empty()) words.push_back(cur);
  std::string out;
  for (auto w : words) {
    std::string lower = w;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower == "uid" || lower == "id" || lower == "uri" || lower == "vm") {
      std::transform(w.begin(), w.end(), w.begin(), ::toupper);
    } else {
      w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    }
    out += w;
  }
  return out;
}

std::string Lower1(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::vector<std::string> Strings(const YAML::Node& n, std::vector<std::string> def) {
  if (!n) return def;
  std::vector<std::string> out;
  for (const auto& e : n) out.push_back(e.as<std::string>());
  return out;
}

std::vector<Op> Load(const std::vector<std::string>& files) {
  std::vector<Op> ops;
  for (const auto& f : files) {
    YAML::Node root = YAML::LoadFile(f);
    if (std::string e = apigen::ExpandOpTemplates(root); !e.empty()) Die(f + ": " + e);
    for (const auto& o : root["operations"]) {
      Op op;
      op.file = f;
      op.name = o["name"].as<std::string>();
      op.id = o["id"].as<std::string>();
      op.method = o["method"].as<std::string>();
      op.path = o["path"].as<std::string>();
      op.produces = Strings(o["produces"], {"application/json"});
      op.consumes = Strings(o["consumes"], {"application/json"});
      op.ctx_ctor = o["context_constructor"] && o["context_constructor"].as<bool>();
      op.client_ctor = o["client_constructor"] && o["client_constructor"].as<bool>();
      for (const auto& p : o["params"]) {
        Param pr;
        pr.wire = p["wire"].as<std::string>();
        pr.in = p["in"].as<std::string>();
        pr.type = p["type"] ? p["type"].as<std::string>() : "string";
        pr.required = p["required"] && p["required"].as<bool>();
        if (pr.in == "path" || pr.in == "header") pr.required = true;
        if (p["default"]) {
          pr.has_default = true;
          pr.def = p["default"].as<std::string>();
        }
        pr.field = p["field"] ? p["field"].as<std::string>() : (pr.in == "body" ? "Body" : FieldName(pr.wire));
        op.params.push_back(pr);
      }
      std::string order = o["params_order"] ? o["params_order"].as<std::string>() : "wire";
      if (order == "wire") {
        std::sort(op.params.begin(), op.params.end(), [](const Param& a, const Param& b) { return a.wire < b.wire; });
      } else if (order != "listed") {
        Die(op.name + ": params_order is wire or listed, not " + order);
      }
      const auto& s = o["success"];
      op.status = s["status"].as<int>();
      op.payload = s["payload"] ? s["payload"].as<std::string>() : "";
      op.headers = Strings(s["headers"], {});
      op.text_name = s["text_name"] ? s["text_name"].as<std::string>() : Lower1(op.id) + StatusName(op.status);
      if (o["errors"]) {
        for (const auto& e : o["errors"]) op.errors.push_back(e.as<int>());
      }
      for (size_t pos = op.path.find('{'); pos != std::string::npos; pos = op.path.find('{', pos + 1)) {
        std::string name = op.path.substr(pos + 1, op.path.find('}', pos) - pos - 1);
        bool found = false;
        for (const auto& p : op.params) found = found || (p.in == "path" && p.wire == name);
        if (!found) Die(op.name + ": no path parameter for {" + name + "}");
      }
      ops.push_back(op);
    }
  }
  std::sort(ops.begin(), ops.end(), [](const Op& a, const Op& b) { return a.name < b.name; });
  for (size_t i = 1; i < ops.size(); ++i) {
    if (ops[i].name == ops[i - 1].name) Die("operation " + ops[i].name + " described twice");
  }
  return ops;
}

// The member type of a parameter.
std::string ParamType(const Param& p) {
  if (p.in == "path" || p.in == "header") return "std::string";
  if (p.in == "form") return "std::optional<std::string>";
  if (p.in == "file") return "std::shared_ptr<transport::NamedReader>";
  if (p.in == "body") {
    if (p.type.starts_with("inline:")) return p.type.substr(7);
    if (p.type.starts_with("[]")) return "openapi::List<openapi::Ptr<models::" + p.type.substr(2) + ">>";
    if (p.type.starts_with("list:")) return "models::" + p.type.substr(5);
    return "openapi::Ptr<models::" + p.type + ">";
  }
  // query
  if (p.type == "[]string") return "std::vector<std::string>";
  if (p.type == "string") return p.required ? "std::string" : "std::optional<std::string>";
  if (p.type == "bool") return "std::optional<bool>";
  if (p.type == "int64") return "std::optional<std::int64_t>";
  if (p.type == "int32") return "std::optional<std::int32_t>";
  Die("parameter " + p.wire + ": unknown type " + p.type);
}

std::string DefaultValue(const Param& p) {
  if (p.type == "string") return Quote(p.def);
  if (p.type == "bool") return p.def == "true" ? "true" : "false";
  return p.def;  // numbers
}

bool IsList(const Param& p) { return p.in == "body" && (p.type.starts_with("[]") || p.type.starts_with("list:")); }

std::string PayloadType(const Op& op) {
  const std::string& t = op.payload;
  if (t.empty()) return "";
  if (t == "writer") return "io::Writer*";
  if (t == "string") return "std::string";
  if (t.starts_with("[]")) return "openapi::List<openapi::Ptr<models::" + t.substr(2) + ">>";
  if (t.starts_with("list:")) return "models::" + t.substr(5);
  return "openapi::Ptr<models::" + t + ">";
}

std::string HeaderField(const std::string& h) {
  if (h == "AuditUid") return "AuditUID";
  std::string out;
  bool up = true;
  for (char c : h) {
    if (c == '-') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

bool IsDownload(const Op& op) { return op.payload == "writer"; }

std::string ClientSignature(const Op& op, const std::string& qual) {
  std::string s = "Result<std::shared_ptr<" + op.name + StatusName(op.status) + ">> " + qual + op.name +
                  "(std::shared_ptr<" + op.name + "Params> params";
  if (IsDownload(op)) s += ", io::Writer& writer";
  return s + ")";
}

// The name of a model header's stem for every model, enumeration, list, text
// and any-value type of the model descriptions.
using ModelFiles = std::map<std::string, std::string>;

// The element model of every list type of the model descriptions.
std::map<std::string, std::string>& ListElements() {
  static std::map<std::string, std::string> m;
  return m;
}

ModelFiles LoadModelFiles(const std::string& dir) {
  ModelFiles out;
  if (dir.empty()) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".yaml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    YAML::Node root = YAML::LoadFile(f.string());
    std::string stem = f.stem().string();
    for (const char* sec : {"enums", "value_lists", "lists"}) {
      if (const YAML::Node n = root[sec]) {
        for (auto it = n.begin(); it != n.end(); ++it) {
          std::string key = it->first.as<std::string>();
          out[key] = stem;
          if (std::string(sec) == "lists" && it->second["of"]) ListElements()[key] = it->second["of"].as<std::string>();
        }
      }
    }
    for (const char* sec : {"texts", "anys"}) {
      if (const YAML::Node n = root[sec]) {
        for (const auto& e : n) out[e.as<std::string>()] = stem;
      }
    }
    if (const YAML::Node n = root["models"]) {
      for (const auto& m : n) out[m["name"].as<std::string>()] = stem;
    }
  }
  return out;
}

// The model names an operation mentions (bodies and payloads).
std::set<std::string> ModelsOf(const Op& op) {
  std::set<std::string> out;
  auto add = [&](const std::string& t) {
    if (t.empty() || t == "writer" || t == "string") return;
    if (t.starts_with("inline:")) {
      out.insert(t);
    } else if (t.starts_with("[]")) {
      out.insert(t.substr(2));
    } else if (t.starts_with("list:")) {
      out.insert(t.substr(5));
    } else {
      out.insert(t);
    }
  };
  for (const Param& p : op.params) {
    if (p.in == "body") add(p.type);
  }
  add(op.payload);
  return out;
}

// The model headers the operations of one file need.
std::set<std::string> ModelHeaders(const std::vector<const Op*>& ops, const ModelFiles& files,
                                   const std::string& models_include, const ModelFiles& bodies,
                                   const std::string& bodies_include) {
  std::set<std::string> out;
  for (const Op* op : ops) {
    for (const auto& m : ModelsOf(*op)) {
      if (m.starts_with("inline:")) {
        auto b = bodies.find(m.substr(7));
        if (b == bodies.end()) Die(op->name + ": no body record " + m.substr(7) + " in the bodies folder");
        out.insert(bodies_include + "/" + b->second + ".h");
        continue;
      }
      auto it = files.find(m);
      if (it == files.end()) {
        if (files.empty()) continue;
        Die(op->name + ": unknown model " + m);
      }
      out.insert(models_include + "/" + it->second + ".h");
    }
  }
  if (files.empty() && !ops.empty()) out.insert(models_include + "/models.h");
  return out;
}

const char* kGenerated = "// Generated by tools/apigen from the operation descriptions of this package. Do not edit.\n";

std::string SuccessName(const Op& op) { return op.name + StatusName(op.status); }

// The header that callers include: forward declarations of every parameter
// and response record, the client interface and its implementation.
void EmitClientHeader(const std::vector<Op>& ops, const std::string& ns, std::ostringstream& h) {
  h << kGenerated << "// The records of each operation are in the header named after its description file.\n"
    << "#pragma once\n\n"
    << "#include <memory>\n\n"
    << "#include \"ostapi/apiutil/transport/client_api.h\"\n\n"
    << "namespace nerith::models {}\nnamespace nerith::openapi {}\n\n"
    << "namespace " << ns << " {\n\n"
    << "namespace transport = ::nerith::ostapi::transport;\n"
    << "namespace models = ::nerith::models;\n"
    << "namespace openapi = ::nerith::openapi;\n"
    << "namespace http = ::nerith::http;\n"
    << "namespace io = ::nerith::io;\n\n";
  for (const Op& op : ops) h << "struct " << op.name << "Params;\nstruct " << SuccessName(op) << ";\n";
  h << "\n// The operations of this package.\nclass ClientService {\n public:\n  virtual ~ClientService() = default;\n"
    << "  virtual void SetTransport(std::shared_ptr<transport::ClientTransport> transport) = 0;\n";
  for (const Op& op : ops) h << "  virtual " << ClientSignature(op, "") << " = 0;\n";
  h << "};\n\n"
    << "// A client over the transport; neither argument is checked.\n"
    << "std::shared_ptr<ClientService> New(std::shared_ptr<transport::ClientTransport> transport,\n"
    << "                                   transport::Formats formats);\n\n"
    << "}  // namespace " << ns << "\n";
}

// The client implementation, seen only by the generated sources.
void EmitClientImpl(const std::vector<Op>& ops, const std::string& ns, const std::string& name, std::ostringstream& h) {
  h << kGenerated << "#pragma once\n\n#include \"" << name << ".h\"\n\nnamespace " << ns << " {\n\n";
  h << "class Client : public ClientService {\n public:\n"
    << "  Client(std::shared_ptr<transport::ClientTransport> transport, transport::Formats formats)\n"
    << "      : transport_(std::move(transport)), formats_(formats) {}\n"
    << "  void SetTransport(std::shared_ptr<transport::ClientTransport> transport) override {\n"
    << "    transport_ = std::move(transport);\n  }\n";
  for (const Op& op : ops) h << "  " << ClientSignature(op, "") << " override;\n";
  h << "\n private:\n  std::shared_ptr<transport::ClientTransport> transport_;\n  transport::Formats formats_;\n};\n\n"
    << "}  // namespace " << ns << "\n";
}

void EmitClientSource(const std::string& ns, const std::string& name, std::ostringstream& c) {
  c << kGenerated << "#include \"" << name << "_impl.h\"\n\n"
    << "namespace " << ns << " {\n\n"
    << "std::shared_ptr<ClientService> New(std::shared_ptr<transport::ClientTransport> transport,\n"
    << "                                   transport::Formats formats) {\n"
    << "  return std::make_shared<Client>(std::move(transport), formats);\n}\n\n"
    << "}  // namespace " << ns << "\n";
}

// The parameter, response and error records of the operations of one file.
void EmitFileHeader(const std::vector<const Op*>& ops, const std::string& ns, const std::string& client,
                    const std::set<std::string>& model_headers, std::ostringstream& h) {
  h << kGenerated << "#pragma once\n\n"
    << "#include <chrono>\n#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n"
    << "#include <vector>\n\n"
    << "#include \"" << client << ".h\"\n";
  for (const auto& m : model_headers) h << "#include \"" << m << "\"\n";
  h << "#include \"platform/openapi/ptr.h\"\n\n"
    << "namespace " << ns << " {\n\n";
  for (const Op* opp : ops) {
    const Op& op = *opp;
    std::string P = op.name + "Params";
    h << "// " << op.method << " " << op.path << " (" << op.id << ")\n";
    h << "struct " << P << " : transport::ClientRequestWriter {\n";
    for (const Param& p : op.params) h << "  " << ParamType(p) << " " << p.field << "{};\n";
    h << "  std::chrono::nanoseconds timeout{0};\n"
      << "  http::ContextPtr Context;\n"
      << "  std::shared_ptr<http::Client> HTTPClient;\n\n";
    auto setter = [&](const std::string& field, const std::string& type, const std::string& member) {
      h << "  " << P << "& With" << field << "(" << type << " v) {\n    " << member << " = std::move(v);\n"
        << "    return *this;\n  }\n"
        << "  void Set" << field << "(" << type << " v) { " << member << " = std::move(v); }\n";
    };
    for (const Param& p : op.params) setter(p.field, ParamType(p), p.field);
    setter("Timeout", "std::chrono::nanoseconds", "timeout");
    setter("Context", "http::ContextPtr", "Context");
    setter("HTTPClient", "std::shared_ptr<http::Client>", "HTTPClient");
    h << "  nerith::Error WriteToRequest(transport::ClientRequest& r, transport::Formats formats) override;\n};\n";
    h << "std::shared_ptr<" << P << "> New" << P << "();\n";
    if (op.ctx_ctor) h << "std::shared_ptr<" << P << "> New" << P << "WithContext(http::ContextPtr ctx);\n";
    if (op.client_ctor) {
      h << "std::shared_ptr<" << P << "> New" << P << "WithHTTPClient(std::shared_ptr<http::Client> client);\n";
    }
    h << "\n";
    // Success record.
    std::string R = SuccessName(op);
    h << "struct " << R << " {\n";
    for (const auto& hd : op.headers) h << "  std::string " << HeaderField(hd) << ";\n";
    std::string pt = PayloadType(op);
    if (!pt.empty()) h << "  " << pt << " Payload{};\n";
    h << "  std::string Error() const;\n";
    if (IsDownload(op)) {
      h << "  io::Writer* GetPayload() const { return Payload; }\n";
    } else if (!pt.empty()) {
      h << "  const " << pt << "& GetPayload() const { return Payload; }\n";
    }
    h << "  nerith::Error readResponse(transport::ClientResponse& response, transport::Consumer& consumer,\n"
      << "                             transport::Formats formats);\n};\n";
    h << "std::shared_ptr<" << R << "> New" << R << "(" << (IsDownload(op) ? "io::Writer* writer" : "") << ");\n";
    for (int e : op.errors) {
      std::string E = op.name + StatusName(e);
      h << "struct " << E << " {\n  std::string Error() const;\n};\n";
      h << "std::shared_ptr<" << E << "> New" << E << "();\n";
    }
    h << "\n";
  }
  h << "}  // namespace " << ns << "\n";
}

void EmitWrite(const Param& p, std::ostringstream& c) {
  std::string f = p.field, w = Quote(p.wire);
  std::string call;
  if (p.in == "path") {
    c << "  if (auto e = r.SetPathParam(" << w << ", " << f << ")) return e;\n";
  } else if (p.in == "header") {
    c << "  if (auto e = r.SetHeaderParam(" << w << ", {" << f << "})) return e;\n";
  } else if (p.in == "form") {
    c << "  if (" << f << " && !" << f << "->empty()) {\n    if (auto e = r.SetFormParam(" << w << ", {*" << f
      << "})) return e;\n  }\n";
  } else if (p.in == "file") {
    c << "  if (" << f << ") {\n    if (auto e = r.SetFileParam(" << w << ", {" << f << "})) return e;\n  }\n";
  } else if (p.in == "body") {
    if (p.type.starts_with("inline:")) {
      c << "  if (auto e = r.SetBodyParam(transport::ValueBody(" << f << "))) return e;\n";
    } else if (IsList(p)) {
      c << "  if (" << f << ".IsPresent()) {\n    if (auto e = r.SetBodyParam(transport::ListBody(" << f
        << "))) return e;\n  }\n";
    } else {
      c << "  if (" << f << ") {\n    if (auto e = r.SetBodyParam(transport::ModelBody(" << f
        << "))) return e;\n  }\n";
    }
  } else if (p.type == "[]string") {
    c << "  if (auto e = r.SetQueryParam(" << w << ", transport::JoinCsv(" << f << "))) return e;\n";
  } else if (p.type == "string" && p.required) {
    c << "  if (!" << f << ".empty()) {\n    if (auto e = r.SetQueryParam(" << w << ", {" << f
      << "})) return e;\n  }\n";
  } else if (p.type == "string") {
    c << "  if (" << f << " && !" << f << "->empty()) {\n    if (auto e = r.SetQueryParam(" << w << ", {*" << f
      << "})) return e;\n  }\n";
  } else if (p.type == "bool") {
    c << "  if (" << f << ") {\n    if (auto e = r.SetQueryParam(" << w << ", {*" << f
      << " ? \"true\" : \"false\"})) return e;\n  }\n";
  } else {
    c << "  if (" << f << ") {\n    if (auto e = r.SetQueryParam(" << w << ", {std::to_string(*" << f
      << ")})) return e;\n  }\n";
  }
}

void EmitFileSource(const std::vector<const Op*>& ops, const std::string& ns, const std::string& stem,
                    const std::string& client, std::ostringstream& c) {
  c << kGenerated << "#include \"" << stem << ".h\"\n#include \"" << client << "_impl.h\"\n\n"
    << "#include \"ostapi/apiutil/transport/operation.h\"\n\n"
    << "namespace " << ns << " {\n\n";
  for (const Op* opp : ops) {
    const Op& op = *opp;
    std::string P = op.name + "Params";
    std::string R = op.name + StatusName(op.status);
    // Constructors.
    auto defaults = [&](const char* var) {
      for (const Param& p : op.params) {
        if (p.has_default) c << "  " << var << "->" << p.field << " = " << DefaultValue(p) << ";\n";
      }
    };
    c << "std::shared_ptr<" << P << "> New" << P << "() {\n  auto p = std::make_shared<" << P << ">();\n";
    defaults("p");
    c << "  p->timeout = transport::kDefaultTimeout;\n  return p;\n}\n\n";
    if (op.ctx_ctor) {
      c << "std::shared_ptr<" << P << "> New" << P << "WithContext(http::ContextPtr ctx) {\n  auto p = std::make_shared<"
        << P << ">();\n";
      defaults("p");
      c << "  p->Context = std::move(ctx);\n  return p;\n}\n\n";
    }
    if (op.client_ctor) {
      c << "std::shared_ptr<" << P << "> New" << P
        << "WithHTTPClient(std::shared_ptr<http::Client> client) {\n  auto p = std::make_shared<" << P << ">();\n";
      defaults("p");
      c << "  p->HTTPClient = std::move(client);\n  return p;\n}\n\n";
    }
    // WriteToRequest.
    c << "nerith::Error " << P << "::WriteToRequest(transport::ClientRequest& r, transport::Formats formats) {\n"
      << "  (void)formats;\n"
      << "  if (auto e = r.SetTimeout(timeout)) return e;\n";
    for (const Param& p : op.params) EmitWrite(p, c);
    c << "  return {};\n}\n\n";
    // Success record.
    std::string prefix = "[" + op.method + " " + op.path + "][";
    c << "std::shared_ptr<" << R << "> New" << R << "(" << (IsDownload(op) ? "io::Writer* writer" : "") << ") {\n"
      << "  auto r = std::make_shared<" << R << ">();\n";
    if (IsDownload(op)) c << "  r->Payload = writer;\n";
    c << "  return r;\n}\n\n";
    c << "std::string " << R << "::Error() const {\n  return transport::StatusText(" << Quote(prefix) << ", "
      << op.status << ", " << Quote("] " + op.text_name + " ");
    if (!op.payload.empty()) c << ", transport::PayloadText(Payload)";
    c << ");\n}\n\n";
    c << "nerith::Error " << R
      << "::readResponse(transport::ClientResponse& response, transport::Consumer& consumer,\n"
      << "                                 transport::Formats formats) {\n  (void)formats;\n";
    for (const auto& hd : op.headers) c << "  " << HeaderField(hd) << " = response.GetHeader(" << Quote(hd) << ");\n";
    if (op.payload.empty()) {
      c << "  (void)consumer;\n";
    } else {
      c << "  auto err = consumer.Consume(response.Body(), transport::Target(Payload));\n"
        << "  if (err && err.Kind() != transport::kEndOfInput) return err;\n";
    }
    c << "  return {};\n}\n\n";
    for (int e : op.errors) {
      std::string E = op.name + StatusName(e);
      c << "std::shared_ptr<" << E << "> New" << E << "() { return std::make_shared<" << E << ">(); }\n"
        << "std::string " << E << "::Error() const {\n  return transport::StatusText(" << Quote(prefix) << ", " << e
        << ", " << Quote("] " + Lower1(op.id) + StatusName(e) + " ") << ");\n}\n\n";
    }
    // Reader.
    c << "namespace {\nclass " << op.name << "Reader : public transport::ClientResponseReader {\n public:\n"
      << "  transport::Formats formats = nullptr;\n";
    if (IsDownload(op)) c << "  io::Writer* writer = nullptr;\n";
    c << "  Result<std::any> ReadResponse(transport::ClientResponse& response, transport::Consumer& consumer) "
         "override;\n};\n}  // namespace\n\n";
    c << "Result<std::any> " << op.name
      << "Reader::ReadResponse(transport::ClientResponse& response, transport::Consumer& consumer) {\n"
      << "  switch (response.Code()) {\n"
      << "    case " << op.status << ": {\n"
      << "      auto result = New" << R << "(" << (IsDownload(op) ? "writer" : "") << ");\n"
      << "      if (auto e = result->readResponse(response, consumer, formats)) return Fail(e);\n"
      << "      return std::any(result);\n    }\n";
    for (int e : op.errors) {
      std::string E = op.name + StatusName(e);
      c << "    case " << e << ":\n      return Fail(transport::DeclaredError(New" << E << "()->Error(), " << e
        << "));\n";
    }
    c << "    default:\n      return Fail(transport::NewAPIError(transport::kUndeclaredStatus, response.Code()));\n"
      << "  }\n}\n\n";
  }
  // Client methods. Each distinct list of media types is one constant array.
  std::map<std::vector<std::string>, std::string> media_lists;
  for (const Op* opp : ops) {
    for (const auto* l : {&opp->produces, &opp->consumes}) {
      if (!media_lists.count(*l)) media_lists.emplace(*l, "kMedia" + std::to_string(media_lists.size()));
    }
  }
  c << "namespace {\n";
  for (const auto& [list, name] : media_lists) {
    c << "constexpr std::string_view " << name << "[] = {";
    for (size_t i = 0; i < list.size(); ++i) c << (i ? ", " : "") << Quote(list[i]);
    if (list.empty()) c << "\"\"";
    c << "};\n";
  }
  c << "}  // namespace\n\n";
  auto media = [&](const std::vector<std::string>& l) {
    const std::string& name = media_lists.at(l);
    return l.empty() ? "std::span<const std::string_view>(" + name + ", 0)" : "std::span<const std::string_view>(" + name + ")";
  };
  for (const Op* opp : ops) {
    const Op& op = *opp;
    std::string R = op.name + StatusName(op.status);
    c << ClientSignature(op, "Client::") << " {\n"
      << "  if (!params) params = New" << op.name << "Params();\n"
      << "  " << op.name << "Reader reader;\n  reader.formats = formats_;\n";
    if (IsDownload(op)) c << "  reader.writer = &writer;\n";
    c << "  static constexpr transport::OperationShape kShape{" << Quote(op.id) << ", " << Quote(op.method) << ", "
      << Quote(op.path) << ", " << media(op.produces) << ", " << media(op.consumes)
      << (IsDownload(op) ? ", true" : "") << "};\n"
      << "  auto result = transport::Submit(*transport_, kShape, params.get(), &reader, params->Context, "
         "params->HTTPClient);\n"
      << "  if (!result) return Fail(result.error());\n"
      << "  if (auto* ok = std::any_cast<std::shared_ptr<" << R << ">>(&*result)) return *ok;\n"
      << "  transport::UnexpectedSuccess(" << Quote(op.id) << ", *result);\n}\n\n";
  }
  c << "}  // namespace " << ns << "\n";
}


// ---------------------------------------------------------------------------
// The sweep table (sweep.cc): for every operation, the request it sends when
// every parameter is set and the answer it takes, for the operation sweep of
// the tests (a test-only library; see tests/ostapi/sweep).

// Query escaping as the request assembly does it.
std::string QueryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string SweepPathValue(const Param& p) { return "p/" + p.wire + " x"; }
std::string SweepPathEscaped(const Param& p) { return "p%2F" + p.wire + "%20x"; }

// The query value the sweep sets, as sent.
std::string SweepQueryValue(const Param& p) {
  if (p.type == "[]string") return "a%2Cb";
  if (p.type == "bool") return "true";
  if (p.type == "int64" || p.type == "int32") return "7";
  return QueryEscape("q-" + p.wire);
}

// The element or record model of a body or payload type ("" for none).
std::string ModelOfType(const std::string& t) {
  if (t.starts_with("[]")) return t.substr(2);
  if (t.starts_with("list:")) {
    auto it = ListElements().find(t.substr(5));
    if (it == ListElements().end()) Die("no element model known for the list type " + t.substr(5));
    return it->second;
  }
  if (t.starts_with("inline:")) return t.substr(7);
  return t;
}

std::string SweepContentType(const Op& op) {
  bool file = false, form = false, body = false;
  for (const Param& p : op.params) {
    file = file || p.in == "file";
    form = form || p.in == "form";
    body = body || p.in == "body";
  }
  std::string media = op.consumes.empty() ? "application/json" : op.consumes[0];
  if (file || (form && media == "multipart/form-data")) return "multipart/form-data; boundary=";
  if (form) return "application/x-www-form-urlencoded";
  if (body) return media;
  if (op.method == "POST" || op.method == "PUT" || op.method == "PATCH" || op.method == "DELETE") return media;
  return "";
}

void EmitSweepCall(const Op& op, std::ostringstream& c) {
  c << "sweep::Outcome Sweep" << op.name
    << "(std::shared_ptr<transport::ClientTransport> t, const sweep::Inputs& in) {\n"
    << "  auto client = New(std::move(t), nullptr);\n  auto p = New" << op.name << "Params();\n";
  for (const Param& p : op.params) {
    std::string f = "p->" + p.field;
    if (p.in == "path") {
      c << "  " << f << " = " << Quote(SweepPathValue(p)) << ";\n";
    } else if (p.in == "header") {
      c << "  " << f << " = " << Quote("h-" + p.wire) << ";\n";
    } else if (p.in == "form") {
      c << "  " << f << " = std::string(" << Quote("f-" + p.wire) << ");\n";
    } else if (p.in == "file") {
      c << "  " << f << " = in.file();\n";
    } else if (p.in == "body") {
      std::string m = ModelOfType(p.type);
      std::string desc = (p.type.starts_with("inline:") ? m : "models::" + m) + "::Descriptor()";
      if (p.type.starts_with("inline:")) {
        c << "  (void)" << f << ".UnmarshalBinary(in.sample(" << desc << ", 0));\n";
      } else if (IsList(p)) {
        c << "  for (int i = 0; i < 2; ++i) {\n    openapi::Ptr<models::" << m << "> e;\n"
          << "    (void)e.emplace().UnmarshalBinary(in.sample(" << desc << ", i));\n"
          << "    " << f << ".push_back(std::move(e));\n  }\n";
      } else {
        c << "  (void)" << f << ".emplace().UnmarshalBinary(in.sample(" << desc << ", 0));\n";
      }
    } else if (p.type == "[]string") {
      c << "  " << f << " = {\"a\", \"b\"};\n";
    } else if (p.type == "bool") {
      c << "  " << f << " = true;\n";
    } else if (p.type == "int64" || p.type == "int32") {
      c << "  " << f << " = 7;\n";
    } else {
      c << "  " << f << " = std::string(" << Quote("q-" + p.wire) << ");\n";
    }
  }
  c << "  sweep::Outcome out;\n";
  if (IsDownload(op)) c << "  io::StringWriter sink;\n";
  c << "  auto r = client->" << op.name << "(p" << (IsDownload(op) ? ", sink" : "") << ");\n"
    << "  if (!r) {\n    out.error = r.error();\n    return out;\n  }\n";
  for (const auto& hd : op.headers) c << "  out.headers[" << Quote(hd) << "] = (*r)->" << HeaderField(hd) << ";\n";
  const std::string& t = op.payload;
  if (t == "writer") {
    c << "  out.payload = sink.str();\n";
  } else if (t == "string") {
    c << "  out.payload = (*r)->Payload;\n";
  } else if (t.starts_with("[]") || t.starts_with("list:")) {
    c << "  out.payload = \"[\";\n  for (std::size_t i = 0; i < (*r)->Payload.size(); ++i) {\n"
      << "    const auto& e = (*r)->Payload[i];\n    auto m = openapi::MarshalBinary(e);\n"
      << "    out.payload += (i ? \",\" : \"\") + (e ? (m ? *m : std::string(\"<unencodable>\")) : \"null\");\n"
      << "  }\n  out.payload += \"]\";\n";
  } else if (!t.empty()) {
    c << "  if ((*r)->Payload) {\n    auto m = (*r)->Payload->MarshalBinary();\n"
      << "    out.payload = m ? *m : std::string(\"<unencodable>\");\n  }\n";
  }
  c << "  return out;\n}\n\n";
}

// The sweep cases of one description file (STEM_sweep.cc).
void EmitSweep(const std::vector<const Op*>& ops, const std::string& ns, const std::string& stem,
               std::ostringstream& c) {
  c << kGenerated << "// The operation sweep's table: test-only, never linked into the program.\n"
    << "#include \"" << stem << ".h\"\n#include \"platform/http/io.h\"\n#include \"platform/openapi/model.h\"\n"
    << "#include \"tests/ostapi/sweep/op_case.h\"\n\n"
    << "#include \"ostapi/models/models.h\"\n\n"
    << "namespace " << ns << " {\n\nnamespace sweep = ::nerith::testing::sweep;\n\nnamespace {\n\n";
  for (const Op* op : ops) EmitSweepCall(*op, c);
  c << "}  // namespace\n\n"
    << "// The operations of " << stem << ".yaml, in name order.\n"
    << "void AddSweepCases_" << stem << "(std::vector<sweep::OpCase>& out) {\n  out.insert(out.end(), {\n";
  for (const Op* opp : ops) {
    const Op& op = *opp;
    std::string path = op.path, query;
    for (const Param& p : op.params) {
      if (p.in == "path") {
        std::string key = "{" + p.wire + "}";
        for (size_t pos = path.find(key); pos != std::string::npos; pos = path.find(key)) {
          path.replace(pos, key.size(), SweepPathEscaped(p));
        }
      }
    }
    std::vector<const Param*> q;
    for (const Param& p : op.params) {
      if (p.in == "query") q.push_back(&p);
    }
    std::sort(q.begin(), q.end(), [](const Param* a, const Param* b) { return a->wire < b->wire; });
    for (const Param* p : q) query += (query.empty() ? "" : "&") + QueryEscape(p->wire) + "=" + SweepQueryValue(*p);
    std::string header_name, header_value;
    for (const Param& p : op.params) {
      if (p.in == "header") {
        header_name = p.wire;
        header_value = "h-" + p.wire;
      }
    }
    const std::string& t = op.payload;
    std::string kind = t.empty()                                         ? "kNone"
                       : t == "writer"                                   ? "kBytes"
                       : t == "string"                                   ? "kText"
                       : (t.starts_with("[]") || t.starts_with("list:")) ? "kRecordList"
                                                                         : "kRecord";
    std::string model = (kind == "kRecord" || kind == "kRecordList") ? "&models::" + ModelOfType(t) + "::Descriptor()"
                                                                     : "nullptr";
    c << "      {" << Quote(op.id) << ", " << Quote(op.method) << ", " << Quote(path) << ", " << Quote(query) << ", "
      << Quote(header_name) << ", " << Quote(header_value) << ", " << Quote(SweepContentType(op)) << ", " << op.status
      << ", " << Quote(op.produces.empty() ? "application/json" : op.produces[0]) << ", {";
    for (size_t i = 0; i < op.headers.size(); ++i) c << (i ? ", " : "") << Quote(op.headers[i]);
    c << "}, sweep::Payload::" << kind << ", " << model << ", &Sweep" << op.name << "},\n";
  }
  c << "  });\n}\n\n}  // namespace " << ns << "\n";
}

// The sweep table of the package (sweep.cc): the cases of every file.
void EmitSweepTable(const std::vector<std::string>& stems, const std::string& ns, std::ostringstream& c) {
  c << kGenerated << "// The operation sweep's table: test-only, never linked into the program.\n"
    << "#include <vector>\n\n#include \"tests/ostapi/sweep/op_case.h\"\n\n"
    << "namespace " << ns << " {\n\nnamespace sweep = ::nerith::testing::sweep;\n\n";
  for (const auto& st : stems) c << "void AddSweepCases_" << st << "(std::vector<sweep::OpCase>& out);\n";
  c << "\n// Every operation of this package, by file and name.\n"
    << "const std::vector<sweep::OpCase>& OperationCatalog() {\n  static const std::vector<sweep::OpCase> kAll = [] {\n"
    << "    std::vector<sweep::OpCase> all;\n";
  for (const auto& st : stems) c << "    AddSweepCases_" << st << "(all);\n";
  c << "    return all;\n  }();\n  return kAll;\n}\n\n}  // namespace " << ns << "\n";
}

}  // namespace apigen_ops

int RunOperations(int argc, char** argv) {
  using namespace apigen_ops;
  std::string out, ns, name, models_dir, models_include = "ostapi/models", bodies_dir, bodies_include;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--operations") continue;
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--namespace" && i + 1 < argc) {
      ns = argv[++i];
    } else if (a == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (a == "--models" && i + 1 < argc) {
      models_dir = argv[++i];
    } else if (a == "--models-include" && i + 1 < argc) {
      models_include = argv[++i];
    } else if (a == "--bodies" && i + 2 < argc) {
      bodies_dir = argv[++i];
      bodies_include = argv[++i];
    } else {
      files.push_back(a);
    }
  }
  if (out.empty() || ns.empty() || name.empty() || files.empty()) {
    Die("usage: apigen --operations --out DIR --namespace NS --name NAME [--models DIR] ops.yaml...");
  }
  std::vector<Op> ops;
  ModelFiles model_files, body_files;
  try {
    ops = Load(files);
    model_files = LoadModelFiles(models_dir);
    body_files = LoadModelFiles(bodies_dir);
  } catch (const YAML::Exception& e) {
    Die(e.what());
  }
  // The operations of each description file, in name order.
  std::map<std::string, std::vector<const Op*>> by_stem;
  for (const auto& f : files) {
    std::string stem = fs::path(f).stem().string();
    if (stem == name || stem == name + "_impl" || stem == "operations" || stem == "sweep" || stem.ends_with("_sweep")) Die(f + ": the file name " + stem + " is taken by the client");
    if (by_stem.count(stem)) Die(f + ": two description files named " + stem);
    by_stem[stem];
  }
  for (const Op& op : ops) by_stem[fs::path(op.file).stem().string()].push_back(&op);
  fs::create_directories(out);
  std::ostringstream h, impl, c, all;
  EmitClientHeader(ops, ns, h);
  EmitClientImpl(ops, ns, name, impl);
  WriteIfChanged(fs::path(out) / (name + "_impl.h"), impl.str());
  EmitClientSource(ns, name, c);
  WriteIfChanged(fs::path(out) / (name + ".h"), h.str());
  WriteIfChanged(fs::path(out) / (name + ".cc"), c.str());
  all << kGenerated << "// Every operation record of this package.\n#pragma once\n\n";
  std::vector<std::string> stems;
  for (const auto& [stem, file_ops] : by_stem) {
    std::ostringstream fh, fc;
    EmitFileHeader(file_ops, ns, name, ModelHeaders(file_ops, model_files, models_include, body_files, bodies_include), fh);
    EmitFileSource(file_ops, ns, stem, name, fc);
    WriteIfChanged(fs::path(out) / (stem + ".h"), fh.str());
    WriteIfChanged(fs::path(out) / (stem + ".cc"), fc.str());
    all << "#include \"" << stem << ".h\"\n";
    std::ostringstream sw;
    EmitSweep(file_ops, ns, stem, sw);
    WriteIfChanged(fs::path(out) / (stem + "_sweep.cc"), sw.str());
    stems.push_back(stem);
  }
  WriteIfChanged(fs::path(out) / "operations.h", all.str());
  std::ostringstream sw;
  EmitSweepTable(stems, ns, sw);
  WriteIfChanged(fs::path(out) / "sweep.cc", sw.str());
  return 0;
}
