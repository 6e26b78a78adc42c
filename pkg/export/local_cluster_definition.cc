/*
 * Applies a locally supplied cluster configuration, a JSON file named by a process-wide path, to a
 * ClusterExport. updateConfigFromCreateCluster drives the work: it decodes the file, writes name,
 * labels and identifier into the cluster document, merges the cloud configuration, then resolves
 * the texts of packs, secrets and added manifests. Cluster metadata has to be applied before the
 * cloud configuration, whose name is built from it. Each text has its system macros replaced first
 * and its profile variables resolved afterwards. resolvePacks also builds the per-profile variable
 * table that the later resolving steps share.
 */
#include "pkg/export/local_cluster_definition.h"

#include <mutex>

#include <re2/re2.h>

#include "domain/content_metadata.h"
#include "pkg/export/cloud_config_converters.h"
#include "pkg/fs/fs.h"
#include "pkg/utils/naming.h"
#include "platform/json/json.h"
#include "platform/logging/logger.h"
#include "platform/yaml/yaml.h"

namespace nerith::export_ {

namespace {

// Scheme that may precede the package image in pack values; resolvePacks cuts it off so that
// ZorvikPackageImage holds the bare image reference.
constexpr std::string_view kContainerPrefix = "container://";

// The configured file path with the mutex that guards it. Take mu for each access to path, and
// copy the string out rather than keep a reference past the lock.
struct FileState {
  std::mutex mu;
  std::string path{kCreateClusterFile};
};
// The function-local static is built on first use, and C++ makes that initialization thread-safe,
// so callers need no setup step.
FileState& fileState() {
  static FileState s;
  return s;
}

// Gives an empty string for a missing key, so callers cannot tell a missing annotation from an
// empty one.
std::string annotation(const openapi::Map<std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// A replacement text with "$1", "${1}" or "$$" references, in the form the
// rewrite of RE2 takes ("\1"); references to groups that do not exist are empty.
std::string rewriteOf(const std::string& value, int groups) {
  // Scans the value once, left to right. With groups = 2, "a$$b ${1} $9" becomes "a$b \1 ": the
  // doubled dollar is a literal one, group 1 exists, and group 9 does not and so vanishes.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // RE2 reads a backslash in a rewrite text as an escape, so a literal one has to be doubled or
    // it would be taken for a group reference or make the rewrite invalid.
    if (c == '\\') {
      out += "\\\\";
      continue;
    }
    if (c != '$') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    // The name takes as many letters, digits and underscores as follow. "$1x" therefore refers to
    // a group named "1x", which is dropped, while "${1}x" gives group 1 followed by an x.
    std::string name;
    size_t j = i + 1;
    bool braced = j < value.size() && value[j] == '{';
    if (braced) ++j;
    while (j < value.size() && (std::isalnum(static_cast<unsigned char>(value[j])) || value[j] == '_')) name += value[j++];
    // Here i stays on the dollar sign, so the characters after it are copied by the next rounds as
    // ordinary text: "${ab" without its closing brace comes out unchanged.
    if (name.empty() || (braced && (j >= value.size() || value[j] != '}'))) {
      out.push_back('$');  // not a reference
      continue;
    }
    if (braced) ++j;
    // Stops on the last character of the reference, because the loop's own increment then moves
    // past it.
    i = j - 1;
    bool digits = std::all_of(name.begin(), name.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); });
    // The length limit keeps stoi at 99 or below, so a long run of digits cannot overflow it; such
    // a reference is dropped like one to a group that does not exist. Named groups are dropped
    // too, since the pattern has none.
    if (digits && name.size() < 3) {
      int n = std::stoi(name);
      if (n <= groups) out += "\\" + std::to_string(n);
    }
  }
  return out;
}

