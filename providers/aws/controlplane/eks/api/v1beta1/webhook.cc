// The EKS control plane's defaults and admission rules: the EKS name from the
// object's namespace and name, the identity, a version normalised to
// "v<major>.<minor>", the bastion's blocks and the calico CNI rules; the
// checks of the name, version, addons, IAM mappings, secondary CIDR block and
// the kube-proxy and VPC CNI switches; and what an update may not change.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "platform/net/ip.h"
#include "providers/aws/api/v1beta1/defaults.h"
#include "providers/aws/api/v1beta1/rules.h"
#include "providers/aws/controlplane/eks/api/v1beta1/awsmanagedcontrolplane_types.h"
#include "providers/aws/controlplane/eks/api/v1beta1/groupversion_info.h"
#include "providers/aws/pkg/eks/eks.h"

namespace nerith::aws::eks::v1beta1 {

namespace {

namespace aws = ::nerith::aws::v1beta1;
using aws::rules::Append;

// Comparison follows member order, major before minor, and is numeric, so 1.9 sorts below 1.18.
// The patch is not kept, which makes 1.21.3 and 1.21.0 equal.
struct Version {
  std::uint64_t major = 0, minor = 0;
  auto operator<=>(const Version&) const = default;
};

// Cuts blanks at both ends. A text of blanks only gives an empty string, which is how
// ValidateMapping treats a blank field as missing.
std::string Trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\n\r\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// The major and minor numbers of a Kubernetes version text ("v1.21.3",
// "1.21-rc.0").
Result<Version> parseEKSVersion(std::string_view text) {
  // The cursor s moves past leading blanks and one "v", while text stays whole so that the error
  // messages quote the input as it was given.
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) {
    return Fail(Error::Format("could not parse {:?} as version", text));
  }
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Collects runs of digits joined by dots. A dot is stepped over only when a digit follows it, so
  // "1.21-rc.0" yields 1 and 21 and stops at the hyphen, and whatever follows is ignored. "1."
  // yields a single part and is refused below.
  while (true) {
    std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) break;
    parts.push_back(s.substr(start, i - start));
    if (i < s.size() && s[i] == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      ++i;
      continue;
    }
    break;
  }
  if (parts.size() < 2) return Fail(Error::Format("illegal version string {:?}", text));
  // A lone "0" is a valid major number, so "0.9" passes here while "01.21" is refused.
  if (parts[0].size() > 1 && parts[0][0] == '0') {
    return Fail(Error::Format("illegal zero-prefixed version component {:?} in {:?}", parts[0], text));
  }
  std::uint64_t nums[2];
  // Every part is converted, not just the two that are kept, so a patch number too large for 64
  // bits also fails the parse. The parts hold digits only, which leaves overflow as the sole
  // possible conversion error.
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(parts[k].data(), parts[k].data() + parts[k].size(), v);
    if (ec != std::errc()) {
      return Fail(Error::Format("illegal non-numeric version component {:?} in {:?}: {:?} is out of the unsigned 64-bit range",
                                parts[k], text, parts[k]));
    }
    if (k < 2) nums[k] = v;
  }
  return Version{nums[0], nums[1]};
}

// Rewrites a version through the parser: "1.21.3" and "v1.21-rc.0" both become "v1.21". A text
// already in that form comes back unchanged.
Result<std::string> normalizeVersion(std::string_view text) {
  auto v = parseEKSVersion(text);
  if (!v) return Fail(v.error());
  return fmt::format("v{}.{}", v->major, v->minor);
}

// --- mappings -------------------------------------------------------------------

