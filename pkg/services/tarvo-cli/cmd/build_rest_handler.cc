// The build's platform operations over the platform's REST API: API-key
// authentication, the project header and the edge-host query value on every
// request. Used until the platform handler library takes this place.

#include <fmt/format.h>

#include "domain/content_metadata.h"
#include "pkg/services/tarvo-cli/cmd/build_handler.h"
#include "pkg/utils/http_utils.h"
#include "platform/http/client.h"
#include "platform/json/json.h"
#include "platform/logging/logger.h"
#include "platform/yaml/yaml.h"

namespace nerith::cmd {

namespace {

const json::Value* get(const json::Value* v, std::string_view key) {
  return v && v->IsObject() ? v->Find(key) : nullptr;
}
std::string str(const json::Value* v) { return v && v->IsString() ? v->Text() : std::string(); }

class RestBuildHandler : public BuildHandler {
 public:
  explicit RestBuildHandler(HandlerParams p)
      : p_(std::move(p)),
        client_(utils::GetHttpTransport(std::nullopt, std::nullopt, std::nullopt, {}, p_.insecure)) {}

  Error DownloadClusterProfilePacksFromCLi(const std::string& uid, io::Writer& w) override {
    auto resp = send(fmt::format("/v1/clusterprofiles/{}/xqc/download", http::PathEscape(uid)), {});
    if (!resp) return resp.error();
    auto n = io::Copy(w, *resp->body);
    resp->body->Close();
    return n ? Error() : n.error();
  }

  Error DownloadClusterPacksFromCLi(const std::string& uid, io::Writer& w) override {
    auto resp = send(fmt::format("/v1/tarvoclusters/{}/download", http::PathEscape(uid)), {});
    if (!resp) return resp.error();
    auto n = io::Copy(w, *resp->body);
    resp->body->Close();
    return n ? Error() : n.error();
  }