// Logs the pack's name and values and returns the error that wraps err. With doubled set, an extra
// ": " stands between "values: " and the text; resolvePacks uses that form, the profile template
// step the other.
Error packValuesError(const std::string& name, const std::string& values, const Error& err, bool doubled) {
  logging::Errorf("error while trying to resolve pack values for pack {} \nvalues: {}", name, values);
  if (doubled) return Error::Wrap(fmt::format("error while trying to resolve pack values for pack {} \nvalues: ", name) + ": " + values, err);
  return Error::Wrap(fmt::format("error while trying to resolve pack values for pack {} \nvalues: {}", name, values), err);
}

}  // namespace

// An empty path restores the default kCreateClusterFile. The change applies to later reads; a read
// already under way has its own copy of the path.
void SetCreateClusterFilePath(std::string path) {
  std::lock_guard l(fileState().mu);
  fileState().path = path.empty() ? std::string(kCreateClusterFile) : std::move(path);
}

// Has three outcomes: an empty optional when the file does not exist, the decoded configuration,
// or an error when the file cannot be read, parsed or decoded. Callers must check the result and
// then the optional.
Result<std::optional<em::V1ClusterConfiguration>> GetV1ClusterConfigurationsFromCreateClusterJson() {
  std::string path;
  {
    // The lock covers just the copy, so file access does not hold up other threads.
    std::lock_guard l(fileState().mu);
    path = fileState().path;
  }
  auto& fsys = fs::FS();
  // Just the not-exist error counts as an absent file. Any other Stat failure goes on to ReadFile,
  // whose error is then reported, so an unreadable file is not mistaken for a missing one.
  if (auto st = fsys.Stat(path); !st && st.error().Is(fs::kNotExist)) {
    logging::Info("create-cluster.json not found");
    return std::optional<em::V1ClusterConfiguration>();
  }
  auto data = fsys.ReadFile(path);
  if (!data) return Fail(Error::WithCause(fmt::format("failed to read create-cluster.json: {}", data.error()), data.error()));
  em::V1ClusterConfiguration cfg;
  auto v = json::Parse(*data);
  Error err = v ? openapi::Decode(em::V1ClusterConfiguration::Descriptor(), &cfg, *v) : v.error();
  if (err) {
    return Fail(
        Error::WithCause(fmt::format("failed to unmarshal create-cluster.json into V1ClusterConfiguration: {}", err), err));
  }
  return std::optional<em::V1ClusterConfiguration>(std::move(cfg));
}

// Builds the table that replaceSystemMacros applies. Six keys have a fixed empty value, so their
// macros are removed from the texts instead of being left in place. Name and uid are empty without
// metadata, and the host is empty when a link on the way to the endpoint is missing.
MacroTable systemMacros(const em::V1ClusterConfiguration& cfg) {
  std::string host;
  if (cfg.Spec && cfg.Spec->CloudConfig && cfg.Spec->CloudConfig->Spec && cfg.Spec->CloudConfig->Spec->ClusterConfig &&
      cfg.Spec->CloudConfig->Spec->ClusterConfig->ControlPlaneEndpoint) {
    host = cfg.Spec->CloudConfig->Spec->ClusterConfig->ControlPlaneEndpoint->Host;
  }
  // Three-valued text: empty without a host, "false" for an IP address, "true" for a host name.
  std::string fqdn = host.empty() ? "" : (utils::IsIP(host) ? "false" : "true");
  return {
      {"cloudaccount.uid", ""},
      {"cloudaccount.name", ""},
      {"cloud.region", ""},
      {"edgehost.uid", ""},
      {"edgehost.name", ""},
      {"appdeployment.ingress.host", ""},
      {"cluster.kubevip", host},
      {"cluster.name", cfg.Metadata ? cfg.Metadata->Name : ""},
      {"cluster.uid", cfg.Metadata ? cfg.Metadata->ID : ""},
      {"cluster.kubevip.isfqdn", fqdn},
  };
}

