/*
 * Turns an edge host's user data into text and derives the settings that other code asks for. The
 * getters compute their answers from the stored members at each call and change nothing, so an
 * edit to the record shows in the next call. Several build on one another: the management mode
 * follows from the air-gap test, and the reverse and provider registry mappings start from
 * RegistryMapping. Absent settings come back as an empty text, an empty map or nullopt, depending
 * on the getter.
 */
#include "domain/user_data.h"

#include "platform/yaml/yaml.h"

namespace nerith::domain {

// The map is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::map<OsName, std::string>& CACertDirs() {
  static const std::map<OsName, std::string> dirs = {
      {0, "/usr/local/share/ca-certificates"},
      {1, "/usr/share/pki/trust/anchors"},
      {2, "/etc/pki/ca-trust/source/anchors"},
      {3, "/etc/pki/ca-trust/source/anchors"},
  };
  return dirs;
}

namespace {

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes gives 4 characters: 4 input bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter because char may be signed: a byte of 0x80 or above would
    // otherwise be sign-extended and spoil the higher bits.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The loop leaves 0, 1 or 2 bytes. One byte fills two characters and takes two pad signs, so "M"
  // gives "TQ=="; two bytes fill three, so "Ma" gives "TWE=".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

// ---- text forms ----

Result<std::string> CloudInit::String() const { return yaml::Encode(*this); }

Result<std::string> CloudInit::EncodedString() const {
  auto text = String();
  if (!text) return Fail(text.error());
  return Base64(*text);
}

std::string StructNonNilFieldsToString(const record::Type& type, const void* value,
                                       const std::vector<std::string_view>& omit) {
  return record::FieldsToString(type, value, omit);
}

std::string Site::String() const { return record::FieldsToString(*this); }
std::string Credentials::String() const { return record::FieldsToString(*this); }
std::string ProviderCredentials::String() const { return record::FieldsToString(*this); }
std::string Zorvik::String() const { return record::FieldsToString(*this); }

// ---- derived settings ----

domain::InstallationMode CloudInit::InstallationMode() const {
  if (Zorvik.InstallationMode.empty()) return std::string(InstallationModeConnected);
  return Zorvik.InstallationMode;
}

domain::ManagementMode CloudInit::ManagementMode() const {
  // IsAirGap compares the stored mode exactly, so an empty or unknown mode ends up as central.
  return std::string(IsAirGap() ? ManagementModeLocal : ManagementModeCentral);
}

bool CloudInit::IsAirGap() const { return Zorvik.InstallationMode == InstallationModeAirgap; }
bool CloudInit::IsLocal() const { return ManagementMode() == ManagementModeLocal; }

std::string CloudInit::GetNerithEndpoint() const { return Zorvik.Site.NerithEndpoint.value_or(""); }
domain::Site CloudInit::GetSite() const { return Zorvik.Site; }

std::optional<std::string> CloudInit::GetClusterName() const {
  if (Zorvik.Site.ClusterName.empty()) return std::nullopt;
  return Zorvik.Site.ClusterName;
}

std::optional<std::string> CloudInit::GetClusterId() const {
  if (Zorvik.Site.ClusterId.empty()) return std::nullopt;
  return Zorvik.Site.ClusterId;
}

std::string CloudInit::GetHostName() const { return Zorvik.Site.HostName; }
// Unlike the cluster getters above, this passes the optional through, so a name that is present
// but empty comes back as present.
std::optional<std::string> CloudInit::GetHostId() const { return Zorvik.Site.Name; }

std::string CloudInit::GetClusterNamespace() const {
  // Without this test an unset id would give the bare prefix "cluster-", which looks like a real
  // namespace.
  if (Zorvik.Site.ClusterId.empty()) return {};
  return "cluster-" + Zorvik.Site.ClusterId;
}

std::string CloudInit::GetRole() const { return Cluster.Role; }
domain::K8sEngine CloudInit::GetK8sEngine() const { return Zorvik.K8sEngine; }

std::string CloudInit::GetKubeConfigPath() const {
  const std::string role = GetRole();
  // These two roles share one path whatever the engine is; only a worker's path depends on it.
  if (role == "init" || role == "controlplane") return "/run/kubeconfig";
  if (role != "worker") return {};
  static const std::map<std::string, std::string, std::less<>> kWorkerPaths = {
      {std::string(K8sEngineK3s), "/var/lib/rancher/k3s/agent/kubelet.kubeconfig"},
      {std::string(K8sEngineRke2), "/var/lib/rancher/rke2/agent/kubelet.kubeconfig"},
      {std::string(K8sEngineKubeadm), "/etc/kubernetes/kubelet.conf"},
      {std::string(K8sEngineCanonical), "/etc/kubernetes/kubelet.conf"},
  };
  auto it = kWorkerPaths.find(Zorvik.K8sEngine);
  // Engine names match exactly, so an unlisted engine gives an empty path, as an unknown role
  // does.
  return it == kWorkerPaths.end() ? std::string() : it->second;
}

std::map<std::string, record::Any> CloudInit::GetSiteTags() const { return Zorvik.Site.Tags; }

bool CloudInit::IsProxyConfigured() const {
  const auto& p = Zorvik.Site.Network.ProxyConfig;
  return p.HTTPProxy.has_value() && p.HTTPSProxy.has_value();
}

bool CloudInit::IsCACertsConfigured() const { return !Zorvik.Site.CACerts.empty(); }

domain::RegistryMapping CloudInit::RegistryMapping() const {
  // The rules are copied, so the additions below do not alter the stored record. A non-empty
  // credentials domain replaces an "all" entry from the rules.
  domain::RegistryMapping m = Zorvik.ExternalRegistries.RegistryMappingRules;
  if (Zorvik.RegistryCredentials && !Zorvik.RegistryCredentials->Domain.empty())
    m["all"] = Zorvik.RegistryCredentials->Domain;
  // Images of the public default registry are named by its short host or by
  // its index host; a rule for one applies to the other too.
  domain::RegistryMapping twins;
  for (const auto& [key, value] : m) {
    if (!key.starts_with(DefaultRegistryShortHost)) continue;
    // The rest of the key is kept: "docker.io/library" becomes "index.docker.io/library".
    std::string twin = std::string(DefaultRegistryIndexHost) + key.substr(DefaultRegistryShortHost.size());
    // An explicit rule for the index host wins over the derived one. New entries wait in twins, so
    // m does not change while it is being walked.
    if (!m.contains(twin)) twins.emplace(std::move(twin), value);
  }
  m.merge(twins);
  return m;
}

domain::RegistryMapping CloudInit::ReverseRegistryMapping() const {
  domain::RegistryMapping reversed;
  for (const auto& [key, value] : RegistryMapping()) {
    // "all" is no registry name, so it cannot serve as the source of an image.
    if (key == "all") continue;
    // When several sources share a replacement, the last key in sorted order wins: "docker.io" and
    // its twin "index.docker.io" both mapped to "r" leave "r" mapped to "index.docker.io".
    reversed[value] = key;
  }
  return reversed;
}

domain::RegistryMapping CloudInit::ProviderRegistryMapping() const {
  // Provider credentials replace the whole mapping, so the external registry rules do not apply to
  // the provider image.
  if (ProviderRegistryCreds) return {{"all", ProviderRegistryCreds->Registry}};
  return RegistryMapping();
}

std::map<std::string, std::string> CloudInit::ProxyEnv() const {
  std::map<std::string, std::string> env;
  const auto& p = Zorvik.Site.Network.ProxyConfig;
  // Both spellings are set because programs differ in which one they read. A setting that is
  // present but empty still creates its variables, with empty values.
  if (p.HTTPProxy) env["http_proxy"] = env["HTTP_PROXY"] = *p.HTTPProxy;
  if (p.HTTPSProxy) env["https_proxy"] = env["HTTPS_PROXY"] = *p.HTTPSProxy;
  if (p.NoProxy) env["no_proxy"] = env["NO_PROXY"] = *p.NoProxy;
  return env;
}

std::string CloudInit::CACertBytes() const {
  std::string out;
  // The line feed keeps the end of one certificate from running into the start of the next when
  // the texts are joined.
  for (const auto& c : Zorvik.Site.CACerts) out += c + "\n";
  return out;
}

}  // namespace nerith::domain
