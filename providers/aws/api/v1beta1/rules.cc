// The operations on the AWS network, tag, bastion and bucket records and the
// validators every AWS kind's rules share.
#include "providers/aws/api/v1beta1/rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/net/ip.h"
#include "providers/aws/api/v1beta1/awscluster_types.h"
#include "providers/aws/api/v1beta1/groupversion_info.h"

namespace nerith::aws::v1beta1 {

namespace {

using StringSet = std::set<std::string, std::less<>>;

// Works on a copy, so neither input set changes. The instance state sets below use it to build
// each wider set from the narrower one.
StringSet Union(const StringSet& a, const StringSet& b) {
  StringSet out = a;
  out.insert(b.begin(), b.end());
  return out;
}

constexpr std::string_view kOwned = "owned";
constexpr std::string_view kCloudProviderPrefix = "kubernetes.io/cluster/";
// Sizes are counted in bytes, which equals characters for the ASCII text TagChar accepts. The
// error texts in Tags::Validate spell these limits out, so a change here needs one there too.
constexpr std::size_t kMaxTagKey = 128, kMaxTagValue = 256, kMaxTags = 50;

// Explicit ranges keep the result independent of the locale. Bytes outside ASCII match neither the
// ranges nor the listed marks, so they are refused.
bool TagChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" _.:/=+-@").find(c) != std::string_view::npos;
}

// Empty text passes, since there is no character to object to. That allows empty tag values and is
// why Tags::Validate tests for an empty key separately.
bool TagText(std::string_view s) { return std::all_of(s.begin(), s.end(), TagChar); }

bool HasValue(const std::optional<Tags>& t, const std::string& key, std::string_view want) {
  if (!t) return false;
  auto it = t->find(key);
  return it != t->end() && it->second == want;
}

// Sorts both lists and compares them.
bool SortedEqual(std::optional<std::vector<std::string>>& a, std::optional<std::vector<std::string>>& b) {
  // An absent list counts as length 0 and so equals an empty one. Order is ignored but repeats are
  // not: b, a equals a, b, while a, a differs from a, b. When the lengths differ the function
  // returns before sorting.
  std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  if (a) std::sort(a->begin(), a->end());
  if (b) std::sort(b->begin(), b->end());
  for (std::size_t i = 0; i < na; ++i) {
    if ((*a)[i] != (*b)[i]) return false;
  }
  return true;
}

}  // namespace

// --- sets and SSH key names ---------------------------------------------------

const StringSet& RunningInstanceStates() {
  // A function-local static is built on first use, once even with several threads, and lives until
  // the program ends, so callers may keep the reference.
  static const StringSet s = {"pending", "running"};
  return s;
}
const StringSet& OperationalInstanceStates() {
  // Calling the narrower set's function, instead of reading a global, makes sure that set exists
  // before it is copied.
  static const StringSet s = Union(RunningInstanceStates(), {"stopping", "stopped"});
  return s;
}
const StringSet& KnownInstanceStates() {
  // Holds six states: the four operational ones and the two added here.
  static const StringSet s = Union(OperationalInstanceStates(), {"shutting-down", "terminated"});
  return s;
}
const StringSet& FastVolumeTypes() {
  static const StringSet s = {"io1", "io2"};
  return s;
}
const StringSet& IopsVolumeTypes() {
  // VolumeTypeChecks demands an IOPS value for each type listed here, so adding a type makes IOPS
  // mandatory for it.
  static const StringSet s = {"io1", "io2"};
  return s;
}