// Applies the keys one after another to the same text: with cluster.name set to "edge-1", "{{
// .tarvo.system.cluster.name }}" becomes "edge-1". Only whitespace may stand between key and
// closing braces, so cluster.kubevip does not match inside cluster.kubevip.isfqdn. A value put in
// by one key is scanned again for the keys after it.
std::string replaceSystemMacros(const std::string& text, const MacroTable& macros) {
  std::string out = text;
  for (const auto& [key, value] : macros) {
    // The prefix and the key stand unescaped: each dot matches any character.
    RE2 re(fmt::format(R"(([{{][{{])\s*{}.{}\s*([}}][}}]))", ".tarvo.system", key));
    // A key that makes the pattern invalid is skipped, and its macro stays in the text.
    if (!re.ok()) continue;
    // The 2 is the number of groups in the pattern, the opening and the closing braces. It has to
    // change along with the pattern, since rewriteOf drops references above it.
    RE2::GlobalReplace(&out, re, rewriteOf(value, 2));
  }
  return out;
}

// A missing file is no error and leaves the export as it was. The checks on endpoint and metadata
// come after the first updates, so when one of them fails the export has already been changed in
// part.
Error updateConfigFromCreateCluster(ClusterExport& e) {
  auto got = GetV1ClusterConfigurationsFromCreateClusterJson();
  if (!got) {
    return Error::WithCause(fmt::format("failed to get V1ClusterConfiguration from create-cluster.json : {}", got.error()), got.error());
  }
  if (!*got) {
    logging::Info("create-cluster.json not found");
    return {};
  }
  const auto& cfg = **got;
  if (!cfg.Spec || !cfg.Spec->CloudConfig) return Error::New("cloudconfig in create-cluster.json is invalid");
  // Has to come before the cloud configuration update, which takes the cluster name from
  // TarvoCluster.metadata. Null metadata is passed through here and reported further down.
  updateXqcFromCreateCluster(e, cfg.Metadata ? &*cfg.Metadata : nullptr);
  updateCloudConfigFromCreateCluster(e, *cfg.Spec);
  const auto& cc = cfg.Spec->CloudConfig;
  if (!cc->Spec || !cc->Spec->ClusterConfig || !cc->Spec->ClusterConfig->ControlPlaneEndpoint) {
    return Error::New("cloudConfigSpec in create-cluster.json is invalid");
  }
  if (!cfg.Metadata) return Error::New("metadata in create-cluster.json is invalid");
  return resolvePackVariables(e, cfg.Spec->ProfileVariables, systemMacros(cfg));
}

// Writes the same name and labels to the platform record, if there is one, and to the cluster
// document. An empty ID does not overwrite the record's uid, but is stored in the annotation as it
// is.
void updateXqcFromCreateCluster(ClusterExport& e, const em::V1MetaData* md) {
  if (!md) return;
  std::map<std::string, std::string> labels(md->Labels.begin(), md->Labels.end());
  if (e.OstapiXqc) {
    auto& meta = e.OstapiXqc->metadata.emplace();
    if (!md->ID.empty()) meta.uid = md->ID;
    meta.name = md->Name;
    meta.labels = md->Labels;
  }
  e.TarvoCluster.metadata.name = md->Name;
  e.TarvoCluster.metadata.labels = labels;
  e.TarvoCluster.metadata.annotations["OstrelUid"] = md->ID;
}

// The platform record is changed first and EdgeNativeCloudConfig is then rebuilt from it, so the
// kind follows the record. The record is created when absent, because the conversion dereferences
// it.
void updateCloudConfigFromCreateCluster(ClusterExport& e, const em::V1ClusterConfigurationSpec& spec) {
  if (spec.CloudConfig) updateOstrelEdgeNativeCloudConfig(e, *spec.CloudConfig);
  if (!e.OstrelEdgeNativeCloudConfig) e.OstrelEdgeNativeCloudConfig.emplace();
  e.EdgeNativeCloudConfig = FromApiEdgeNativeCloudConfig(*e.OstrelEdgeNativeCloudConfig);
}

