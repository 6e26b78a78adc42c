// The user data of an edge host: a YAML cloud-config document whose first
// line is "#cloud-config", held by CloudInit.
//
// Every record here has one field table (user_data_fields.cc) that gives each
// member its YAML and JSON key, whether it is written also when empty, and the
// annotations of the published JSON schema. The YAML reader and writer, the
// schema and the field-list text forms are all driven by those tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "domain/content_metadata.h"
#include "platform/record/record.h"

namespace nerith::credential {
struct Registry;
struct Registries;
}  // namespace nerith::credential
namespace nerith::api {
struct RegistryOpts;
struct Context;
}  // namespace nerith::api

namespace nerith::domain {

// ---- text enumerations ----

using InstallationMode = std::string;
inline constexpr std::string_view InstallationModeAirgap = "airgap";
inline constexpr std::string_view InstallationModeConnected = "connected";

using ManagementMode = std::string;
inline constexpr std::string_view ManagementModeLocal = "local";
inline constexpr std::string_view ManagementModeCentral = "central";

using K8sEngine = std::string;
inline constexpr std::string_view K8sEngineK3s = "k3s";
inline constexpr std::string_view K8sEngineRke2 = "rke2";
inline constexpr std::string_view K8sEngineKubeadm = "kubeadm";
inline constexpr std::string_view K8sEngineCanonical = "canonical";

// A source registry mapped to its replacement; "all" names the replacement
// for every image that no other entry matches.
using RegistryMapping = std::map<std::string, std::string>;

// Operating-system kinds and the directories where extra CA certificates go.
using OsName = int;
const std::map<OsName, std::string>& CACertDirs();

// ---- records of published formats ----

// The Kubernetes label selector requirement.
struct LabelSelectorRequirement {
  std::string Key;
  std::string Operator;
  std::vector<std::string> Values;
  bool operator==(const LabelSelectorRequirement&) const = default;
};
const record::Type& Describe(const LabelSelectorRequirement*);

// The edge OS distribution's cluster-plugin record, under `cluster`.
struct ClusterPluginConfig {
  std::string ClusterToken;
  std::string ControlPlaneHost;
  std::string Role;  // "init", "controlplane", "worker"
  std::string Config;
  std::map<std::string, std::string> ProviderConfig;
  std::map<std::string, std::string> Env;
  std::vector<std::string> CACerts;
  bool ImportLocalImages = false;
  std::string LocalImagesPath;
  std::string ClusterConfigPath;
  bool operator==(const ClusterPluginConfig&) const = default;
};
const record::Type& Describe(const ClusterPluginConfig*);

// Stage records of the cloud-config stage format (the parts this tool keeps).
struct StageFile {
  std::string Path;
  int64_t Permissions = 0;
  int64_t Owner = 0;
  int64_t Group = 0;
  std::string Content;
  std::string Encoding;
  std::string OwnerString;
  bool operator==(const StageFile&) const = default;
};
const record::Type& Describe(const StageFile*);

struct StageDirectory {
  std::string Path;
  int64_t Permissions = 0;
  int64_t Owner = 0;
  int64_t Group = 0;
  bool operator==(const StageDirectory&) const = default;
};
const record::Type& Describe(const StageDirectory*);

struct Stage {
  std::string Name;
  std::string If;
  std::vector<std::string> Commands;
  std::vector<StageFile> Files;
  std::vector<StageDirectory> Directories;
  std::string Hostname;
  std::map<std::string, std::string> Environment;
  std::string EnvironmentFile;
  std::vector<std::string> Modules;
  std::map<std::string, std::vector<std::string>> SSHKeys;
  bool operator==(const Stage&) const = default;
};
const record::Type& Describe(const Stage*);

// ---- installation block ----

struct Bundle {
  std::string Repository;
  std::string Rootfs;
  std::string DB;
  bool LocalFile = false;
  std::vector<std::string> Targets;
  bool operator==(const Bundle&) const = default;
};
const record::Type& Describe(const Bundle*);
using Bundles = std::vector<Bundle>;

struct ElementalPartition {
  std::string Name;  // never serialised
  std::string FilesystemLabel;
  uint64_t Size = 0;
  std::string FS;
  std::vector<std::string> Flags;
  std::string MountPoint;  // never serialised
  std::string Path;        // never serialised
  std::string Disk;        // never serialised
  bool operator==(const ElementalPartition&) const = default;
};
const record::Type& Describe(const ElementalPartition*);
using PartitionList = std::vector<std::optional<ElementalPartition>>;

struct ElementalPartitions {
  std::optional<ElementalPartition> BIOS;  // never serialised
  std::optional<ElementalPartition> EFI;   // never serialised
  std::optional<ElementalPartition> OEM;
  std::optional<ElementalPartition> Recovery;
  std::optional<ElementalPartition> State;
  std::optional<ElementalPartition> Persistent;
  bool operator==(const ElementalPartitions&) const = default;
};
const record::Type& Describe(const ElementalPartitions*);

// Where an image comes from. Its members are runtime state without keys: a
// document's mapping under `uri` makes a present, empty source.
struct ImageSource {
  std::string source_;
  std::string srcType_;
  bool operator==(const ImageSource&) const = default;
};
const record::Type& Describe(const ImageSource*);

struct Image {
  std::string File;  // never serialised
  std::string Label;
  uint64_t Size = 0;
  std::string FS;
  std::optional<ImageSource> Source;
  std::string MountPoint;  // never serialised
  std::string LoopDevice;  // never serialised
  bool operator==(const Image&) const = default;
};
const record::Type& Describe(const Image*);

struct Install {
  bool Auto = false;
  bool Reboot = false;
  bool NoFormat = false;
  std::string Device;
  bool Poweroff = false;
  std::map<std::string, std::string> GrubOptions;
  domain::Bundles Bundles;
  std::vector<std::string> Encrypt;
  bool SkipEncryptCopyPlugins = false;
  std::vector<std::string> Env;
  std::string Source;
  std::vector<std::string> EphemeralMounts;
  std::vector<std::string> BindMounts;
  ElementalPartitions Partitions;
  domain::Image Active;
  domain::Image Recovery;
  domain::Image Passive;
  std::string GrubDefEntry;
  domain::PartitionList ExtraPartitions;
  std::vector<std::string> ExtraDirsRootfs;
  bool Force = false;
  bool operator==(const Install&) const = default;
};
const record::Type& Describe(const Install*);

// ---- site block ----

struct ProxyConfig {
  std::optional<std::string> HTTPProxy;
  std::optional<std::string> HTTPSProxy;
  std::optional<std::string> NoProxy;
  bool operator==(const ProxyConfig&) const = default;
};
const record::Type& Describe(const ProxyConfig*);

struct User {
  std::string Username;
  std::string PasswordHash;
  std::vector<std::string> SSHAuthorizedKeys;
  std::string GECOS;
  std::string Homedir;
  bool NoCreateHome = false;
  std::string PrimaryGroup;
  std::vector<std::string> Groups;
  bool NoUserGroup = false;
  bool System = false;
  bool NoLogInit = false;
  std::string Shell;
  bool LockPasswd = false;
  std::string UID;
  bool operator==(const User&) const = default;
};
const record::Type& Describe(const User*);

struct NetworkInterface {
  std::optional<std::string> IPAddress;
  std::optional<std::string> Mask;
  std::optional<std::string> Type;
  std::optional<std::string> Gateway;
  std::optional<std::string> Nameserver;
  int64_t MTU = 0;
  bool operator==(const NetworkInterface&) const = default;
};
const record::Type& Describe(const NetworkInterface*);

struct VXLANInterface {
  std::optional<std::string> VXLANName;
  std::optional<std::string> VXLANID;
  std::optional<std::string> TTL;
  std::optional<std::string> DestPort;
  std::optional<std::string> DeviceName;
  std::optional<std::string> PeerIP;
  std::optional<std::string> BridgeName;
  bool operator==(const VXLANInterface&) const = default;
};
const record::Type& Describe(const VXLANInterface*);

struct BridgeInterface {
  std::optional<std::string> BridgeName;
  std::optional<std::string> IPAddress;
  bool operator==(const BridgeInterface&) const = default;
};
const record::Type& Describe(const BridgeInterface*);

struct SiteNetwork {
  domain::ProxyConfig ProxyConfig;  // embedded: its keys stand directly in the network record
  std::map<std::string, NetworkInterface> Interfaces;
  std::optional<std::string> Nameserver;
  std::vector<std::string> DnsSearch;
  std::map<std::string, VXLANInterface> VXLANInterfaces;
  domain::BridgeInterface BridgeInterface;
  std::optional<std::string> NodeInterfaceIP;
  std::optional<std::string> NodeInterfaceName;
  bool operator==(const SiteNetwork&) const = default;
};
const record::Type& Describe(const SiteNetwork*);

struct FileList {
  std::string Name;
  std::string Regex;
  bool operator==(const FileList&) const = default;
};
const record::Type& Describe(const FileList*);

struct TagsFromFile {
  std::string Name;
  std::string Delimiter;
  std::string Separator;
  bool operator==(const TagsFromFile&) const = default;
};
const record::Type& Describe(const TagsFromFile*);

struct TagsFromScript {
  std::string ScriptName;
  int64_t Timeout = 0;
  bool operator==(const TagsFromScript&) const = default;
};
const record::Type& Describe(const TagsFromScript*);

struct Site {
  std::optional<std::string> NerithEndpoint;
  std::optional<std::string> EdgeHostToken;  // secret
  bool DisableAutoRegister = false;
  std::optional<std::string> ProjectUid;
  std::optional<std::string> ProjectName;
  std::optional<std::string> Name;
  std::string HostName;
  std::map<std::string, User> Users;
  std::optional<std::string> Prefix;
  SiteNetwork Network;
  std::optional<std::string> RegistrationURL;
  bool InsecureSkipVerify = false;
  std::vector<std::string> CACerts;
  std::string ClusterId;
  std::string ClusterName;
  std::string LocalAdoptedClusterToken;  // secret
  std::map<std::string, record::Any> Tags;
  std::vector<FileList> DeviceUIDPaths;
  std::optional<TagsFromFile> FileTags;
  std::optional<TagsFromScript> ScriptTags;

