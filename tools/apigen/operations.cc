// apigen --operations: turns operation descriptions into the parameter
// records, readers, response records and client of one client package.
//
//   apigen --operations --out DIR --namespace NS --name NAME ops1.yaml ...
//
// writes DIR/NAME.h and DIR/NAME.cc. A description file holds:
//   operations:
//     - name: V1ServiceVersionGet           method name (the ID with a capital
//       id: v1ServiceVersionGet             first letter and "Uid" as "UID")
//       method: GET
//       path: /v1/services/{serviceName}/version
//       produces: [application/json]        default [application/json]
//       consumes: [application/json]        default [application/json]
//       params:                             any order; written in bytewise order of `wire`
//         - {wire: serviceName, in: path}
//         - {wire: edgeHostUid, in: query, type: string}        optional unless required: true
//         - {wire: limit, in: query, type: int64, default: 50}
//         - {wire: tags, in: query, type: "[]string"}
//         - {wire: body, in: body, type: V1Model | "[]V1Model" | "list:V1Models"}
//         - {wire: ProjectUid, in: header}
//         - {wire: grant_type, in: form, default: authorization_code}
//         - {wire: importFile, in: file}
//         field: overrides the record field name
//       success: {status: 200, payload: V1Model | "[]V1Model" | "list:V1Models" | string | writer,
//                 headers: [AuditUid, Content-Disposition, ...], text_name: ...}
//       errors: [500, 401]                  declared error records (no payload)
//       context_constructor: true           adds New<Name>ParamsWithContext
//       client_constructor: true            adds New<Name>ParamsWithHTTPClient
// Operations are sorted by name in the client interface; SetTransport comes first.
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

namespace apigen_ops {

namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& msg) {
  std::cerr << "apigen --operations: " << msg << "\n";
  std::exit(1);
}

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

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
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
      std::sort(op.params.begin(), op.params.end(), [](const Param& a, const Param& b) { return a.wire < b.wire; });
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