namespace {

// The errors of an ARN that must name a resource of `kind` ("role", "user").
void CheckARN(const std::string& arn, std::string_view kind, std::vector<Error>& out) {
  // Five colons are the least that separate the six sections of an ARN. The check also guarantees
  // that each find in the loop below succeeds, so it must stay ahead of it.
  if (!arn.starts_with("arn:") || std::count(arn.begin(), arn.end(), ':') < 5) {
    out.push_back(Error::Format("supplied value is not a ARN"));
    return;
  }
  // partition, service, region, account, then the resource (colons and all).
  std::size_t pos = 0;
  // Each round moves pos just past the next colon. For "arn:aws:iam::1:role/dev" the colons are at
  // 3, 7, 11, 12 and 14, so pos ends at 15 and the resource is "role/dev".
  for (int k = 0; k < 5; ++k) pos = arn.find(':', pos) + 1;
  std::string_view resource = std::string_view(arn).substr(pos);
  // The slash is part of the search, so the resource "user/dev" does not pass as a role.
  if (resource.find(fmt::format("{}/", kind)) == std::string_view::npos) {
    out.push_back(Error::Format("supplied ARN is not a {} ARN", kind));
  }
}

// Gathers all the faults of one mapping instead of stopping at the first. An empty ARN gives two
// errors, "is required" and "not a ARN". Trim serves only the emptiness tests: CheckARN gets the
// text untrimmed, so an ARN with a leading blank is refused.
std::vector<Error> ValidateMapping(const std::string& arn, const char* arnName, std::string_view kind,
                                   const KubernetesMapping& m) {
  std::vector<Error> out;
  if (Trim(arn).empty()) out.push_back(Error::Format("{} is required", arnName));
  if (Trim(m.userName).empty()) out.push_back(Error::Format("username is required"));
  if (!m.groups || m.groups->empty()) out.push_back(Error::Format("groups are required"));
  CheckARN(arn, kind, out);
  return out;
}

// Each message becomes its own field error. They all carry the same path and show the whole
// mapping, so only the message tells them apart.
k8s::FieldErrors MappingErrors(const k8s::FieldPath& path, const k8s::Shown& shown, const std::vector<Error>& errs) {
  k8s::FieldErrors out;
  for (const Error& e : errs) out.push_back(k8s::Invalid(path, shown, e.Message()));
  return out;
}

}  // namespace

// "rolearn" is the name used in the message for a missing ARN, while "role" is what the ARN's
// resource must contain before a slash.
std::vector<Error> RoleMapping::Validate() const { return ValidateMapping(roleARN, "rolearn", "role", *this); }

std::vector<Error> UserMapping::Validate() const { return ValidateMapping(userARN, "userarn", "user", *this); }

// Names are matched exactly, case included. An absent spec means that no log is enabled, and an
// unknown log type reads as disabled rather than as an error.
bool ControlPlaneLoggingSpec::IsLogEnabled(const std::optional<ControlPlaneLoggingSpec>& s, std::string_view logType) {
  if (!s) return false;
  if (logType == "api") return s->apiServer;
  if (logType == "audit") return s->audit;
  if (logType == "authenticator") return s->authenticator;
  if (logType == "controllerManager") return s->controllerManager;
  if (logType == "scheduler") return s->scheduler;
  return false;
}

// --- rules ----------------------------------------------------------------------

namespace {

// Shared by the version and addon checks, which both report an unparsable version at this path.
const k8s::FieldPath kVersionPath("spec.version");

// Default fills an empty name, so on a defaulted object this fires when the name could not be
// generated.
k8s::FieldErrors validateEKSClusterName(const AWSManagedControlPlane& o) {
  if (!o.spec.eksClusterName.empty()) return {};
  return {k8s::Required(k8s::FieldPath("spec.eksClusterName"), "eksClusterName is required")};
}

// An empty stored name may be filled once; after that the name is fixed. Clearing a stored name
// gives this error as well as the one from validateEKSClusterName.
k8s::FieldErrors validateEKSClusterNameSame(const AWSManagedControlPlane& o, const AWSManagedControlPlane& old) {
  if (old.spec.eksClusterName.empty() || o.spec.eksClusterName == old.spec.eksClusterName) return {};
  return {k8s::Invalid(k8s::FieldPath("spec.eksClusterName"), o.spec.eksClusterName,
                       "eksClusterName is different to current cluster name")};
}

// An absent version passes. On create, old is null and only the syntax is checked.
k8s::FieldErrors validateEKSVersion(const AWSManagedControlPlane& o, const AWSManagedControlPlane* old) {
  k8s::FieldErrors errs;
  if (!o.spec.version) return errs;
  auto v = parseEKSVersion(*o.spec.version);
  if (!v) {
    errs.push_back(k8s::Invalid(kVersionPath, *o.spec.version, v.error().Message()));
    return errs;
  }
  if (old && old->spec.version) {
    auto was = parseEKSVersion(*old->spec.version);
    // Only major and minor count: going from v1.22 to v1.21 is refused, while 1.21.3 to 1.21.0
    // compares equal and passes. A stored version that does not parse skips the comparison, so it
    // cannot block an update that replaces it.
    if (was && *v < *was) errs.push_back(k8s::Invalid(kVersionPath, *o.spec.version, "new version less than old version"));
  }
  return errs;
}

// Without addons or without a version there is nothing to compare. A version that does not parse
// is reported here in addition to the error from validateEKSVersion, so with addons present it
// appears twice in the refusal.
k8s::FieldErrors validateEKSAddons(const AWSManagedControlPlane& o) {
  k8s::FieldErrors errs;
  if (!o.spec.addons || o.spec.addons->empty() || !o.spec.version) return errs;
  auto v = parseEKSVersion(*o.spec.version);
  if (!v) {
    errs.push_back(k8s::Invalid(kVersionPath, *o.spec.version, v.error().Message()));
    return errs;
  }
  // "v1.18.0": a missing patch counts as zero, so any 1.18 passes.
  if (*v < Version{1, 18}) {
    // The error points at the addons field but shows the version, since that is the value that
    // fails the comparison.
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec.addons"), *o.spec.version,
                                fmt::format("addons requires Kubernetes {} or greater", "v1.18.0")));
  }
  return errs;
}