  // The field-list form, without the two tokens.
  std::string String() const;
  bool operator==(const Site&) const = default;
};
const record::Type& Describe(const Site*);

// ---- agent block ----

// The agent version record is the one of the content metadata
// (domain/content_metadata.h); its field table is here.
const record::Type& Describe(const ZorvikVersionInfo*);

// Registry credentials of the user data (not the credentials-file entry).
struct Credentials {
  std::string Domain;
  std::string Username;
  std::string Password;
  std::string RepositoryName;
  std::vector<std::string> Certs;
  bool Insecure = false;
  bool EncodedPassword = false;
  bool IsOldRegistry = false;

  // The field-list form, without the user name and password.
  std::string String() const;
  // The registry host of `Domain` (empty when it reads as no registry,
  // image or repository) with the user name and password as stored.
  credential::Registry Registry() const;
  bool operator==(const Credentials&) const = default;
};
const record::Type& Describe(const Credentials*);

struct ExternalRegistries {
  bool Insecure = false;
  std::vector<Credentials> Registries;
  std::map<std::string, std::string> RegistryMappingRules;
  bool operator==(const ExternalRegistries&) const = default;
};
const record::Type& Describe(const ExternalRegistries*);

struct HarborPVC {
  int64_t RegistrySize = 0;
  int64_t JobServiceSize = 0;
  int64_t DatabaseSize = 0;
  int64_t RedisSize = 0;
  int64_t TrivySize = 0;
  bool operator==(const HarborPVC&) const = default;
};
const record::Type& Describe(const HarborPVC*);

struct EmcServer {
  int64_t Port = 0;
  bool operator==(const EmcServer&) const = default;
};
const record::Type& Describe(const EmcServer*);

struct OTPConfig {
  int64_t TimeStep = 0;
  bool operator==(const OTPConfig&) const = default;
};
const record::Type& Describe(const OTPConfig*);

struct Session {
  int64_t InactivityTimeoutInMinutes = 0;
  bool operator==(const Session&) const = default;
};
const record::Type& Describe(const Session*);

struct LocalUI {
  int64_t Port = 0;
  std::optional<OTPConfig> OTP;
  domain::Session Session;
  std::optional<int64_t> PeerSyncPort;
  bool operator==(const LocalUI&) const = default;
};
const record::Type& Describe(const LocalUI*);

struct TwoNode {
  int64_t LivenessSeconds = 0;
  std::string HealthCheckScript;
  bool Enable = false;
  bool operator==(const TwoNode&) const = default;
};
const record::Type& Describe(const TwoNode*);

struct VIP {
  std::string IP;
  bool Skip = false;
  bool operator==(const VIP&) const = default;
};
const record::Type& Describe(const VIP*);

struct ImageRedirectWebhook {
  int32_t Port = 0;
  std::optional<bool> Enable;
  std::vector<LabelSelectorRequirement> PodSelectors;        // always written
  std::vector<LabelSelectorRequirement> NamespaceSelectors;  // always written
  bool operator==(const ImageRedirectWebhook&) const = default;
};
const record::Type& Describe(const ImageRedirectWebhook*);

struct Mount {
  std::string Source;
  std::string Target;
  bool CleanupOnReset = false;
  bool operator==(const Mount&) const = default;
};
const record::Type& Describe(const Mount*);
using Mounts = std::map<std::string, Mount>;

struct Hybrid {
  bool Enabled = false;
  std::string MachinePoolName;
  std::string ParentClusterUID;
  std::string VPNServerIP;
  std::string RemoteCIDR;
  bool operator==(const Hybrid&) const = default;
};
const record::Type& Describe(const Hybrid*);

struct ResourceControl {
  bool Enabled = false;
  std::string ReservedCPU;
  bool operator==(const ResourceControl&) const = default;
};
const record::Type& Describe(const ResourceControl*);

struct Zorvik {
  std::string Path;
  std::optional<bool> Debug;
  std::optional<bool> Trace;
  bool Profiling = false;
  int64_t ProfilingServerPort = 0;
  bool OverlayNetwork = false;
  ZorvikVersionInfo VersionInfo;
  domain::Site Site;
  domain::InstallationMode InstallationMode;
  domain::ManagementMode ManagementMode;
  std::optional<Credentials> RegistryCredentials;
  domain::ExternalRegistries ExternalRegistries;
  Credentials InClusterRegistry;
  domain::HarborPVC HarborPVC;
  std::string OverrideImage;
  domain::K8sEngine K8sEngine;
  std::map<std::string, std::string> KubevipArgs;
  bool IncludeTui = false;
  domain::EmcServer EmcServer;
  domain::LocalUI LocalUI;
  bool SkipZorvikUpgrade = false;
  bool DisablePasswordUpdate = false;
  domain::TwoNode TwoNode;
  domain::VIP VIP;
  domain::ImageRedirectWebhook ImageRedirectWebhook;
  domain::Mounts Mounts;
  domain::Hybrid Hybrid;
  std::string FeatureGate;
  domain::ResourceControl ResourceControl;
  int64_t NerithDeploymentWebhookPort = 0;