// Merges the input into the platform record. The cluster settings are replaced, while pools are
// matched by name and hosts by identifier, so that fields the input does not carry survive. Pools
// and hosts that the input does not list are dropped.
void updateOstrelEdgeNativeCloudConfig(ClusterExport& e, const em::V1EdgeNativeCloudConfig& in) {
  auto& target = e.OstrelEdgeNativeCloudConfig ? *e.OstrelEdgeNativeCloudConfig : e.OstrelEdgeNativeCloudConfig.emplace();
  auto& meta = target.metadata.emplace();
  meta.name = e.TarvoCluster.metadata.name + "-edge-native-config";
  if (in.Metadata) meta.labels = in.Metadata->Labels;
  auto& spec = target.spec.emplace();
  auto& cc = spec.clusterConfig.emplace();
  // Starting from a blank value clears settings that the input leaves out, including all of them
  // when it has no cluster configuration.
  cc = models::V1EdgeNativeClusterConfig{};
  if (in.Spec && in.Spec->ClusterConfig) {
    const auto& ic = *in.Spec->ClusterConfig;
    cc.staticIp = ic.StaticIP;
    cc.sshKeys = ic.SSHKeys;
    cc.ntpServers = ic.NtpServers;
    if (ic.ControlPlaneEndpoint) {
      std::string host = ic.ControlPlaneEndpoint->Host;
      const char* ws = " \t\n\v\f\r";
      // Trims whitespace at both ends. For a blank host the first erase empties the string, and
      // the second gets npos + 1, which is 0, and has nothing left to remove.
      host.erase(0, host.find_first_not_of(ws));
      host.erase(host.find_last_not_of(ws) + 1);
      auto& ep = cc.controlPlaneEndpoint.emplace();
      ep = models::V1EdgeNativeControlPlaneEndPoint{};
      ep.host = host;
      ep.type = ic.ControlPlaneEndpoint->Type;
      ep.ddnsSearchDomain = ic.ControlPlaneEndpoint->DdnsSearchDomain;
    }
    if (ic.OverlayNetworkConfiguration) {
      auto& ov = cc.overlayNetworkConfiguration.emplace();
      ov = models::V1EdgeNativeOverlayNetworkConfiguration{};
      ov.cidr = ic.OverlayNetworkConfiguration->Cidr;
      ov.enable = ic.OverlayNetworkConfiguration->Enable;
    }
  }
  // The current pools by name and their hosts by identifier (copies).
  std::map<std::string, models::V1EdgeNativeMachinePoolConfig> pools;
  std::map<std::string, models::V1EdgeNativeHost> hosts;
  for (const auto& p : spec.machinePoolConfig) {
    if (!p) continue;
    pools[p->name] = *p;
    // Hosts are gathered across the pools, not per pool, so a host that moves to another pool
    // still finds its earlier record. Hosts without an identifier cannot be matched and are left
    // out.
    for (const auto& h : p->hosts) {
      if (h && h->hostUid) hosts[*h->hostUid] = *h;
    }
  }
  openapi::List<openapi::Ptr<models::V1EdgeNativeMachinePoolConfig>> next;
  next.SetPresent();
  if (in.Spec) {
    for (const auto& ip : in.Spec->MachinePoolConfig) {
      if (!ip) continue;
      auto it = pools.find(ip->Name);
      // A known pool starts as a copy of its earlier record, a new one blank. Optional parts such
      // as machinePoolProperties and updateStrategy keep the copied value when the input has none.
      models::V1EdgeNativeMachinePoolConfig pool = it != pools.end() ? it->second : models::V1EdgeNativeMachinePoolConfig{};
      pool.additionalLabels = ip->AdditionalLabels;
      pool.additionalTags = ip->AdditionalTags;
      pool.isControlPlane = ip->IsControlPlane;
      pool.labels = ip->Labels;
      pool.maxSize = ip->MaxSize;
      pool.minSize = ip->MinSize;
      pool.name = ip->Name;
      pool.nodeRepaveInterval = ip->NodeRepaveInterval;
      pool.osType = ip->OsType;
      pool.size = ip->Size;
      pool.useControlPlaneAsWorker = ip->UseControlPlaneAsWorker;
      if (ip->MachinePoolProperties) {
        models::V1MachinePoolProperties mp;
        mp.archType = ip->MachinePoolProperties->ArchType;
        pool.machinePoolProperties = openapi::Ptr<models::V1MachinePoolProperties>::Of(std::move(mp));
      }
      if (ip->UpdateStrategy) {
        models::V1UpdateStrategy us;
        us.type = ip->UpdateStrategy->Type;
        pool.updateStrategy = openapi::Ptr<models::V1UpdateStrategy>::Of(std::move(us));
      }
      for (const auto& t : ip->Taints) {
        if (!t) continue;
        models::V1Taint mt;
        mt.effect = t->Effect;
        mt.key = t->Key;
        mt.timeAdded = t->TimeAdded;
        mt.value = t->Value;
        pool.taints.push_back(openapi::Ptr<models::V1Taint>::Of(std::move(mt)));
      }
      openapi::List<openapi::Ptr<models::V1EdgeNativeHost>> newHosts;
      newHosts.SetPresent();
      for (const auto& ih : ip->Hosts) {
        if (!ih) continue;
        auto hit = hosts.find(ih->HostUID);
        models::V1EdgeNativeHost h = hit != hosts.end() ? hit->second : models::V1EdgeNativeHost{};
        h.IsCandidateCaption = ih->IsCandidateCaption;
        h.caCert = ih->CaCert;
        h.hostName = ih->HostName;
        h.twoNodeCandidatePriority = ih->TwoNodeCandidatePriority;
        // An empty address or identifier in the input does not erase the one from the earlier
        // record.
        if (!ih->HostAddress.empty()) h.hostAddress = ih->HostAddress;
        if (!ih->HostUID.empty()) h.hostUid = ih->HostUID;
        if (ih->Nic) {
          models::V1Nic n;
          n.dns = ih->Nic->DNS;
          n.gateway = ih->Nic->Gateway;
          n.ip = ih->Nic->IP;
          n.isDefault = ih->Nic->IsDefault;
          n.macAddr = ih->Nic->MacAddr;
          n.nicName = ih->Nic->NicName;
          n.subnet = ih->Nic->Subnet;
          h.nic = openapi::Ptr<models::V1Nic>::Of(std::move(n));
        }
        newHosts.push_back(openapi::Ptr<models::V1EdgeNativeHost>::Of(std::move(h)));
      }
      pool.hosts = std::move(newHosts);
      next.push_back(openapi::Ptr<models::V1EdgeNativeMachinePoolConfig>::Of(std::move(pool)));
    }
  }
  spec.machinePoolConfig = std::move(next);
}