void EmitHeader(const std::vector<Op>& ops, const std::string& ns, const std::string& name, std::ostringstream& h) {
  h << "// Generated by tools/apigen from the operation descriptions of this package. Do not edit.\n"
    << "#pragma once\n\n"
    << "#include <chrono>\n#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n"
    << "#include <vector>\n\n"
    << "#include \"ostapi/apiutil/transport/operation.h\"\n"
    << "#include \"ostapi/models/models.h\"\n\n"
    << "namespace " << ns << " {\n\n"
    << "namespace transport = ::nerith::ostapi::transport;\n"
    << "namespace models = ::nerith::models;\n"
    << "namespace openapi = ::nerith::openapi;\n"
    << "namespace http = ::nerith::http;\n"
    << "namespace io = ::nerith::io;\n\n";
  for (const Op& op : ops) {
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
    std::string R = op.name + StatusName(op.status);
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
    h << "class " << op.name << "Reader : public transport::ClientResponseReader {\n public:\n"
      << "  transport::Formats formats = nullptr;\n";
    if (IsDownload(op)) h << "  io::Writer* writer = nullptr;\n";
    h << "  Result<std::any> ReadResponse(transport::ClientResponse& response, transport::Consumer& consumer) "
         "override;\n};\n\n";
  }
  h << "// The operations of this package.\nclass ClientService {\n public:\n  virtual ~ClientService() = default;\n"
    << "  virtual void SetTransport(std::shared_ptr<transport::ClientTransport> transport) = 0;\n";
  for (const Op& op : ops) h << "  virtual " << ClientSignature(op, "") << " = 0;\n";
  h << "};\n\n";
  h << "class Client : public ClientService {\n public:\n"
    << "  Client(std::shared_ptr<transport::ClientTransport> transport, transport::Formats formats)\n"
    << "      : transport_(std::move(transport)), formats_(formats) {}\n"
    << "  void SetTransport(std::shared_ptr<transport::ClientTransport> transport) override {\n"
    << "    transport_ = std::move(transport);\n  }\n";
  for (const Op& op : ops) h << "  " << ClientSignature(op, "") << " override;\n";
  h << "\n private:\n  std::shared_ptr<transport::ClientTransport> transport_;\n  transport::Formats formats_;\n};\n\n"
    << "// A client over the transport; neither argument is checked.\n"
    << "std::shared_ptr<ClientService> New(std::shared_ptr<transport::ClientTransport> transport,\n"
    << "                                   transport::Formats formats);\n\n"
    << "}  // namespace " << ns << "\n";
  (void)name;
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
    if (IsList(p)) {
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

void EmitSource(const std::vector<Op>& ops, const std::string& ns, const std::string& name, std::ostringstream& c) {
  c << "// Generated by tools/apigen from the operation descriptions of this package. Do not edit.\n"
    << "#include \"" << name << ".h\"\n\n"
    << "#include \"platform/logging/logger.h\"\n\n"
    << "namespace " << ns << " {\n\n";
  for (const Op& op : ops) {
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
    c << "std::string " << R << "::Error() const {\n  return std::string(" << Quote(prefix) << ") + std::to_string("
      << op.status << ") + " << Quote("] " + op.text_name + " ");
    if (!op.payload.empty()) c << " + \" \" + transport::PayloadText(Payload)";
    c << ";\n}\n\n";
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
        << "std::string " << E << "::Error() const {\n  return std::string(" << Quote(prefix) << ") + std::to_string("
        << e << ") + " << Quote("] " + Lower1(op.id) + StatusName(e) + " ") << ";\n}\n\n";
    }
    // Reader.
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
  // Client methods.
  for (const Op& op : ops) {
    std::string R = op.name + StatusName(op.status);
    c << ClientSignature(op, "Client::") << " {\n"
      << "  if (!params) params = New" << op.name << "Params();\n"
      << "  " << op.name << "Reader reader;\n  reader.formats = formats_;\n";
    if (IsDownload(op)) c << "  reader.writer = &writer;\n";
    c << "  transport::ClientOperation op;\n"
      << "  op.id = " << Quote(op.id) << ";\n"
      << "  op.method = " << Quote(op.method) << ";\n"
      << "  op.path_pattern = " << Quote(op.path) << ";\n"
      << "  op.produces_media_types = {";
    for (size_t i = 0; i < op.produces.size(); ++i) c << (i ? ", " : "") << Quote(op.produces[i]);
    c << "};\n  op.consumes_media_types = {";
    for (size_t i = 0; i < op.consumes.size(); ++i) c << (i ? ", " : "") << Quote(op.consumes[i]);
    c << "};\n"
      << "  op.schemes = {\"http\", \"https\"};\n"
      << "  op.params = params.get();\n"
      << "  op.reader = &reader;\n"
      << "  op.context = params->Context;\n"
      << "  op.client = params->HTTPClient;\n"
      << "  auto result = transport_->Submit(op);\n"
      << "  if (!result) return Fail(result.error());\n"
      << "  if (auto* ok = std::any_cast<std::shared_ptr<" << R << ">>(&*result)) return *ok;\n"
      << "  transport::UnexpectedSuccess(" << Quote(op.id) << ", *result);\n}\n\n";
  }
  c << "std::shared_ptr<ClientService> New(std::shared_ptr<transport::ClientTransport> transport,\n"
    << "                                   transport::Formats formats) {\n"
    << "  return std::make_shared<Client>(std::move(transport), formats);\n}\n\n"
    << "}  // namespace " << ns << "\n";
}

void WriteIfChanged(const fs::path& p, const std::string& text) {
  std::ifstream in(p, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return;
  }
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) Die("cannot write " + p.string());
}

}  // namespace apigen_ops

int RunOperations(int argc, char** argv) {
  using namespace apigen_ops;
  std::string out, ns, name;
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
    } else {
      files.push_back(a);
    }
  }
  if (out.empty() || ns.empty() || name.empty() || files.empty()) {
    Die("usage: apigen --operations --out DIR --namespace NS --name NAME ops.yaml...");
  }
  std::vector<Op> ops;
  try {
    ops = Load(files);
  } catch (const YAML::Exception& e) {
    Die(e.what());
  }
  fs::create_directories(out);
  std::ostringstream h, c;
  EmitHeader(ops, ns, name, h);
  EmitSource(ops, ns, name, c);
  WriteIfChanged(fs::path(out) / (name + ".h"), h.str());
  WriteIfChanged(fs::path(out) / (name + ".cc"), c.str());
  return 0;
}
