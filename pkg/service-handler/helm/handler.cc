#include "pkg/service-handler/helm/handler.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/oci/credentials.h"
#include "platform/oci/manifest.h"
#include "platform/oci/reference.h"
#include "platform/oci/registry.h"
#include "platform/oci/transport.h"
#include "platform/encoding/base64.h"
#include "platform/logging/mask.h"
#include "platform/osfile/atomic.h"

namespace nerith::helm {

std::unique_ptr<HelmHandler> NewHelmHandler() { return std::make_unique<client::HelmHandler>(); }

namespace {
// Holds the only owning pointer. Nothing here locks it, so install the handler before other
// threads ask for it.
std::unique_ptr<HelmHandler>& ChartHandlerSlot() {
  static std::unique_ptr<HelmHandler> slot;
  return slot;
}
}  // namespace

HelmHandler* ChartHandler() { return ChartHandlerSlot().get(); }
// Replacing the handler destroys the previous one, so a pointer obtained earlier from ChartHandler
// must no longer be used.
void SetChartHandler(std::unique_ptr<HelmHandler> handler) { ChartHandlerSlot() = std::move(handler); }

namespace client {
namespace {

// Either media type marks the layer that holds the chart archive.
constexpr std::string_view kChartLayer = "application/vnd.cncf.helm.chart.content.v1.tar+gzip";
constexpr std::string_view kLegacyChartLayer = "application/tar+gzip";

// An unset variable and an empty one look the same to callers, so both lead to the defaults.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The first non-empty variable wins. HELM_CONFIG_HOME is taken as it stands, while
// XDG_CONFIG_HOME=/cfg gives "/cfg/helm".
std::string ConfigHome() {
  if (std::string h = Env("HELM_CONFIG_HOME"); !h.empty()) return h;
  if (std::string x = Env("XDG_CONFIG_HOME"); !x.empty()) return x + "/helm";
  return Env("HOME") + "/.config/helm";
}

// The chart library's action configuration: the storage driver is checked
// before anything reaches the network.
Error ActionConfig(const EnvSettings&) {
  // The match is exact and case-sensitive: "secret" passes, "Secret" is refused, and an unset
  // driver matches the empty entry.
  std::string driver = Env("HELM_DRIVER");
  static const char* known[] = {"", "secret", "secrets", "configmap", "configmaps", "memory", "sql"};
  for (const char* k : known) {
    if (driver == k) return {};
  }
  return Error::Format("unknown driver \"{}\"", driver);
}

// "oci://reg:5000/charts" -> "reg:5000", "bob:pw@reg:5000/charts" ->
// "reg:5000".
std::string RegistryHost(std::string_view host) {
  for (std::string_view scheme : {"oci://", "https://", "http://"}) {
    if (host.starts_with(scheme)) {
      host.remove_prefix(scheme.size());
      // The path is cut off first, so an "@" in it cannot be mistaken for the end of the user
      // information. The search for "@" then runs from the right, because a password may contain
      // one itself.
      host = host.substr(0, host.find('/'));
      // A URL's user information is no part of its host.
      if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
      return std::string(host);
    }
  }
  // Without a scheme, user information ("bob:pw@reg:5000") is no part of it
  // either.
  host = host.substr(0, host.find('/'));
  host.remove_prefix(logging::HostUserInfoLength(host));
  return std::string(host);
}

// The last element of a path, refusing names that are no file name.
Result<std::string> SafeBaseName(std::string_view name) {
  // Callers append the result to the destination directory, so dropping everything up to the last
  // slash and refusing ".." keeps the file inside it. A name that ends in a slash has an empty
  // last element and is refused too.
  auto slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail(Error::Format("unusable chart file name \"{}\"", name));
  return std::string(name);
}


// "scheme://host[:port]" of a URL.
std::string Origin(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", p + 3);
  return std::string(url.substr(0, end));
}

std::string ResolveURL(const std::string& repo, const std::string& ref) {
  if (ref.find("://") != std::string::npos) return ref;
  if (ref.starts_with("/")) return Origin(repo) + ref;
  std::string base = repo;
  if (!base.ends_with("/")) base += "/";
  return base + ref;
}

// Numeric parts of a version for ordering ("v1.10.2-rc" -> 1,10,2).
std::vector<long> VersionKey(std::string_view v) {
  // Callers compare the keys as vectors, element by element, so 1.10.0 ranks above 1.9.0 where
  // text order would not. Parsing stops at the first character that is neither digit nor dot, so
  // "latest" gives an empty key.
  if (v.starts_with("v")) v.remove_prefix(1);
  std::vector<long> key;
  long cur = 0;
  bool in = false;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + (c - '0');
      in = true;
    } else if (c == '.') {
      key.push_back(cur);
      cur = 0;
      in = false;
    } else {
      break;
    }
  }
  // A number is stored when its dot arrives; the last one has no dot after it and is stored here.
  if (in) key.push_back(cur);
  return key;
}


// Fetches a URL and treats any status but 200 as an error that carries the status as its code. The
// body limit is the caller's, and repo_origin decides whether the credentials are attached.
Result<oci::http::Response> HttpGet(const std::string& url, const PullOpts& opts, const std::string& repo_origin,
                                    size_t max_body) {
  oci::http::Request req;
  req.url = url;
  req.insecure_tls = opts.Insecure;
  req.max_body = max_body;
  req.headers.emplace_back("User-Agent", "nerith-edge-chart/1.0");
  // Credentials go only to the repository's own origin.
  if ((!opts.Username.empty() || !opts.Password.empty()) && Origin(url) == repo_origin) {
    req.headers.emplace_back("Authorization", "Basic " + encoding::Base64Encode(opts.Username + ":" + opts.Password));
  }
  Result<oci::http::Response> resp;
  // A dropped connection or a status of 429, 502, 503 or 504 is tried again, three attempts in all
  // and without a pause. Any other outcome ends the loop at once, and after the third attempt the
  // last outcome stands.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    resp = oci::http::Do(req);
    bool retry = (!resp && resp.error().Is(oci::http::kDropped)) ||
                 (resp && (resp->status == 429 || resp->status == 502 || resp->status == 503 || resp->status == 504));
    if (!retry) break;
  }
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) {
    return Fail(Error::New(fmt::format("failed to fetch {} : {}", url, resp->status), "", resp->status));
  }
  return resp;
}