// Groups the values as profile identifier, then variable name, then value. Null entries are
// skipped, and the last of several entries with the same profile and name wins.
ProfileValues GetProfileVariablesFromCreateClusterJson(
    const openapi::List<openapi::Ptr<em::V1ProfileVariable>>& vars) {
  ProfileValues out;
  for (const auto& v : vars) {
    if (v) out[v->ProfileUID][v->Name] = v->Value;
  }
  return out;
}

// The profile's definitions decide what is listed. With definitions a (default "1") and b, and the
// values a = "2" and c = "9", the result has a with "2" and b with its default; c is ignored. A
// supplied empty value also replaces the default.
std::vector<variables::Variable> getKelvoProfileVariables(const ClusterExport& e, const std::string& profileUid,
                                                          const std::map<std::string, std::string>& values) {
  std::vector<variables::Variable> out;
  auto it = e.Variables.find(profileUid);
  if (it == e.Variables.end()) return out;
  for (const auto& d : it->second) {
    variables::Variable v{d.name, d.defaultValue, d.format, d.regex, d.required};
    if (auto vit = values.find(d.name); vit != values.end()) v.Value = vit->second;
    out.push_back(std::move(v));
  }
  return out;
}

// resolvePacks goes first because its result holds the variables the two later steps need. A
// failure stops the sequence and leaves texts resolved up to then in their new form.
Error resolvePackVariables(ClusterExport& e, const openapi::List<openapi::Ptr<em::V1ProfileVariable>>& vars,
                           const MacroTable& macros) {
  auto values = GetProfileVariablesFromCreateClusterJson(vars);
  auto resolved = resolvePacks(e, values, macros);
  if (!resolved) return Error::Wrap("failed to resolve packs", resolved.error());
  if (Error err = resolveClusterProfileTemplatePacks(e, *resolved, macros)) {
    return Error::Wrap("failed to resolve cluster profile template packs", err);
  }
  return resolvePackManifests(e, *resolved, macros);
}

