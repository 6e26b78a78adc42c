#include "pkg/export/auth_helper.h"

#include <openssl/evp.h>

#include "pkg/fs/fs.h"
#include "platform/json/json.h"
#include "platform/logging/mask.h"
#include "platform/yaml/yaml.h"

namespace nerith::export_ {

namespace {

// One list of the file into the map.
Error getCredentials(AuthenticationHelper& h, const json::Value* list) {
  if (!list || list->IsNull()) return {};
  if (!list->IsArray()) return json::TypeError(*list, "RepositoryDetails", "[]Credentials");
  for (const auto& entry : list->Items()) {
    if (entry.IsNull()) continue;
    if (!entry.IsObject()) return json::TypeError(entry, "RepositoryDetails", "Credentials");
    std::string endpoint, username;
    if (const auto* v = entry.Find("endpoint"); v && !v->IsNull()) {
      if (!v->IsString()) return json::TypeError(*v, "Credentials.endpoint", "string");
      endpoint = v->Text();
    }
    if (const auto* v = entry.Find("username"); v && !v->IsNull()) {
      if (!v->IsString()) return json::TypeError(*v, "Credentials.username", "string");
      username = v->Text();
    }
    std::string password = "null";
    if (const auto* v = entry.Find("password")) {
      if (v->IsString()) {
        password = v->Text();
      } else {
        json::Writer w;
        w.WriteValue(*v);
        auto text = w.Take();
        if (!text) return text.error();
        password = *text;
      }
    }
    AuthConfig cfg;
    cfg.username = std::move(username);
    cfg.password = std::move(password);
    h[endpoint] = std::move(cfg);
  }
  return {};
}

Error getRegistryCredentials(AuthenticationHelper& h, std::string_view kind, const json::Value& doc) {
  auto list = [&](const char* key) { return doc.Find(key); };
  if (kind == "image") return getCredentials(h, list("image"));
  if (kind == "helm") return getCredentials(h, list("helm"));
  if (kind == "artifact") return getCredentials(h, list("artifacts"));
  for (const char* key : {"image", "helm", "artifacts"})
    if (auto err = getCredentials(h, list(key))) return err;
  return {};
}

Result<std::string> decodeBase64(std::string_view in) {
  std::string out(in.size() / 4 * 3 + 3, '\0');
  if (in.size() % 4 != 0) return Fail(Error::New("illegal base64 data: length is not a multiple of 4"));
  if (in.empty()) return std::string();
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return Fail(Error::New("illegal base64 data"));
  size_t pad = 0;
  if (in.ends_with("==")) pad = 2;
  else if (in.ends_with("=")) pad = 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

const json::Value* member(const json::Value& obj, std::string_view key) {
  return obj.IsObject() ? obj.Find(key) : nullptr;
}
std::string text(const json::Value* v) { return v && v->IsString() ? v->Text() : std::string(); }

}  // namespace

Error AuthenticationHelper::ReadRegistryCredentialsFile(const std::string& path, std::string_view kind) {
  if (path.empty()) return {};
  auto data = fs::FS().ReadFile(fs::Clean(path));
  if (!data) return data.error();
  auto doc = json::Parse(*data);
  if (!doc) return doc.error();
  if (doc->IsNull()) return {};
  if (!doc->IsObject()) return json::TypeError(*doc, "", "RepositoryDetails");
  return getRegistryCredentials(*this, kind, *doc);
}

Error AuthenticationHelper::readRegistries(std::string_view yamlText, const std::string& path, std::string_view kind) {
  auto converted = yaml::YAMLToJSON(yamlText);
  if (!converted) return converted.error();
  auto doc = json::Parse(*converted);
  if (!doc) return doc.error();
  if (!doc->IsNull() && !doc->IsArray()) return json::TypeError(*doc, "", "[]*V1RegistryConf");
  if (doc->IsArray()) {
    for (const auto& entry : doc->Items()) {
      const json::Value* auth = member(entry, "auth");
      if (!auth || !auth->IsObject()) return Error::Format("registry {} has no auth", text(member(entry, "endpoint")));
      auto token = decodeBase64(text(member(*auth, "token")));
      if (!token) return token.error();
      AuthConfig cfg;
      cfg.username = text(member(*auth, "username"));
      cfg.password = text(member(*auth, "password"));
      cfg.identitytoken = *token;
      (*this)[text(member(entry, "endpoint"))] = std::move(cfg);
    }
  }
  return ReadRegistryCredentialsFile(path, kind);
}

std::pair<std::string, std::string> AuthenticationHelper::Get(const std::string& endpoint) const {
  auto it = find(endpoint);
  if (it == end()) return {};
  const auto& c = it->second;
  return {c.username, c.identitytoken.empty() ? c.password : c.identitytoken};
}

std::string LoginHost(std::string_view endpoint) {
  const auto scheme = endpoint.find("://");
  if (scheme != std::string_view::npos) endpoint.remove_prefix(scheme + 3);
  if (auto slash = endpoint.find('/'); slash != std::string_view::npos) endpoint = endpoint.substr(0, slash);
  // User information, with a scheme or without one, is no part of the host.
  endpoint.remove_prefix(logging::HostUserInfoLength(endpoint));
  return std::string(endpoint);
}

}  // namespace nerith::export_