  // The field-list form; nested credentials and the site use their own forms.
  std::string String() const;
  bool operator==(const Zorvik&) const = default;
};
const record::Type& Describe(const Zorvik*);

// Credentials of the registry the provider image is pulled from.
struct ProviderCredentials {
  std::string Registry;
  std::string User;
  std::string Password;
  std::string Certs;  // one text
  bool EncodedPassword = false;

  // The field-list form, without the password.
  std::string String() const;
  bool operator==(const ProviderCredentials&) const = default;
};
const record::Type& Describe(const ProviderCredentials*);

// ---- the document ----

struct CloudInit {
  domain::Install Install;
  std::map<std::string, std::string> Options;
  ClusterPluginConfig Cluster;  // internal
  std::map<std::string, std::vector<Stage>> Stages;
  domain::Zorvik Zorvik;
  std::optional<std::string> ZorvikPackage;
  std::vector<std::string> Env;
  std::optional<ProviderCredentials> ProviderRegistryCreds;

  // The YAML text form of the whole record, secrets included.
  Result<std::string> String() const;
  // The same in standard Base64 with padding.
  Result<std::string> EncodedString() const;

  // zorvik.installationMode; "connected" when empty.
  domain::InstallationMode InstallationMode() const;
  // "local" when the stored installation mode is exactly "airgap", else
  // "central"; managementMode itself is not consulted.
  domain::ManagementMode ManagementMode() const;
  bool IsAirGap() const;
  bool IsLocal() const;
  std::string GetNerithEndpoint() const;
  domain::Site GetSite() const;
  std::optional<std::string> GetClusterName() const;
  std::optional<std::string> GetClusterId() const;
  std::string GetHostName() const;
  std::optional<std::string> GetHostId() const;
  // "cluster-" and site.clusterId; empty when that is empty.
  std::string GetClusterNamespace() const;
  std::string GetRole() const;
  domain::K8sEngine GetK8sEngine() const;
  std::string GetKubeConfigPath() const;
  std::map<std::string, record::Any> GetSiteTags() const;
  // httpProxy and httpsProxy both present (empty texts count).
  bool IsProxyConfigured() const;
  bool IsCACertsConfigured() const;
  domain::RegistryMapping RegistryMapping() const;
  domain::RegistryMapping ReverseRegistryMapping() const;
  domain::RegistryMapping ProviderRegistryMapping() const;
  // providerCredentials' registry (unchanged), user and password; else empty.
  credential::Registry ProviderRegistryCredential() const;
  // The in-cluster registry (when its domain is set), the external
  // registries in order, then registryCredentials (when present).
  credential::Registries RegistryCredentials() const;
  // Insecure, architecture "amd64", the context and the site's CA
  // certificates; the second form selects every platform.
  api::RegistryOpts RegistryOpts(std::shared_ptr<api::Context> ctx) const;
  api::RegistryOpts RegistryOptsWithAllPlatforms(std::shared_ptr<api::Context> ctx) const;
  // http_proxy/HTTP_PROXY, https_proxy/HTTPS_PROXY, no_proxy/NO_PROXY for the
  // proxy settings that are present.
  std::map<std::string, std::string> ProxyEnv() const;
  // Every CA certificate of the site followed by a line feed.
  std::string CACertBytes() const;

  bool operator==(const CloudInit&) const = default;
};
const record::Type& Describe(const CloudInit*);

// The field-list form of any described record, leaving out the members named.
std::string StructNonNilFieldsToString(const record::Type& type, const void* value,
                                       const std::vector<std::string_view>& omit);
template <class T>
std::string StructNonNilFieldsToString(const T& value, const std::vector<std::string_view>& omit) {
  return StructNonNilFieldsToString(record::TypeOf<T>(), &value, omit);
}

// The public default registry: its short host and its index host.
inline constexpr std::string_view DefaultRegistryShortHost = "docker.io";
inline constexpr std::string_view DefaultRegistryIndexHost = "index.docker.io";

}  // namespace nerith::domain