  Error DownloadXqcCLI(io::Writer& w, const std::string& name, const std::string& profileUids,
                       const std::string& cloudType) override {
    json::Writer body;
    {
      json::ObjectWriter root(body);
      body.Key("metadata");
      json::ObjectWriter(body).Field("name", name);
      body.Key("spec");
      json::ObjectWriter spec(body);
      spec.Field("cloudType", cloudType.empty() ? std::string("edge-native") : cloudType);
      body.Key("profiles");
      body.BeginArray();
      size_t start = 0;
      while (true) {
        size_t comma = profileUids.find(',', start);
        std::string piece = profileUids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto b = piece.find_first_not_of(" \t\r\n\v\f");
        auto e = piece.find_last_not_of(" \t\r\n\v\f");
        piece = b == std::string::npos ? std::string() : piece.substr(b, e - b + 1);
        json::ObjectWriter(body).Field("packs", json::Value()).Field("uid", piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      body.EndArray();
    }
    auto text = body.Take();
    if (!text) return text.error();
    auto resp = send("/v1/tarvoclusters/xqc/download", {}, "POST", *text);
    if (!resp) return resp.error();
    auto n = io::Copy(w, *resp->body);
    resp->body->Close();
    return n ? Error() : n.error();
  }

  Result<ServiceVersion> GetLatestServiceVersionCLI(const std::string& service) override {
    logging::Infof("Fetching latest version for service '{}'", service);
    auto doc = getJSON(fmt::format("/v1/services/{}/version", http::PathEscape(service)), {});
    if (!doc) {
      logging::Errorf("Failed to fetch latest version for service '{}'. {}", service, doc.error());
      return Fail(doc.error());
    }
    std::string content = str(get(get(get(&*doc, "spec"), "latestVersion"), "content"));
    if (content.empty()) {
      logging::Errorf("failed to get latest version for service {} as content is empty", service);
      return ServiceVersion{};
    }
    auto converted = yaml::YAMLToJSON(content);
    if (!converted) {
      logging::Errorf("failed to unmarshal content yaml {}", converted.error());
      return Fail(converted.error());
    }
    auto v = json::Parse(*converted);
    if (!v) return Fail(v.error());
    auto scalar = [&](const char* key) {
      const json::Value* x = get(&*v, key);
      return x && (x->IsString() || x->IsNumber()) ? x->Text() : std::string();
    };
    return ServiceVersion{scalar("version"), scalar("buildId"), scalar("majorVersion")};
  }

  Result<std::vector<ServiceManifest>> GetManifestsForCLI(const std::string& service, const std::string& version,
                                                          const std::string& fileName,
                                                          const std::string& action) override {
    logging::Infof("Fetching manifest for service {} and version {} for action {}", service, version, action);
    http::Values q;
    if (!action.empty()) q["action"] = {action};
    if (!fileName.empty()) q["resourceFilename"] = {fileName};
    auto doc = getJSON(
        fmt::format("/v1/services/{}/versions/{}/manifest", http::PathEscape(service), http::PathEscape(version)), q);
    if (!doc) {
      logging::Infof("Failed to fetch manifest for service '{}' and version {} for action '{}'. {}", service, version,
                     action, doc.error());
      return Fail(doc.error());
    }
    std::vector<ServiceManifest> out;
    const json::Value* list = get(get(&*doc, "spec"), "manifests");
    if (list && list->IsArray())
      for (const auto& m : list->Items()) out.push_back({str(get(&m, "content")), str(get(&m, "name"))});
    if (out.empty()) logging::Infof("failed to get latest manifest for service {} as content is empty", service);
    return out;
  }

  Result<std::vector<ServiceImage>> GetServiceImagesCLI(const std::string& version, bool fips) override {
    http::Values q{{"cloudTypes", {"edge-native"}}, {"isFipsEnabled", {fips ? "true" : "false"}}};
    if (!version.empty()) q["version"] = {version};
    auto doc = getJSON("/v1/services/images", q);
    if (!doc) {
      logging::Error("Failed to get service images", doc.error().Message());
      return Fail(doc.error());
    }
    std::vector<ServiceImage> out;
    const json::Value* list = get(&*doc, "serviceImages");
    if (list && list->IsArray())
      for (const auto& m : list->Items())
        out.push_back({str(get(&m, "image")), str(get(&m, "buildId")), str(get(&m, "serviceName")),
                       str(get(&m, "version"))});
    return out;
  }

 private:
  Result<http::Response> send(const std::string& path, http::Values query, const std::string& method = "GET",
                              const std::string& body = std::string()) {
    query["edgeHostID"] = {""};
    std::string url = fmt::format("https://{}{}?{}", p_.host, path, http::EncodeValues(query));
    auto req = http::Request::New(method, url);
    if (!req) return Fail(req.error());
    if (method != "GET") {
      req->SetBodyBytes(body);
      req->header.Set("Content-Type", "application/json");
    }
    req->header.Set("ApiKey", p_.apiKey);
    if (!p_.projectId.empty()) req->header.Set("ProjectUid", p_.projectId);
    req->header.Set("Accept", "application/json, application/octet-stream");
    auto resp = client_.Do(std::move(*req));
    if (!resp) return Fail(Error::Format(" {}", resp.error()));
    if (resp->status_code != 200) {
      auto body = resp->body ? io::ReadAll(*resp->body) : Result<std::string>(std::string());
      std::string code, message;
      if (body) {
        if (auto v = json::Parse(*body)) {
          code = str(get(&*v, "code"));
          message = str(get(&*v, "message"));
        }
      }
      return Fail(Error::Format(" [GET {}][{}] code: {}, message: {}", path, resp->status_code, code, message)
                      .WithKind("api", resp->status_code));
    }
    return resp;
  }

  Result<json::Value> getJSON(const std::string& path, http::Values query) {
    auto resp = send(path, std::move(query));
    if (!resp) return Fail(resp.error());
    auto body = io::ReadAll(*resp->body);
    resp->body->Close();
    if (!body) return Fail(body.error());
    return json::Parse(*body);
  }

  HandlerParams p_;
  http::Client client_;
};

}  // namespace

std::shared_ptr<BuildHandler> NewRestBuildHandler(const HandlerParams& p) {
  return std::make_shared<RestBuildHandler>(p);
}

}  // namespace nerith::cmd