k8s::FieldErrors validateIAMAuthConfig(const AWSManagedControlPlane& o) {
  k8s::FieldErrors errs;
  const auto& cfg = o.spec.iamAuthenticatorConfig;
  if (!cfg) return errs;
  const k8s::FieldPath root("spec.iamAuthenticatorConfig");
  if (cfg->userMappings) {
    // The index goes into the path, as in mapUsers[0], so that the errors of several mappings can
    // be told apart.
    for (std::size_t i = 0; i < cfg->userMappings->size(); ++i) {
      const UserMapping& m = (*cfg->userMappings)[i];
      Append(errs, MappingErrors(root.Child(fmt::format("mapUsers[{}]", i)), k8s::ShownJson(m), m.Validate()));
    }
  }
  if (cfg->roleMappings) {
    for (std::size_t i = 0; i < cfg->roleMappings->size(); ++i) {
      const RoleMapping& m = (*cfg->roleMappings)[i];
      Append(errs, MappingErrors(root.Child(fmt::format("mapRoles[{}]", i)), k8s::ShownJson(m), m.Validate()));
    }
  }
  return errs;
}

k8s::FieldErrors validateSecondaryCIDR(const AWSManagedControlPlane& o) {
  k8s::FieldErrors errs;
  const auto& block = o.spec.secondaryCidrBlock;
  if (!block) return errs;
  const k8s::FieldPath path("spec", {"secondaryCidrBlock"});
  auto cidr = net::ParseCIDR(*block);
  if (!cidr) {
    errs.push_back(k8s::Invalid(path, *block, "must be valid CIDR range"));
    return errs;
  }
  const net::IPNet& n = cidr->net;
  // The host bits give the block's size: a /28 has 4 bits and 16 addresses, a /16 has 16 bits and
  // 65536. Both bounds are accepted.
  int hostBits = (n.Is4() ? 32 : 128) - n.Prefix();
  // Shifting a 64-bit value by 64 or more is undefined, and an IPv6 block can have that many host
  // bits. Zero stands in for such a size and is refused by the lower bound below.
  std::uint64_t size = hostBits >= 64 ? 0 : (std::uint64_t{1} << hostBits);
  if (size < 16 || size > 65536) {
    errs.push_back(k8s::Invalid(path, *block, "CIDR block sizes must be between a /16 netmask and /28 netmask"));
  }
  // Both ranges are parsed once, on the first call. The results are dereferenced unchecked because
  // the texts are fixed literals, so an edit here must keep them valid.
  static const net::IPNet kCGNAT = net::ParseCIDR("100.64.0.0/10")->net;
  static const net::IPNet kBench = net::ParseCIDR("198.19.0.0/16")->net;
  net::IP first = n.Network(), last = n.Last();
  bool inside = (kCGNAT.Contains(first) && kCGNAT.Contains(last)) || (kBench.Contains(first) && kBench.Contains(last));
  if (!inside) errs.push_back(k8s::Invalid(path, *block, "must be within the 100.64.0.0/10 or 198.19.0.0/16 range"));
  return errs;
}

// An absent addon list counts as one without the addon. The name must match exactly.
bool HasAddon(const AWSManagedControlPlane& o, std::string_view name) {
  if (!o.spec.addons) return false;
  return std::any_of(o.spec.addons->begin(), o.spec.addons->end(), [&](const Addon& a) { return a.name == name; });
}

// Disabling kube-proxy and listing its addon contradict each other; either setting alone passes.
k8s::FieldErrors validateKubeProxy(const AWSManagedControlPlane& o) {
  if (!o.spec.kubeProxy.disable || !HasAddon(o, "kube-proxy")) return {};
  return {k8s::Invalid(k8s::FieldPath("spec", {"kubeProxy", "disable"}), true,
                       "cannot disable kube-proxy if the kube-proxy addon is specified")};
}

k8s::FieldErrors validateDisableVPCCNI(const AWSManagedControlPlane& o) {
  if (!o.spec.disableVPCCNI || !HasAddon(o, "vpc-cni")) return {};
  return {k8s::Invalid(k8s::FieldPath("spec", {"disableVPCCNI"}), true,
                       "cannot disable vpc cni if the vpc-cni addon is specified")};
}