// Returns variables just for profiles that have both a pack here and supplied values; the later
// steps see no others. While resolving, it picks the provider and package images out of the final
// values, and a later pack in key order overwrites the image of an earlier one.
Result<ResolverVariables> resolvePacks(ClusterExport& e, const ProfileValues& values, const MacroTable& macros) {
  // A separate pass, because the loop below skips packs whose profile has no supplied values, and
  // those need their macros replaced as well.
  for (auto& [key, p] : e.Packs) p.values = replaceSystemMacros(p.values, macros);
  ResolverVariables out;
  for (auto& [key, p] : e.Packs) {
    const std::string uid = annotation(p.annotations, "profileUid");
    auto pv = values.find(uid);
    if (pv == values.end()) continue;
    // Packs of one profile share a single variable list, built at the first of them.
    auto vit = out.find(uid);
    if (vit == out.end()) vit = out.emplace(uid, getKelvoProfileVariables(e, uid, pv->second)).first;
    auto text = variables::Resolve(p.values, vit->second);
    if (!text) return Fail(packValuesError(p.name.value_or(""), p.values, text.error(), true));
    p.values = *text;
    // The images are read after resolving, so that an image reference made up of variables is seen
    // with its values filled in.
    auto converted = yaml::YAMLToJSON(p.values);
    domain::PackValuesContent content;
    Error err = converted ? json::Unmarshal(*converted, content) : converted.error();
    if (err) {
      logging::Error("Failed to unmarshal yaml", err);
      return Fail(Error::Wrap("Failed to unmarshal yaml", err));
    }
    // An empty text or "NA" means no provider image and leaves the one found earlier.
    if (auto it = content.options.find("system.uri");
        it != content.options.end() && it->second.IsString() && !it->second.Text().empty() && it->second.Text() != "NA") {
      e.ProviderImage = it->second.Text();
      logging::Debugf("Found provider image id as '{}'", e.ProviderImage);
    }
    if (!content.zorvikPackage.empty()) {
      std::string img = content.zorvikPackage;
      if (img.starts_with(kContainerPrefix)) img.erase(0, kContainerPrefix.size());
      e.ZorvikPackageImage = img;
      logging::Debugf("Found zorvikpackage image as '{}'", e.ZorvikPackageImage);
    }
  }
  return out;
}