bool MatchesSSHKeyName(std::string_view name) {
  // The pattern "^[[:graph:]]+([[:print:]]*[[:graph:]]+)*$" in one pass.
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  // Spaces are allowed inside the name but not at its ends: "my key" passes, " key" does not.
  // Tabs, other control characters and non-ASCII bytes fall outside 0x20 to 0x7E, whether char is
  // signed or not.
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

k8s::FieldErrors validateSSHKeyName(const std::optional<std::string>& name) {
  // An absent or empty name means no key was chosen and is accepted. The emptiness test has to
  // come first because MatchesSSHKeyName returns false for empty text.
  if (!name || name->empty() || MatchesSSHKeyName(*name)) return {};
  return {k8s::Invalid(k8s::FieldPath("sshKeyName"), *name,
                       "Name is invalid. Must be specified in ASCII and must not start or end in whitespace")};
}

// Only the annotation's presence counts; its value is not read, so even "false" marks the object
// as externally managed.
bool IsExternallyManaged(const k8s::ObjectMeta& meta) { return meta.annotations.contains(std::string(kManagedByAnnotation)); }

namespace rules {

// Last step of the list-building validators: no errors means success, otherwise all of them go
// into one "invalid" error that names the object's group, kind and name.
Error Verdict(const k8s::TypeMeta& type, const k8s::ObjectMeta& meta, const k8s::FieldErrors& errs) {
  if (errs.empty()) return {};
  k8s::GroupVersionKind gvk = type.GroupVersionKindOf();
  return k8s::NewInvalid({gvk.Group, gvk.Kind}, meta.name, errs);
}

// The text is passed as an argument and not as the format string, so braces in a user's value are
// not read as placeholders.
Error AsError(const k8s::FieldError& fe) { return Error::Format("{}", fe.Text()); }

// Keeps an absent value, shown as null, apart from a present empty string.
k8s::Shown ShownOpt(const std::optional<std::string>& v) { return v ? k8s::Shown(*v) : k8s::Shown::Null(); }

}  // namespace rules

// --- text forms and management ------------------------------------------------

std::string VPCSpec::String() const { return fmt::format("id={}", id); }
// The flag prints as a word, for example "id=s1/az=z1/public=true".
std::string SubnetSpec::String() const { return fmt::format("id={}/az={}/public={}", id, availabilityZone, isPublic); }
std::string SecurityGroup::String() const { return fmt::format("id={}/name={}", id, name); }
std::string IngressRule::String() const {
  return fmt::format("protocol={}/range=[{}-{}]/description={}", protocol, fromPort, toPort, description);
}

// Unmanaged means the VPC has an ID but no tag marking it as owned by this cluster. An empty ID,
// as before the VPC exists, therefore counts as managed.
bool VPCSpec::IsUnmanaged(std::string_view cluster) const { return !id.empty() && !Tags::HasOwned(tags, cluster); }
bool VPCSpec::IsManaged(std::string_view cluster) const { return !IsUnmanaged(cluster); }

bool ClassicELB::IsUnmanaged(std::string_view cluster) const {
  std::optional<Tags> t;
  // The load balancer keeps its tags in a different container, so they are copied into Tags for
  // HasOwned; absent tags stay absent. The rule is the VPC's, with the name in place of the ID.
  if (tags) t = Tags(tags->begin(), tags->end());
  return !name.empty() && !Tags::HasOwned(t, cluster);
}
bool ClassicELB::IsManaged(std::string_view cluster) const { return !IsUnmanaged(cluster); }

// --- subnets --------------------------------------------------------------------

std::map<std::string, SubnetSpec> Subnets::ToMap() const {
  std::map<std::string, SubnetSpec> out;
  // When subnets share an ID the last one wins, unlike FindByID, which returns the first. Subnets
  // without an ID all fall on the empty key.
  for (const SubnetSpec& s : *this) out[s.id] = s;
  return out;
}

std::vector<std::string> Subnets::IDs() const {
  std::vector<std::string> out;
  for (const SubnetSpec& s : *this) out.push_back(s.id);
  return out;
}

std::optional<SubnetSpec> Subnets::FindByID(std::string_view id) const {
  // Returns a copy, so changing the result does not change the list.
  for (const SubnetSpec& s : *this) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

std::optional<SubnetSpec> Subnets::FindEqual(const SubnetSpec& want) const {
  for (const SubnetSpec& s : *this) {
    // Either match is enough, and list order decides: an earlier subnet with the same CIDR block
    // is returned before a later one with the same ID. The emptiness test keeps a wanted subnet
    // without an ID from matching others that have none.
    if ((!want.id.empty() && s.id == want.id) || s.cidrBlock == want.cidrBlock) return s;
  }
  return std::nullopt;
}

namespace {
// Copies the matching subnets in their original order; the three filters below differ only in the
// test they pass in.
template <class Pred>
Subnets SubnetsWhere(const Subnets& in, Pred keep) {
  Subnets out;
  for (const SubnetSpec& s : in) {
    if (keep(s)) out.push_back(s);
  }
  return out;
}
}  // namespace

Subnets Subnets::FilterPrivate() const {
  return SubnetsWhere(*this, [](const SubnetSpec& s) { return !s.isPublic; });
}
Subnets Subnets::FilterPublic() const {
  return SubnetsWhere(*this, [](const SubnetSpec& s) { return s.isPublic; });
}
Subnets Subnets::FilterByZone(std::string_view zone) const {
  return SubnetsWhere(*this, [zone](const SubnetSpec& s) { return s.availabilityZone == zone; });
}

std::vector<std::string> Subnets::GetUniqueZones() const {
  std::vector<std::string> out;
  for (const SubnetSpec& s : *this) {
    // Zones keep the order in which they first appear: b, a, b gives b, a.
    if (std::find(out.begin(), out.end(), s.availabilityZone) == out.end()) out.push_back(s.availabilityZone);
  }
  return out;
}

// --- ingress rules --------------------------------------------------------------

bool IngressRule::Equals(IngressRule& o) {
  // Comparing sorts the CIDR and security group ID lists of both rules in place, which is why
  // neither side is const. Callers must not rely on the order of those lists afterwards.
  if (!SortedEqual(cidrBlocks, o.cidrBlocks)) return false;
  if (!SortedEqual(sourceSecurityGroupIds, o.sourceSecurityGroupIds)) return false;
  if (description != o.description || protocol != o.protocol) return false;
  // Ports matter only for these protocols; "58" is the protocol number of ICMPv6. For others, such
  // as "4", two rules with different port ranges count as equal.
  if (protocol == "tcp" || protocol == "udp" || protocol == "icmp" || protocol == "58") {
    return fromPort == o.fromPort && toPort == o.toPort;
  }
  return true;
}

// Returns the rules of this list that have no equal in `other`. One match covers every repeat: A,
// A, B without A gives B. The comparisons may reorder lists inside the rules of both inputs.
IngressRules IngressRules::Difference(IngressRules& other) {
  IngressRules out;
  for (IngressRule& r : *this) {
    bool found = false;
    for (IngressRule& o : other) {
      if (r.Equals(o)) {
        found = true;
        break;
      }
    }
    if (!found) out.push_back(r);
  }
  return out;
}

// --- tags -----------------------------------------------------------------------

bool Tags::Equals(const std::optional<Tags>& t, const std::optional<Tags>& other) { return t == other; }

// Looks for a key made of the provider prefix, "cluster/" and the cluster name. The value has to
// be exactly "owned"; any other value does not count as ownership.
bool Tags::HasOwned(const std::optional<Tags>& t, std::string_view cluster) {
  return HasValue(t, fmt::format("{}cluster/{}", ProviderTagPrefix, cluster), kOwned);
}

// The same test on the cloud provider's key: for cluster "c1" that is "kubernetes.io/cluster/c1".
// The two ownership marks are independent of each other.
bool Tags::HasAWSCloudProviderOwned(const std::optional<Tags>& t, std::string_view cluster) {
  return HasValue(t, fmt::format("{}{}", kCloudProviderPrefix, cluster), kOwned);
}

// An empty result can mean no tags, no role tag or a role tag with an empty value.
std::string Tags::GetRole(const std::optional<Tags>& t) {
  if (!t) return {};
  auto it = t->find(fmt::format("{}role", ProviderTagPrefix));
  return it == t->end() ? std::string() : it->second;
}

Tags Tags::Difference(const std::optional<Tags>& t, const std::optional<Tags>& other) {
  Tags out;
  if (!t) return out;
  for (const auto& [k, v] : *t) {
    if (other) {
      auto it = other->find(k);
      // Skips a tag only when key and value both match: a=1, b=2 against a=1, b=3 leaves b=2. Keys
      // found only in `other` are not reported.
      if (it != other->end() && it->second == v) continue;
    }
    out[k] = v;
  }
  return out;
}

void Tags::Merge(std::optional<Tags>& t, const std::optional<Tags>& other) {
  // With nothing to add, an absent `t` stays absent instead of turning into an empty map.
  // Otherwise the values of `other` replace those of `t` under the same key.
  if (!other || other->empty()) return;
  if (!t) t.emplace();
  for (const auto& [k, v] : *other) (*t)[k] = v;
}

k8s::FieldErrors Tags::Validate(const std::optional<Tags>& t) {
  k8s::FieldErrors errs;
  if (!t) return errs;
  const k8s::FieldPath path("spec", {"additionalTags"});
  constexpr const char* kChars = " cannot have characters other than alphabets, numbers, spaces and _ . : / = + - @ .";
  // The tests are independent, so one tag can give several errors. All carry the same path, and
  // the key or value shown tells which tag is meant.
  for (const auto& [k, v] : *t) {
    if (k.empty()) errs.push_back(k8s::Invalid(path, k, "key cannot be empty"));
    if (k.size() > kMaxTagKey) errs.push_back(k8s::Invalid(path, k, "key cannot be longer than 128 characters"));
    if (v.size() > kMaxTagValue) errs.push_back(k8s::Invalid(path, v, "value cannot be longer than 256 characters"));
    // The colon is an allowed character, so the character test alone would let this prefix
    // through. The comparison is case-sensitive.
    if (k.starts_with("aws:")) errs.push_back(k8s::Invalid(path, k, "user created tag's key cannot have prefix aws:"));
    if (!TagText(k)) errs.push_back(k8s::Invalid(path, k, std::string("key") + kChars));
    if (!TagText(v)) errs.push_back(k8s::Invalid(path, v, std::string("value") + kChars));
  }
  // Exactly 50 tags pass and 51 fail, with a single error showing the whole map.
  if (t->size() > kMaxTags) {
    errs.push_back(k8s::Invalid(path, k8s::ShownJson(*t), "user created tags cannot be more than 50"));
  }
  return errs;
}

// --- bastion and bucket ---------------------------------------------------------

k8s::FieldErrors Bastion::Validate() const {
  const k8s::FieldPath path("spec", {"bastion", "allowedCIDRBlocks"});
  bool blocks = allowedCIDRBlocks && !allowedCIDRBlocks->empty();
  // Returns at once, so on this conflict the blocks themselves are not parsed. An empty list is no
  // conflict.
  if (disableIngressRules && blocks) {
    return {k8s::Forbidden(path, "cannot be set if spec.bastion.disableIngressRules is true")};
  }
  k8s::FieldErrors errs;
  if (!blocks) return errs;
  for (std::size_t i = 0; i < allowedCIDRBlocks->size(); ++i) {
    const std::string& b = (*allowedCIDRBlocks)[i];
    // The path carries the position of the bad block: if only the second of two fails, the error
    // points to index 1.
    if (!net::ParseCIDR(b)) errs.push_back(k8s::Invalid(path.Index(static_cast<std::int64_t>(i)), b, "must be a valid CIDR block"));
  }
  return errs;
}

namespace {
k8s::FieldErrors validateS3BucketName(const std::string& name) {
  // The test is inverted: a name that parses as an IP address is the one refused.
  if (!net::IP::Parse(name)) return {};
  return {k8s::Invalid(k8s::FieldPath("spec", {"s3Bucket", "name"}), name,
                       "must not be formatted as an IP address (for example, 192.168.5.4)")};
}
}  // namespace

// The bucket is optional and an absent one passes. Once present, it needs a name, a control-plane
// profile and at least one node profile.
k8s::FieldErrors S3Bucket::Validate(const std::optional<S3Bucket>& b) {
  k8s::FieldErrors errs;
  if (!b) return errs;
  const k8s::FieldPath root("spec", {"s3Bucket"});
  constexpr const char* kEmpty = "can't be empty";
  if (b->name.empty()) errs.push_back(k8s::Required(root.Child("name"), kEmpty));
  if (b->controlPlaneIAMInstanceProfile.empty()) {
    errs.push_back(k8s::Required(root.Child("controlPlaneIAMInstanceProfiles"), kEmpty));
  }
  const k8s::FieldPath nodes = root.Child("nodesIAMInstanceProfiles");
  if (!b->nodesIAMInstanceProfiles || b->nodesIAMInstanceProfiles->empty()) {
    errs.push_back(k8s::Required(nodes, kEmpty));
  } else {
    // Blank entries are reported one by one with their index, so a list of "nodes" and "" gives
    // one error at index 1.
    for (std::size_t i = 0; i < b->nodesIAMInstanceProfiles->size(); ++i) {
      if ((*b->nodesIAMInstanceProfiles)[i].empty()) {
        errs.push_back(k8s::Required(nodes.Index(static_cast<std::int64_t>(i)), kEmpty));
      }
    }
  }
  // An empty name has already been reported as required, so only a real name goes on to the
  // address check.
  if (!b->name.empty()) {
    k8s::FieldErrors more = validateS3BucketName(b->name);
    errs.insert(errs.end(), more.begin(), more.end());
  }
  return errs;
}

}  // namespace nerith::aws::v1beta1