// Finds the chart in the repository's index and saves the archive under the last element of its
// URL path. The output text stays empty on success.
Output PullHTTP(const std::string& chart, const PullOpts& opts) {
  if (opts.RepoURL.empty()) {
    return {"", Error::Format("chart \"{}\": no repository URL given", chart)};
  }
  // Trailing slashes go so that adding "/index.yaml" gives a single slash.
  std::string repo = opts.RepoURL;
  while (repo.ends_with("/")) repo.pop_back();
  std::string origin = Origin(repo);
  if (!(repo.starts_with("https://") || repo.starts_with("http://"))) {
    // A password given before the host is masked.
    return {"", Error::Format("chart repository \"{}\": not an http or https URL",
                              logging::MaskAuthorityPassword(opts.RepoURL))};
  }
  // The index may take up to 256 MiB, the archive further down up to 1 GiB.
  auto index = HttpGet(repo + "/index.yaml", opts, origin, 256u << 20);
  if (!index) {
    return {"", Error::Wrap(fmt::format("looks like \"{}\" is not a valid chart repository or cannot be reached",
                                        opts.RepoURL),
                            index.error())};
  }
  std::string url;
  std::string found_version;
  try {
    YAML::Node doc = YAML::Load(index->body);
    YAML::Node entries = doc["entries"];
    if (!entries || !entries.IsMap() || !entries[chart] || !entries[chart].IsSequence() || entries[chart].size() == 0) {
      return {"", Error::Format("chart \"{}\" not found in {} index", chart, opts.RepoURL)};
    }
    YAML::Node list = entries[chart];
    long pick = -1;
    // Without a requested version the highest key wins, and on a tie the earlier entry stays:
    // 1.9.0 followed by 1.10.0 picks 1.10.0. With one, the first entry that equals it wins, give
    // or take a leading "v", so "1.2.0" also finds "v1.2.0". Version ranges are not interpreted.
    for (size_t i = 0; i < list.size(); ++i) {
      YAML::Node e = list[i];
      std::string v = e["version"] ? e["version"].as<std::string>() : "";
      if (opts.Version.empty()) {
        if (pick < 0 || VersionKey(v) > VersionKey(found_version)) {
          pick = static_cast<long>(i);
          found_version = v;
        }
      } else if (v == opts.Version || v == "v" + opts.Version || "v" + v == opts.Version) {
        pick = static_cast<long>(i);
        found_version = v;
        break;
      }
    }
    if (pick < 0) {
      return {"", Error::Format("chart \"{}\" version \"{}\" not found in {} repository", chart, opts.Version,
                                opts.RepoURL)};
    }
    YAML::Node urls = list[static_cast<size_t>(pick)]["urls"];
    if (!urls || !urls.IsSequence() || urls.size() == 0) {
      return {"", Error::Format("chart \"{}\" has no downloadable URLs", chart)};
    }
    // Only the first listed URL is used; the others are not tried when it fails.
    url = ResolveURL(repo, urls[0].as<std::string>());
  } catch (const YAML::Exception& e) {
    return {"", Error::Format("{}/index.yaml: {}", repo, e.what())};
  }
  std::string path_part = url.substr(0, url.find_first_of("?#"));
  auto name = SafeBaseName(path_part);
  if (!name) return {"", name.error()};
  auto data = HttpGet(url, opts, origin, 1u << 30);
  if (!data) return {"", data.error()};
  std::string dest = (opts.DestDir.empty() ? std::string(".") : opts.DestDir) + "/" + *name;
  if (Error err = osfile::WriteFileAtomic(dest, data->body, 0644)) return {"", err};
  return {"", {}};
}