// The template packs exist twice, in the platform record and in the cluster document, and both
// copies are resolved alike. Unlike in resolvePacks, a pack whose profile has no variables is
// still passed to the resolver, with an empty list.
Error resolveClusterProfileTemplatePacks(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros) {
  auto varsOf = [&](const std::string& uid) -> const std::vector<variables::Variable>& {
    // Static because the lambda returns a reference, which would dangle if it named a local
    // object.
    static const std::vector<variables::Variable> none;
    auto it = vars.find(uid);
    return it == vars.end() ? none : it->second;
  };
  auto resolveOne = [&](std::string& values, const std::string& name, const std::string& uid) -> Error {
    auto text = variables::Resolve(values, varsOf(uid));
    if (!text) return packValuesError(name, values, text.error(), false);
    values = *text;
    return {};
  };
  if (e.OstapiXqc && e.OstapiXqc->spec) {
    for (auto& t : e.OstapiXqc->spec->clusterProfileTemplates) {
      if (!t) continue;
      for (auto& p : t->packs) {
        if (p) p->values = replaceSystemMacros(p->values, macros);
      }
    }
  }
  for (auto& p : e.TarvoCluster.spec.clusterProfileTemplate.packs) p.values = replaceSystemMacros(p.values, macros);
  if (e.OstapiXqc && e.OstapiXqc->spec) {
    for (auto& t : e.OstapiXqc->spec->clusterProfileTemplates) {
      if (!t) continue;
      for (auto& p : t->packs) {
        if (!p) continue;
        if (Error err = resolveOne(p->values, p->name.value_or(""), annotation(p->annotations, "profileUid"))) return err;
      }
    }
  }
  for (auto& p : e.TarvoCluster.spec.clusterProfileTemplate.packs) {
    auto it = p.annotations.find("profileUid");
    if (Error err = resolveOne(p.values, p.name, it == p.annotations.end() ? "" : it->second)) return err;
  }
  return {};
}

Error resolvePackManifests(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros) {
  if (Error err = resolvePackManifestSecrets(e, vars, macros)) {
    return Error::Wrap("failed to resolve pack manifest secrets", err);
  }
  return resolveAddManifests(e, vars, macros);
}

// A secret is not tied to a profile here, so each profile's variables are applied to it in turn,
// the output of one round being the input of the next. Without such variables just the macros are
// replaced.
Error resolvePackManifestSecrets(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros) {
  for (auto& [name, secret] : e.PackManifestSecret) {
    if (!secret.data) continue;
    for (auto& [k, v] : *secret.data) v = replaceSystemMacros(v, macros);
  }
  for (auto& [name, secret] : e.PackManifestSecret) {
    if (!secret.data) continue;
    for (const auto& [uid, list] : vars) {
      for (auto& [k, v] : *secret.data) {
        auto text = variables::Resolve(v, list);
        if (!text) {
          // The secret's data stays out of the message and the log.
          auto err = Error::WithCause(fmt::format("error while trying to resolve pack manifest secrets {}: {}", name, text.error()), text.error());
          logging::Error(err);
          return err;
        }
        v = *text;
      }
    }
  }
  return {};
}

// Works like the secrets step, on the content of each added manifest: macros in all of them first,
// then the variables of one profile after another.
Error resolveAddManifests(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros) {
  for (auto& [name, locs] : e.PackAddManifests) {
    for (auto& l : locs) l.content = replaceSystemMacros(l.content, macros);
  }
  for (auto& [name, locs] : e.PackAddManifests) {
    for (const auto& [uid, list] : vars) {
      for (auto& l : locs) {
        auto text = variables::Resolve(l.content, list);
        if (!text) {
          logging::Errorf("error while trying to resolve pack manifest secrets {} \nvalues: {}", l.name, l.content);
          return Error::WithCause(fmt::format("error while trying to resolve pack manifest secrets {} \nvalues: {}: {}", l.name,
                               l.content, text.error()), text.error());
        }
        l.content = *text;
      }
    }
  }
  return {};
}

// Copies the profile name from the packs' annotations to the variable definitions of the same
// profile. When packs of one profile differ, the last in key order wins, and a pack without the
// annotation sets an empty name.
void updateProfileNameForVariables(ClusterExport& e) {
  for (const auto& [key, p] : e.Packs) {
    auto it = e.Variables.find(annotation(p.annotations, "profileUid"));
    if (it == e.Variables.end()) continue;
    for (auto& v : it->second) v.profileName = annotation(p.annotations, "profileName");
  }
}

}  // namespace nerith::export_