// The checks create and update share, after the name checks.
void CommonRules(const AWSManagedControlPlane& o, const AWSManagedControlPlane* old, k8s::FieldErrors& errs) {
  // No check stops the later ones, so one refusal can list every problem, in this order.
  Append(errs, validateEKSVersion(o, old));
  Append(errs, o.spec.bastion.Validate());
  Append(errs, validateIAMAuthConfig(o));
  Append(errs, validateSecondaryCIDR(o));
  Append(errs, validateEKSAddons(o));
  Append(errs, validateDisableVPCCNI(o));
  Append(errs, validateKubeProxy(o));
  Append(errs, aws::Tags::Validate(o.spec.additionalTags));
}

}  // namespace

// --- hooks ----------------------------------------------------------------------

void AWSManagedControlPlane::Default() {
  const auto& log = AWSManagedControlPlaneLog();
  log.Info("AWSManagedControlPlane setting defaults", "name", metadata.name);
  // A name that is already set is left alone.
  if (spec.eksClusterName.empty()) {
    log.Info("EKSClusterName is empty, generating name");
    auto name = ::nerith::aws::eks::GenerateEKSName(metadata.name, metadata.namespace_, ::nerith::aws::eks::kMaxClusterNameLength);
    if (!name) {
      log.Error(name.error(), "failed to create EKS cluster name");
      // A default cannot refuse the object, so the failure is only logged. The name stays empty,
      // the remaining defaults are skipped, and validateEKSClusterName then refuses the object.
      return;
    }
    log.Info("defaulting EKS cluster name", "cluster-name", *name);
    spec.eksClusterName = *name;
  }
  // Set ahead of the version step, so an unparsable version does not leave the identity empty.
  if (!spec.identityRef) spec.identityRef = aws::AWSIdentityReference{.name = "default", .kind = "AWSClusterControllerIdentity"};
  if (spec.version) {
    auto v = normalizeVersion(*spec.version);
    if (!v) {
      log.Error(v.error(), "couldn't parse version");
      // The version stays as written, so validateEKSVersion can report it with the original text.
      // The bastion and network defaults below are not applied in this case.
      return;
    }
    spec.version = *v;
  }
  aws::SetDefaults_Bastion(spec.bastion);
  aws::SetDefaults_NetworkSpec(spec.networkSpec);
}

Error AWSManagedControlPlane::ValidateCreate() const {
  AWSManagedControlPlaneLog().Info("AWSManagedControlPlane validate create", "name", metadata.name);
  k8s::FieldErrors errs = validateEKSClusterName(*this);
  CommonRules(*this, nullptr, errs);
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSManagedControlPlane::ValidateUpdate(const k8s::Object* old) const {
  AWSManagedControlPlaneLog().Info("AWSManagedControlPlane validate update", "name", metadata.name);
  // The pointer cast gives null both for a null old object and for one of another kind, and either
  // case is refused as an internal error.
  const auto* was = dynamic_cast<const AWSManagedControlPlane*>(old);
  if (!was) {
    return k8s::NewInvalid({kGroup, "AWSManagedControlPlane"}, metadata.name,
                           {k8s::InternalError(k8s::FieldPath(), Error::Format("failed to convert old AWSManagedControlPlane to object"))});
  }
  k8s::FieldErrors errs = validateEKSClusterName(*this);
  Append(errs, validateEKSClusterNameSame(*this, *was));
  CommonRules(*this, was, errs);
  if (spec.region != was->spec.region) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"region"}), spec.region, "field is immutable"));
  }
  // Encryption may be switched on by an update but not removed once stored.
  if (was->spec.encryptionConfig && !spec.encryptionConfig) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"encryptionConfig"}), k8s::Shown::Null(),
                                "disabling EKS encryption is not allowed after it has been enabled"));
  }
  // Providers are compared only when both objects name one, which the dereferences also rely on.
  // Adding a provider to a stored config without one passes.
  if (was->spec.encryptionConfig && spec.encryptionConfig && was->spec.encryptionConfig->provider &&
      spec.encryptionConfig->provider && *was->spec.encryptionConfig->provider != *spec.encryptionConfig->provider) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"encryptionConfig", "provider"}), *spec.encryptionConfig->provider,
                                "changing EKS encryption is not allowed after it has been enabled"));
  }
  // The reference may be changed to another identity but not dropped. Default fills an absent one,
  // so this concerns objects that arrive without having been defaulted.
  if (was->spec.identityRef && !spec.identityRef) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"identityRef"}), k8s::Shown::Null(), "field cannot be set to nil"));
  }
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSManagedControlPlane::ValidateDelete() const {
  AWSManagedControlPlaneLog().Info("AWSManagedControlPlane validate delete", "name", metadata.name);
  return {};
}

}  // namespace nerith::aws::eks::v1beta1