Output PullOCI(const std::string& chart, const PullOpts& opts, const EnvSettings& settings) {
  std::string text = chart.substr(6);  // past "oci://"
  if (!opts.Version.empty()) {
    // A requested version replaces a tag in the reference. Only a colon after the last slash
    // starts a tag; an earlier one belongs to the port. "reg:5000/charts/app:1.0" with version
    // "1.2.0+b1" becomes "reg:5000/charts/app:1.2.0_b1".
    auto slash = text.rfind('/');
    auto colon = text.rfind(':');
    if (colon != std::string::npos && (slash == std::string::npos || colon > slash)) text = text.substr(0, colon);
    std::string tag = opts.Version;
    std::replace(tag.begin(), tag.end(), '+', '_');  // tags cannot carry "+"
    text += ":" + tag;
  }
  bool tag_given = false;
  {
    auto slash = text.rfind('/');
    auto colon = text.rfind(':');
    tag_given = colon != std::string::npos && (slash == std::string::npos || colon > slash);
  }
  auto ref = oci::ParseReference(text);
  if (!ref) {
    // A repository URL with user information makes no reference: the error
    // shows the text with its password masked.
    const std::string shown = logging::MaskAuthorityPassword(text);
    std::string msg = ref.error().Message();
    if (auto at = msg.find(text); shown != text && at != std::string::npos) {
      return {"", Error::New(msg.replace(at, text.size(), shown), std::string(ref.error().Kind()))};
    }
    return {"", ref.error()};
  }
  oci::ClientOptions co;
  co.insecure = opts.Insecure;
  co.credentials_file = settings.RegistryConfig;
  if (!opts.Username.empty() || !opts.Password.empty()) co.credentials = oci::AuthEntry{opts.Username, opts.Password, ""};
  oci::Registry reg(ref->registry, co);
  // With neither tag nor digest, the registry's tags are listed and the highest version is taken.
  // Tags without a leading number, such as "latest", have an empty key and are passed over.
  if (!tag_given && ref->digest.empty()) {
    auto tags = reg.ListTags(ref->repository);
    if (!tags) return {"", tags.error()};
    std::string best;
    for (const auto& t : *tags) {
      if (!VersionKey(t).empty() && (best.empty() || VersionKey(t) > VersionKey(best))) best = t;
    }
    if (best.empty()) return {"", Error::Format("no chart versions found for {}", chart)};
    ref->tag = best;
  }
  auto m = reg.GetManifest(ref->repository, ref->Identifier());
  if (!m) return {"", m.error()};
  auto parsed = oci::ParseManifest(m->bytes, m->media_type);
  if (!parsed) return {"", parsed.error()};
  if (parsed->is_index) return {"", Error::Format("{} is an image index, not a chart", ref->String())};
  // Points into parsed, which must outlive it. When several layers match, the last one is used.
  const oci::Descriptor* layer = nullptr;
  for (const auto& l : parsed->layers) {
    if (l.media_type == kChartLayer || l.media_type == kLegacyChartLayer) layer = &l;
  }
  if (!layer) return {"", Error::Format("{} holds no chart content layer", ref->String())};
  // For a repository without a slash, npos + 1 wraps to 0 and the whole name is kept.
  std::string name = ref->repository.substr(ref->repository.rfind('/') + 1);
  std::string version = ref->tag;
  // Undoes the tag spelling for the file name: the tag "1.2.0_b1" of app is saved as
  // "app-1.2.0+b1.tgz".
  std::replace(version.begin(), version.end(), '_', '+');
  auto file = SafeBaseName(name + "-" + version + ".tgz");
  if (!file) return {"", file.error()};
  std::string dest = (opts.DestDir.empty() ? std::string(".") : opts.DestDir) + "/" + *file;
  if (Error err = reg.FetchBlob(ref->repository, *layer, dest)) return {"", err};
  return {fmt::format("Pulled: {}\nDigest: {}\n", ref->String(), m->digest), {}};
}

}  // namespace

