// Field tables of the user-data records: keys, written-when-set rules and
// the annotations of the published schema. Rows are in declaration order,
// which is also the order of keys in the YAML text form.

#include "domain/user_data.h"

namespace nerith::domain {

using record::MakeRecord;
using record::RecordOptions;
using record::Type;

namespace {
// Passed by the tables that ask for no special options. The empty braces leave each RecordOptions
// member at its default, and the constant is shared by reference to one object, so changing it
// here changes all of those tables at once.
const RecordOptions kOpen{};
// Kept as a named constant because Closed() is not its sole user: Site and Credentials also put it
// first in the options they spell out. Those two have to stay in step with the tables that call
// Closed().
constexpr bool kClosedFlag = true;
// Sets just the first option and leaves the rest at their defaults. A table that also needs the
// list of member names cannot use this helper and builds its own RecordOptions, as Site and
// Credentials do.
RecordOptions Closed() { return RecordOptions{kClosedFlag}; }
}  // namespace

// ---- published formats ----

const Type& Describe(const LabelSelectorRequirement*) {
  using Self = LabelSelectorRequirement;
  // The table is a function-local static, so it is built on the first call, and C++ guarantees
  // that concurrent first callers wait for that one construction. Key and Operator are marked
  // Always() while Values is not: in a Kubernetes label selector the first two are mandatory, but
  // values must be empty for operators such as Exists and DoesNotExist.
  static const Type t = MakeRecord<Self>("v1.LabelSelectorRequirement", kOpen, {
      NERITH_FIELD(Key, "key").Always(),
      NERITH_FIELD(Operator, "operator").Always(),
      NERITH_FIELD(Values, "values"),
  });
  // Returning a reference is sound because the static outlives the call. Later calls hand back the
  // same object, so callers see one table per record type.
  return t;
}

// The parameter has no name and is never read; its pointer type alone picks the overload. A caller
// therefore needs no instance, and a null pointer of the right type is enough.
const Type& Describe(const ClusterPluginConfig*) {
  using Self = ClusterPluginConfig;
  // The keys mix two styles and are part of the file format, so they cannot be tidied without
  // breaking existing documents: providerConfig is camelCase among snake_case neighbours. The last
  // row has two names, cluster_config_path as its YAML key and clusterConfigPath, given through
  // Json(), on the JSON side.
  static const Type t = MakeRecord<Self>("domain.ClusterPluginConfig", kOpen, {
      NERITH_FIELD(ClusterToken, "cluster_token"),
      NERITH_FIELD(ControlPlaneHost, "control_plane_host"),
      NERITH_FIELD(Role, "role"),
      NERITH_FIELD(Config, "config"),
      NERITH_FIELD(ProviderConfig, "providerConfig"),
      NERITH_FIELD(Env, "env"),
      NERITH_FIELD(CACerts, "ca_certs"),
      NERITH_FIELD(ImportLocalImages, "import_local_images"),
      NERITH_FIELD(LocalImagesPath, "local_images_path"),
      NERITH_FIELD(ClusterConfigPath, "cluster_config_path").Json("clusterConfigPath"),
  });
  return t;
}

// Stage records are read by their YAML keys only; the schema shows a stage
// as an object without listed properties.
const Type& Describe(const StageFile*) {
  using Self = StageFile;
  // Json({}) on each row is what keeps the property out of the schema. A new row added without it
  // would show up there as a listed property. Note that owner and owner_string are separate keys
  // backed by separate members, so setting one does not fill the other through this table.
  static const Type t = MakeRecord<Self>("domain.StageFile", kOpen, {
      NERITH_FIELD(Path, "path").Json({}),
      NERITH_FIELD(Permissions, "permissions").Json({}),
      NERITH_FIELD(Owner, "owner").Json({}),
      NERITH_FIELD(Group, "group").Json({}),
      NERITH_FIELD(Content, "content").Json({}),
      NERITH_FIELD(Encoding, "encoding").Json({}),
      NERITH_FIELD(OwnerString, "owner_string").Json({}),
  });
  return t;
}

const Type& Describe(const StageDirectory*) {
  using Self = StageDirectory;
  // Has the same first four keys as StageFile, in the same order, but the tables are independent.
  // A change to a shared key such as permissions has to be made in both if files and directories
  // are to keep reading alike.
  static const Type t = MakeRecord<Self>("domain.StageDirectory", kOpen, {
      NERITH_FIELD(Path, "path").Json({}),
      NERITH_FIELD(Permissions, "permissions").Json({}),
      NERITH_FIELD(Owner, "owner").Json({}),
      NERITH_FIELD(Group, "group").Json({}),
  });
  return t;
}

// Follows the same YAML-only rule as StageFile and StageDirectory, which describe the entries a
// stage can hold.
const Type& Describe(const Stage*) {
  using Self = Stage;
  // The key is a plain string, so it may differ from the member or be a C++ keyword, as with "if".
  // The SSHKeys member is read from authorized_keys, so a search for the YAML name will not lead
  // to the member except through this row.
  static const Type t = MakeRecord<Self>("domain.Stage", kOpen, {
      NERITH_FIELD(Name, "name").Json({}),
      NERITH_FIELD(If, "if").Json({}),
      NERITH_FIELD(Commands, "commands").Json({}),
      NERITH_FIELD(Files, "files").Json({}),
      NERITH_FIELD(Directories, "directories").Json({}),
      NERITH_FIELD(Hostname, "hostname").Json({}),
      NERITH_FIELD(Environment, "environment").Json({}),
      NERITH_FIELD(EnvironmentFile, "environment_file").Json({}),
      NERITH_FIELD(Modules, "modules").Json({}),
      NERITH_FIELD(SSHKeys, "authorized_keys").Json({}),
  });
  return t;
}

// ---- installation block ----

const Type& Describe(const Bundle*) {
  using Self = Bundle;
  // Two keys carry a suffix that their members lack: Rootfs is rootfs_path and DB is db_path.
  // Renaming a member is harmless to documents as long as the string stays; renaming the string is
  // a format change.
  static const Type t = MakeRecord<Self>("domain.Bundle", kOpen, {
      NERITH_FIELD(Repository, "repository"),
      NERITH_FIELD(Rootfs, "rootfs_path"),
      NERITH_FIELD(DB, "db_path"),
      NERITH_FIELD(LocalFile, "local_file"),
      NERITH_FIELD(Targets, "targets"),
  });
  return t;
}

// Mixes two kinds of hidden row. Label, size, fs and flags have a YAML key but no schema property,
// while the others have no key at all.
const Type& Describe(const ElementalPartition*) {
  using Self = ElementalPartition;
  // Name, MountPoint, Path and Disk are marked NotSerialised() and have an empty key, so a
  // document cannot supply them and writing the record drops them. Code that needs them after
  // loading must fill them itself; a write followed by a read does not bring them back.
  static const Type t = MakeRecord<Self>("domain.ElementalPartition", kOpen, {
      NERITH_FIELD(Name, "").NotSerialised(),
      NERITH_FIELD(FilesystemLabel, "label").Json({}),
      NERITH_FIELD(Size, "size").Json({}),
      NERITH_FIELD(FS, "fs").Json({}),
      NERITH_FIELD(Flags, "flags").Json({}),
      NERITH_FIELD(MountPoint, "").NotSerialised(),
      NERITH_FIELD(Path, "").NotSerialised(),
      NERITH_FIELD(Disk, "").NotSerialised(),
  });
  return t;
}

const Type& Describe(const ElementalPartitions*) {
  using Self = ElementalPartitions;
  // BIOS and EFI are part of the record but not of the text form, so just oem, recovery, state and
  // persistent can be set from a document. For example, an efi entry under partitions has no row
  // here to receive it.
  static const Type t = MakeRecord<Self>("domain.ElementalPartitions", kOpen, {
      NERITH_FIELD(BIOS, "").NotSerialised(),
      NERITH_FIELD(EFI, "").NotSerialised(),
      NERITH_FIELD(OEM, "oem"),
      NERITH_FIELD(Recovery, "recovery"),
      NERITH_FIELD(State, "state"),
      NERITH_FIELD(Persistent, "persistent"),
  });
  return t;
}

// Describes a record whose whole content is private state, so the table gives a reader no key to
// work with.
const Type& Describe(const ImageSource*) {
  using Self = ImageSource;
  // Both rows are marked Private() and have an empty key. Field-by-field reading through this
  // table can therefore not set the source or its type; the value has to get in and out by some
  // other route than these rows.
  static const Type t = MakeRecord<Self>("domain.ImageSource", kOpen, {
      NERITH_FIELD(source_, "").Private(),
      NERITH_FIELD(srcType_, "").Private(),
  });
  return t;
}

const Type& Describe(const Image*) {
  using Self = Image;
  // The Source member is written under uri, not source. File, MountPoint and LoopDevice have no
  // key, so they are lost when the record is written out and must be worked out again by whoever
  // needs them.
  static const Type t = MakeRecord<Self>("domain.Image", kOpen, {
      NERITH_FIELD(File, "").NotSerialised(),
      NERITH_FIELD(Label, "label"),
      NERITH_FIELD(Size, "size"),
      NERITH_FIELD(FS, "fs"),
      NERITH_FIELD(Source, "uri"),
      NERITH_FIELD(MountPoint, "").NotSerialised(),
      NERITH_FIELD(LoopDevice, "").NotSerialised(),
  });
  return t;
}

// Key spelling varies within this one block: snake_case in grub_options, hyphens in
// extra-partitions, and single words elsewhere. Copy the exact string when adding code or
// documents that refer to a key, since no single rule derives it from the member name.
const Type& Describe(const Install*) {
  using Self = Install;
  // The device pattern accepts "auto", a lone "/", or one or more segments of a slash plus
  // letters, digits, underscores or hyphens. "/dev/sda" matches as "/dev" then "/sda"; "sda" fails
  // for want of a slash, "/dev/" because its last segment is empty, and a path containing a colon
  // or dot because neither is in the class. Active is keyed system and Recovery recovery-system.
  // The no-format row is no_format on the JSON side, whereas the other hyphenated keys have no
  // such override.
  static const Type t = MakeRecord<Self>("domain.Install", kOpen, {
      NERITH_FIELD(Auto, "auto").Description("Set to true when installing without Pairing").Example("false"),
      NERITH_FIELD(Reboot, "reboot").Example("false"),
      NERITH_FIELD(NoFormat, "no-format").Json("no_format").Example("false"),
      NERITH_FIELD(Device, "device")
          .Pattern("^(auto|/|(/[a-zA-Z0-9_-]+)+)$")
          .Description("Device for automated installs")
          .Examples(R"(["auto","/dev/sda"])"),
      NERITH_FIELD(Poweroff, "poweroff").Example("false"),
      NERITH_FIELD(GrubOptions, "grub_options"),
      NERITH_FIELD(Bundles, "bundles"),
      NERITH_FIELD(Encrypt, "encrypted_partitions"),
      NERITH_FIELD(SkipEncryptCopyPlugins, "skip_copy_kcrypt_plugin"),
      NERITH_FIELD(Env, "env"),
      NERITH_FIELD(Source, "source"),
      NERITH_FIELD(EphemeralMounts, "ephemeral_mounts"),
      NERITH_FIELD(BindMounts, "bind_mounts"),
      NERITH_FIELD(Partitions, "partitions"),
      NERITH_FIELD(Active, "system"),
      NERITH_FIELD(Recovery, "recovery-system"),
      NERITH_FIELD(Passive, "passive"),
      NERITH_FIELD(GrubDefEntry, "grub-entry-name"),
      NERITH_FIELD(ExtraPartitions, "extra-partitions"),
      NERITH_FIELD(ExtraDirsRootfs, "extra-dirs-rootfs"),
      NERITH_FIELD(Force, "force"),
  });
  return t;
}

// ---- site block ----

const Type& Describe(const ProxyConfig*) {
  using Self = ProxyConfig;
  // SiteNetwork embeds this record without a key of its own, so these three keys appear directly
  // among the network keys. They must stay distinct from the keys in the SiteNetwork table.
  static const Type t = MakeRecord<Self>("domain.ProxyConfig", kOpen, {
      NERITH_FIELD(HTTPProxy, "httpProxy"),
      NERITH_FIELD(HTTPSProxy, "httpsProxy"),
      NERITH_FIELD(NoProxy, "noProxy"),
  });
  return t;
}

// Uses snake_case keys, in contrast to the camelCase of the other tables in the site block.
const Type& Describe(const User*) {
  using Self = User;
  // Several keys hide a different member name: passwd fills PasswordHash, so the member is meant
  // to hold a hash and not clear text. The no_ keys are negative switches, which means that
  // leaving no_create_home or no_user_group unset asks for the home directory or group rather than
  // refusing it.
  static const Type t = MakeRecord<Self>("domain.User", Closed(), {
      NERITH_FIELD(Username, "username"),
      NERITH_FIELD(PasswordHash, "passwd"),
      NERITH_FIELD(SSHAuthorizedKeys, "ssh_authorized_keys"),
      NERITH_FIELD(GECOS, "gecos"),
      NERITH_FIELD(Homedir, "homedir"),
      NERITH_FIELD(NoCreateHome, "no_create_home"),
      NERITH_FIELD(PrimaryGroup, "primary_group"),
      NERITH_FIELD(Groups, "groups"),
      NERITH_FIELD(NoUserGroup, "no_user_group"),
      NERITH_FIELD(System, "system"),
      NERITH_FIELD(NoLogInit, "no_log_init"),
      NERITH_FIELD(Shell, "shell"),
      NERITH_FIELD(LockPasswd, "lock_passwd"),
      NERITH_FIELD(UID, "uid"),
  });
  return t;
}

const Type& Describe(const NetworkInterface*) {
  using Self = NetworkInterface;
  // The member called Type is unrelated to record::Type, which the using declaration brings in and
  // the function returns. Both names appear in this function, so take care when moving or renaming
  // either.
  static const Type t = MakeRecord<Self>("domain.NetworkInterface", Closed(), {
      NERITH_FIELD(IPAddress, "ipAddress"),
      NERITH_FIELD(Mask, "mask"),
      NERITH_FIELD(Type, "type"),
      NERITH_FIELD(Gateway, "gateway"),
      NERITH_FIELD(Nameserver, "nameserver"),
      NERITH_FIELD(MTU, "mtu"),
  });
  return t;
}

const Type& Describe(const VXLANInterface*) {
  using Self = VXLANInterface;
  // The bridgeName key is also present in BridgeInterface. The tables hold names and annotations
  // only, so nothing here checks that a VXLAN entry refers to a bridge that is actually described.
  static const Type t = MakeRecord<Self>("domain.VXLANInterface", Closed(), {
      NERITH_FIELD(VXLANName, "vxlanName"),
      NERITH_FIELD(VXLANID, "vxlanID"),
      NERITH_FIELD(TTL, "ttl"),
      NERITH_FIELD(DestPort, "destPort"),
      NERITH_FIELD(DeviceName, "deviceName"),
      NERITH_FIELD(PeerIP, "peerIP"),
      NERITH_FIELD(BridgeName, "bridgeName"),
  });
  return t;
}

const Type& Describe(const BridgeInterface*) {
  using Self = BridgeInterface;
  // Neither key is marked Always(), so the table itself does not tell a reader that a bridge needs
  // a name or an address.
  static const Type t = MakeRecord<Self>("domain.BridgeInterface", Closed(), {
      NERITH_FIELD(BridgeName, "bridgeName"),
      NERITH_FIELD(IPAddress, "ipAddress"),
  });
  return t;
}

// Gathers the interface tables and the proxy settings into the value of the site's network key.
const Type& Describe(const SiteNetwork*) {
  using Self = SiteNetwork;
  // Embedded() with an empty key flattens ProxyConfig into this record: httpProxy is written
  // beside interfaces and nameserver, not under a proxyConfig key. Giving that row a key would
  // move the three proxy settings one level down and stop existing documents from matching. Note
  // also that the member BridgeInterface is singular but its key is bridgeInterfaces.
  static const Type t = MakeRecord<Self>("domain.SiteNetwork", Closed(), {
      NERITH_FIELD(ProxyConfig, "").Embedded(),
      NERITH_FIELD(Interfaces, "interfaces"),
      NERITH_FIELD(Nameserver, "nameserver"),
      NERITH_FIELD(DnsSearch, "dnsSearch"),
      NERITH_FIELD(VXLANInterfaces, "vxlanInterfaces"),
      NERITH_FIELD(BridgeInterface, "bridgeInterfaces"),
      NERITH_FIELD(NodeInterfaceIP, "nodeInterfaceIP"),
      NERITH_FIELD(NodeInterfaceName, "nodeInterfaceName"),
  });
  return t;
}

const Type& Describe(const FileList*) {
  using Self = FileList;
  // The name row is marked Always() and regex is not, so an entry without a regex still shows its
  // name when written.
  static const Type t = MakeRecord<Self>("domain.FileList", Closed(), {
      NERITH_FIELD(Name, "name").Always(),
      NERITH_FIELD(Regex, "regex"),
  });
  return t;
}

const Type& Describe(const TagsFromFile*) {
  using Self = TagsFromFile;
  // The Name member is keyed fileName here, while the member of the same name in FileList is keyed
  // name. The two records are therefore not interchangeable in a document.
  static const Type t = MakeRecord<Self>("domain.TagsFromFile", Closed(), {
      NERITH_FIELD(Name, "fileName").Always(),
      NERITH_FIELD(Delimiter, "delimiter"),
      NERITH_FIELD(Separator, "separator"),
  });
  return t;
}

const Type& Describe(const TagsFromScript*) {
  using Self = TagsFromScript;
  // The timeout row carries no description, so the schema does not tell users its unit. Check the
  // code that reads the member before documenting or changing a value.
  static const Type t = MakeRecord<Self>("domain.TagsFromScript", Closed(), {
      NERITH_FIELD(ScriptName, "scriptName").Always(),
      NERITH_FIELD(Timeout, "timeout"),
  });
  return t;
}

// Ties the site block together. Users and network hold the records described above, and the tag
// sources are keyed tagsFromFile and tagsFromScript although their members are FileTags and
// ScriptTags.
const Type& Describe(const Site*) {
  using Self = Site;
  // The options are spelled out because this record lists two token fields. That list uses member
  // names such as EdgeHostToken, not keys such as edgeHostToken, and they are plain strings: after
  // renaming a member, the compiler will not point out a stale entry here. The
  // localAdoptedClusterToken row is the one in this table marked Always(), so its key does not
  // depend on the token being set.
  static const Type t = MakeRecord<Self>(
      "domain.Site", RecordOptions{kClosedFlag, {"EdgeHostToken", "LocalAdoptedClusterToken"}, true}, {
          NERITH_FIELD(NerithEndpoint, "nerithEndpoint"),
          NERITH_FIELD(EdgeHostToken, "edgeHostToken"),
          NERITH_FIELD(DisableAutoRegister, "disableAutoRegister"),
          NERITH_FIELD(ProjectUid, "projectUid"),
          NERITH_FIELD(ProjectName, "projectName"),
          NERITH_FIELD(Name, "name"),
          NERITH_FIELD(HostName, "hostName"),
          NERITH_FIELD(Users, "users"),
          NERITH_FIELD(Prefix, "prefix"),
          NERITH_FIELD(Network, "network"),
          NERITH_FIELD(RegistrationURL, "registrationURL"),
          NERITH_FIELD(InsecureSkipVerify, "insecureSkipVerify"),
          NERITH_FIELD(CACerts, "caCerts"),
          NERITH_FIELD(ClusterId, "clusterId"),
          NERITH_FIELD(ClusterName, "clusterName"),
          NERITH_FIELD(LocalAdoptedClusterToken, "localAdoptedClusterToken").Always(),
          NERITH_FIELD(Tags, "tags"),
          NERITH_FIELD(DeviceUIDPaths, "deviceUIDPaths"),
          NERITH_FIELD(FileTags, "tagsFromFile"),
          NERITH_FIELD(ScriptTags, "tagsFromScript"),
      });
  return t;
}

// ---- agent block ----

const Type& Describe(const ZorvikVersionInfo*) {
  using Self = ZorvikVersionInfo;
  // These rows call F directly because the members start with a lower-case letter while the
  // recorded field name starts with a capital, as in service and "Service". NERITH_FIELD takes a
  // single name for both and could not express the difference. Each row thus repeats the name
  // three times, and all three need changing together.
  static const Type t = MakeRecord<Self>("domain.ZorvikVersionInfo", Closed(), {
      ::nerith::record::F<&Self::service>("Service", "service"),
      ::nerith::record::F<&Self::image>("Image", "image"),
      ::nerith::record::F<&Self::imageArm>("ImageArm", "imageArm"),
      ::nerith::record::F<&Self::imageAgentMode>("ImageAgentMode", "imageAgentMode"),
      ::nerith::record::F<&Self::imageAgentModeArm>("ImageAgentModeArm", "imageAgentModeArm"),
      ::nerith::record::F<&Self::agentModeVersion>("AgentModeVersion", "agentModeVersion"),
  });
  return t;
}

// Describes a login to an external registry. ProviderCredentials covers the provider registry with
// a similar but separate table, so a change to one is not picked up by the other.
const Type& Describe(const Credentials*) {
  using Self = Credentials;
  // Username and Password are listed in the options by member name, so the strings must follow any
  // rename of those members. The encodedPassword key is a switch that says how to interpret
  // password; it does not hold a second, encoded copy of it. The Certs member is read from
  // certificates.
  static const Type t =
      MakeRecord<Self>("domain.Credentials", RecordOptions{kClosedFlag, {"Username", "Password"}, true}, {
          NERITH_FIELD(Domain, "domain")
              .Title("Domain")
              .Description("Domain of the external registry")
              .Example("registry.quillon-systems.example"),
          NERITH_FIELD(Username, "username")
              .Title("Username")
              .Description("username to use to login to the specified registry"),
          NERITH_FIELD(Password, "password")
              .Title("Password")
              .Description("password of the user to login to the registry"),
          NERITH_FIELD(RepositoryName, "repositoryName")
              .Title("Repository Name")
              .Description("repository name within the registry"),
          NERITH_FIELD(Certs, "certificates")
              .Title("Certs")
              .Description("list of certs to be used to access the registry"),
          NERITH_FIELD(Insecure, "insecure")
              .Title("Insecure")
              .Description("if set to true, insecure login would be used to login to registry"),
          NERITH_FIELD(EncodedPassword, "encodedPassword")
              .Title("Encoded Password")
              .Description("if set to true, indicates password is encoded"),
          NERITH_FIELD(IsOldRegistry, "isOldRegistry"),
      });
  return t;
}

const Type& Describe(const ExternalRegistries*) {
  using Self = ExternalRegistries;
  // Passes kOpen although most records in the agent block use Closed(). The insecure key here
  // stands beside the insecure key of the Credentials record; the tables set no precedence between
  // the two, so that choice belongs to the code that reads them.
  static const Type t = MakeRecord<Self>("domain.ExternalRegistries", kOpen, {
      NERITH_FIELD(Insecure, "insecure")
          .Title("Insecure")
          .Description("if set to true, insecure login would be used to login to registry"),
      NERITH_FIELD(Registries, "registries"),
      NERITH_FIELD(RegistryMappingRules, "registryMappingRules"),
  });
  return t;
}

// Sizes for the Harbor volumes, one key per component, so each volume can be changed without
// restating the others.
const Type& Describe(const HarborPVC*) {
  using Self = HarborPVC;
  // The defaults are given as text and the descriptions name no unit. Together they come to 65 (30
  // for the registry, 20 for the database and 5 each for job service, redis and trivy), which is
  // the total to plan for when none is overridden. They are schema annotations, so a changed
  // default has to be matched where the sizes are applied.
  static const Type t = MakeRecord<Self>("domain.HarborPVC", Closed(), {
      NERITH_FIELD(RegistrySize, "registrySize")
          .Title("Registry Size").Description("Harbor registry PVC size").Default("30"),
      NERITH_FIELD(JobServiceSize, "jobServiceSize")
          .Title("Job Service Size").Description("Harbor job service PVC size").Default("5"),
      NERITH_FIELD(DatabaseSize, "databaseSize")
          .Title("Database Size").Description("Harbor database PVC size").Default("20"),
      NERITH_FIELD(RedisSize, "redisSize").Title("Redis Size").Description("Harbor redis PVC size").Default("5"),
      NERITH_FIELD(TrivySize, "trivySize").Title("Trivy Size").Description("Harbor trivy PVC size").Default("5"),
  });
  return t;
}

const Type& Describe(const EmcServer*) {
  using Self = EmcServer;
  // Zorvik describes this block as deprecated, yet the row keeps emcServer.port a known key.
  // Removing it would affect documents that still carry the block.
  static const Type t = MakeRecord<Self>("domain.EmcServer", Closed(), {NERITH_FIELD(Port, "port")});
  return t;
}

const Type& Describe(const OTPConfig*) {
  using Self = OTPConfig;
  // The 120 second default is stated in the description alone, with no Default() call, so tools
  // that read the schema's default value will not find it. If the interval used by the code
  // changes, this sentence has to be edited by hand.
  static const Type t = MakeRecord<Self>("domain.OTPConfig", Closed(), {
      NERITH_FIELD(TimeStep, "timeStep")
          .Description("The refresh interval for the OTP in seconds. Default is 120 seconds."),
  });
  return t;
}

const Type& Describe(const Session*) {
  using Self = Session;
  // The unit is minutes here but seconds in OTPConfig, though both texts quote 120: this default
  // is 7200 seconds, sixty times the OTP interval. As there, the default exists as prose only.
  static const Type t = MakeRecord<Self>("domain.Session", Closed(), {
      NERITH_FIELD(InactivityTimeoutInMinutes, "inactivityTimeoutInMinutes")
          .Description("The inactivity session timeout in minutes. Default is 120 minutes."),
  });
  return t;
}

const Type& Describe(const LocalUI*) {
  using Self = LocalUI;
  // The otp and session rows describe nested blocks whose own defaults are stated in OTPConfig and
  // Session. Port and peerSyncPort are two separate ports, and neither row announces a default.
  static const Type t = MakeRecord<Self>("domain.LocalUI", Closed(), {
      NERITH_FIELD(Port, "port"),
      NERITH_FIELD(OTP, "otp").Description(
          "Configuration for the one-time password that is generated to link Edge hosts in the Local UI"),
      NERITH_FIELD(Session, "session").Description("Configuration for the Local UI session"),
      NERITH_FIELD(PeerSyncPort, "peerSyncPort").Description("Port to sync content with Peers"),
  });
  return t;
}

const Type& Describe(const TwoNode*) {
  using Self = TwoNode;
  // The liveness value is the pause between health check runs, in seconds; it is not a limit on
  // how long the script may take.
  static const Type t = MakeRecord<Self>("domain.TwoNode", Closed(), {
      NERITH_FIELD(LivenessSeconds, "livenessSeconds")
          .Title("Liveness Seconds")
          .Description("Number of seconds to wait between each health check execution"),
      NERITH_FIELD(HealthCheckScript, "healthCheckScript")
          .Title("Health Check Script")
          .Description("User-defined script that executes custom health checks. Provisioned via MervOS."),
      NERITH_FIELD(Enable, "enable").Title("Enable").Description("Enable two-node configuration"),
  });
  return t;
}

const Type& Describe(const VIP*) {
  using Self = VIP;
  // Neither row has a title or description, so the schema shows these keys without any
  // explanation.
  static const Type t = MakeRecord<Self>("domain.VIP", Closed(), {
      NERITH_FIELD(IP, "ip"),
      NERITH_FIELD(Skip, "skip"),
  });
  return t;
}

const Type& Describe(const ImageRedirectWebhook*) {
  using Self = ImageRedirectWebhook;
  // Both selector rows are marked Always(), so their keys are written even when no selector is
  // set. The description says the webhook is on by default, but there is no Default() to go with
  // it, unlike the debug row of Zorvik, which states its default both ways.
  static const Type t = MakeRecord<Self>("domain.ImageRedirectWebhook", Closed(), {
      NERITH_FIELD(Port, "port").Title("Webhook Port").Description("Webhook port for the service"),
      NERITH_FIELD(Enable, "enable")
          .Title("Webhook Enable")
          .Description("Flag to Enable image re-direction Webhook. Set to true by default."),
      NERITH_FIELD(PodSelectors, "podSelectors").Always(),
      NERITH_FIELD(NamespaceSelectors, "namespaceSelectors").Always(),
  });
  return t;
}

const Type& Describe(const Mount*) {
  using Self = Mount;
  // None of the rows is marked Required(), so the schema does not by itself reject a mount that
  // lacks a source or target.
  static const Type t = MakeRecord<Self>("domain.Mount", Closed(), {
      NERITH_FIELD(Source, "source").Title("Source").Description("Source of the mount"),
      NERITH_FIELD(Target, "target").Title("Target").Description("Target of the mount"),
      NERITH_FIELD(CleanupOnReset, "cleanupOnReset").Title("Cleanup On Reset").Description("Cleanup mount on reset"),
  });
  return t;
}

const Type& Describe(const Hybrid*) {
  using Self = Hybrid;
  // Passes kOpen, unlike the Mount and ResourceControl tables on either side. Keep that in mind
  // when copying a table from this block as a model for a new one.
  static const Type t = MakeRecord<Self>("domain.Hybrid", kOpen, {
      NERITH_FIELD(Enabled, "enabled").Title("Enabled").Description("Enable hybrid mode"),
      NERITH_FIELD(MachinePoolName, "machinePoolName")
          .Title("Machine Pool Name")
          .Description("Machine pool name for the hybrid EdgeHost"),
      NERITH_FIELD(ParentClusterUID, "parentClusterUID").Title("Parent Cluster UID").Description("Parent cluster UID"),
      NERITH_FIELD(VPNServerIP, "vpnServerIP").Title("VPN Server IP").Description("VPN server IP"),
      NERITH_FIELD(RemoteCIDR, "remoteCIDR").Title("Remote CIDR").Description("Remote CIDR"),
  });
  return t;
}

const Type& Describe(const ResourceControl*) {
  using Self = ResourceControl;
  // Has a separate enabled switch, so a reservedCPU value can be present in a document while the
  // feature is off. The description gives no unit for the reservation.
  static const Type t = MakeRecord<Self>("domain.ResourceControl", Closed(), {
      NERITH_FIELD(Enabled, "enabled").Title("Enabled").Description("Enable resource control"),
      NERITH_FIELD(ReservedCPU, "reservedCPU").Title("Reserved CPU").Description("Reserved CPU for the EdgeHost"),
  });
  return t;
}

// The main agent record, which collects most of the tables in this block under their own keys.
// Several members share a name with their record type, such as LocalUI and HarborPVC, but the key
// is what documents depend on.
const Type& Describe(const Zorvik*) {
  using Self = Zorvik;
  // Enum() takes its values as one comma-separated string, so installationMode allows airgap or
  // connected, and managementMode local or central. Example and Default are text as well, even for
  // booleans and the port: 8050 appears twice in the profiling port row and both should change
  // together. Defaults that are also quoted in a description, as for debug and trace, need the
  // prose edited too. OverrideImage is keyed imageOverride, with the words the other way round.
  static const Type t = MakeRecord<Self>("domain.Zorvik", Closed(), {
      NERITH_FIELD(Path, "path").Title("Path").Description("Zorvik Root Path"),
      NERITH_FIELD(Debug, "debug")
          .Title("Debug")
          .Description("Enable this parameter for debug output. Allowed values are true or false. Default value is false.")
          .Example("false")
          .Default("false"),
      NERITH_FIELD(Trace, "trace")
          .Title("Trace")
          .Description(
              "Enable this parameter to display trace output. Allowed values are true or false. Default value is false.")
          .Example("false")
          .Default("false"),
      NERITH_FIELD(Profiling, "profiling")
          .Title("Profiling")
          .Description("Enable profiling for agent")
          .Example("false")
          .Default("false"),
      NERITH_FIELD(ProfilingServerPort, "profilingServerPort")
          .Title("Profiling Server Port")
          .Description("Specify the port profiling for agent")
          .Example("8050")
          .Default("8050"),
      NERITH_FIELD(OverlayNetwork, "overlayNetwork")
          .Title("Overlay Network")
          .Description("Enable overlay network")
          .Example("false")
          .Default("false"),
      NERITH_FIELD(VersionInfo, "versionInfo").Title("Version Info").Description("Version information for Zorvik"),
      NERITH_FIELD(Site, "site").Title("Site").Description("Site information for the EdgeHost"),
      NERITH_FIELD(InstallationMode, "installationMode")
          .Enum("airgap,connected")
          .Title("Installation Mode")
          .Description("Installation mode for the cluster"),
      NERITH_FIELD(ManagementMode, "managementMode")
          .Enum("local,central")
          .Title("Management Mode")
          .Description("Management mode for the cluster"),
      NERITH_FIELD(RegistryCredentials, "registryCredentials")
          .Title("Registry Credentials")
          .Description(" Registry credentials to pull images from private registry"),
      NERITH_FIELD(ExternalRegistries, "externalRegistries")
          .Title("External Registries")
          .Description("External registries configuration"),
      NERITH_FIELD(InClusterRegistry, "inClusterRegistry")
          .Title("InCluster Registry")
          .Description("InCluster registry configuration"),
      NERITH_FIELD(HarborPVC, "harborPVC")
          .Title("Harbor PVC")
          .Description("Harbor PVC configuration to set the size of PVCs"),
      NERITH_FIELD(OverrideImage, "imageOverride"),
      NERITH_FIELD(K8sEngine, "k8sEngine").Title("K8s Engine"),
      NERITH_FIELD(KubevipArgs, "kubevipArgs").Title("KubeVip Args"),
      NERITH_FIELD(IncludeTui, "includeTui").Title("Include Tui").Description("Include TUI in the installation"),
      NERITH_FIELD(EmcServer, "emcServer").Title("Emc Server").Description(" EmcServer configuration - Deprecated"),
      NERITH_FIELD(LocalUI, "localUI").Title("Local UI").Description("local UI configuration"),
      NERITH_FIELD(SkipZorvikUpgrade, "skipZorvikUpgrade").Title("Skip Zorvik Upgrade"),
      NERITH_FIELD(DisablePasswordUpdate, "disablePasswordUpdate")
          .Title("Disable Password Update")
          .Description("Disables password update in local UI"),
      NERITH_FIELD(TwoNode, "twoNode"),
      NERITH_FIELD(VIP, "vip"),
      NERITH_FIELD(ImageRedirectWebhook, "imageRedirectWebhook")
          .Title("Zorvik Image Redirect Webhook")
          .Description("Image Redirection Webhook configuration for zorvik"),
      NERITH_FIELD(Mounts, "mounts").Title("Mounts").Description("Mounts configuration for the EdgeHost"),
      NERITH_FIELD(Hybrid, "hybrid").Title("Hybrid").Description("Hybrid configuration for the EdgeHost"),
      NERITH_FIELD(FeatureGate, "featureGate")
          .Title("Feature Gate")
          .Description("Feature Gate configuration for the EdgeHost"),
      NERITH_FIELD(ResourceControl, "resourceControl")
          .Title("Resource Control")
          .Description("Resource Control configuration for the EdgeHost"),
      NERITH_FIELD(NerithDeploymentWebhookPort, "nerithDeploymentWebhookPort")
          .Title("Nerith Deployment Webhook Port")
          .Description("Nerith Deployment Webhook Port"),
  });
  return t;
}

// Resembles Credentials but names the address registry instead of domain and the login user
// instead of username, so a block cannot be copied from one to the other unchanged.
const Type& Describe(const ProviderCredentials*) {
  using Self = ProviderCredentials;
  // The first option is written as false where Credentials passes kClosedFlag, so the two records
  // differ in that setting. Just Password is listed by member name here. As in Credentials,
  // encodedPassword is a switch describing password, and here its default of false is published
  // too.
  static const Type t =
      MakeRecord<Self>("domain.ProviderCredentials", RecordOptions{false, {"Password"}, true}, {
          NERITH_FIELD(Registry, "registry")
              .Title("Registry")
              .Description("registry to pull provider image")
              .Example("registry.quillon-systems.example/provider"),
          NERITH_FIELD(User, "user").Title("Username").Description("username to login to the specified registry"),
          NERITH_FIELD(Password, "password")
              .Title("Password")
              .Description("password of the user to login to the registry"),
          NERITH_FIELD(Certs, "certificates")
              .Title("Certs")
              .Description("list of certs to be used to access the provider registry"),
          NERITH_FIELD(EncodedPassword, "encodedPassword")
              .Title("Encoded Password")
              .Description("if set to true, indicates password is encoded")
              .Example("false")
              .Default("false"),
      });
  return t;
}

// The outermost record of a user-data document: installation, stages and agent settings each hang
// off one of its keys.
const Type& Describe(const CloudInit*) {
  using Self = CloudInit;
  // Zorvik is the one row marked Required(); the other blocks may be left out. Cluster is marked
  // Internal() but still has a key, unlike the NotSerialised() rows elsewhere. The
  // ProviderRegistryCreds member is keyed providerCredentials. The stages description is two
  // adjacent string literals that the compiler joins, so the trailing space in the first is needed
  // to separate the words.
  static const Type t = MakeRecord<Self>("domain.CloudInit", kOpen, {
      NERITH_FIELD(Install, "install")
          .Title("Install")
          .Description("Install block is used to drive automatic installations without user interaction."),
      NERITH_FIELD(Options, "options").Title("Options").Description(""),
      NERITH_FIELD(Cluster, "cluster").Internal().Title("Cluster").Description("Cluster information for zorvik"),
      NERITH_FIELD(Stages, "stages")
          .Title("Stages")
          .Description("Stages offer a way to configure the EdgeHost on certain events. Refer - "
                       "https://docs.mervos.example/reference/stages/"),
      NERITH_FIELD(Zorvik, "zorvik")
          .Required()
          .Title("Zorvik")
          .Description("Zorvik specific configurations to setup the EdgeHost"),
      NERITH_FIELD(ZorvikPackage, "zorvikPackage").Title("Zorvik Package").Description("Zorvik package for zorvik"),
      NERITH_FIELD(Env, "env").Title("Env").Description("Environment variables to be set in the EdgeHost"),
      NERITH_FIELD(ProviderRegistryCreds, "providerCredentials")
          .Title("Provider registry credentials")
          .Description("Provider registry credentials"),
  });
  return t;
}

}  // namespace nerith::domain