// Nothing is cached, so a change in the environment takes effect on the next call. Debug is on
// only for the four spellings compared below.
EnvSettings NewEnvSettings() {
  EnvSettings s;
  s.RegistryConfig = Env("HELM_REGISTRY_CONFIG");
  if (s.RegistryConfig.empty()) s.RegistryConfig = ConfigHome() + "/registry/config.json";
  s.Namespace = Env("HELM_NAMESPACE");
  if (s.Namespace.empty()) s.Namespace = "default";
  std::string d = Env("HELM_DEBUG");
  s.Debug = d == "1" || d == "true" || d == "TRUE" || d == "True";
  return s;
}

Output HelmHandler::Login(const std::string& host, const LoginOpts& opts) {
  EnvSettings settings = NewEnvSettings();
  if (Error err = ActionConfig(settings)) return {"", err};
  std::string h = RegistryHost(host);
  if (h.empty()) return {"", Error::Format("login: no registry host in \"{}\"", logging::MaskAuthorityPassword(host))};
  oci::ClientOptions co;
  co.insecure = opts.Insecure;
  co.credentials = oci::AuthEntry{opts.Username, opts.Password, ""};
  oci::Registry reg(h, co);
  // The registry must accept the credentials before they are stored, so a failed login leaves the
  // file as it was. They are stored under the bare host, without scheme, path or user information.
  if (Error err = reg.CheckLogin()) return {"", err};
  if (Error err = oci::StoreCredentials(settings.RegistryConfig, h, opts.Username, opts.Password)) return {"", err};
  return {"Login Succeeded\n", {}};
}

Output HelmHandler::Pull(const std::string& chart, const PullOpts& opts) {
  EnvSettings settings = NewEnvSettings();
  if (Error err = ActionConfig(settings)) return {"", err};
  if (chart.starts_with("oci://")) return PullOCI(chart, opts, settings);
  return PullHTTP(chart, opts);
}

}  // namespace client
}  // namespace nerith::helm
