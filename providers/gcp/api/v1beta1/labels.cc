// The label map's and the subnet list's methods.
#include <fmt/format.h>

#include "platform/text/quote.h"
#include "providers/gcp/api/v1beta1/gcpcluster_types.h"

namespace nerith::gcp::v1beta1 {

namespace {

constexpr std::string_view kClusterTagKeyPrefix = "capg-cluster-";
constexpr std::string_view kNameGCPProviderOwner = "owned";
constexpr std::string_view kRoleTagKey = "capg-role";

// Keys that may stand unquoted in a compute filter: anything else could end
// the comparison and add terms of its own.
bool FilterKey(std::string_view key) {
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

// Two absent maps are equal, but an absent map and an empty one are not.
bool Labels::Equals(const std::optional<Labels>& l, const std::optional<Labels>& other) { return l == other; }

// The cluster's name is part of the key, so for cluster "c1" the label "capg-cluster-c1" must
// exist with the value "owned"; any other value counts as not owned.
bool Labels::HasOwned(const std::optional<Labels>& l, std::string_view cluster) {
  if (!l) return false;
  auto it = l->find(fmt::format("{}{}", kClusterTagKeyPrefix, cluster));
  return it != l->end() && it->second == kNameGCPProviderOwner;
}

// An absent map, a missing key and an empty role all give the empty string.
std::string Labels::GetRole(const std::optional<Labels>& l) {
  if (!l) return {};
  auto it = l->find(std::string(kRoleTagKey));
  return it == l->end() ? std::string() : it->second;
}

// Writes one parenthesised term per label, each followed by a space, the last one included. The
// first unfit key fails the whole call and drops the terms built so far.
Result<std::string> Labels::ToComputeFilter(const std::optional<Labels>& l) {
  std::string out;
  if (!l) return out;
  for (const auto& [k, v] : *l) {
    if (!FilterKey(k)) {
      return Fail(Error::Format("label key {} cannot stand in a compute filter: only lower-case letters, digits, "
                                "\"_\" and \"-\" can",
                                text::Quote(k)));
    }
    out += fmt::format("(labels.{} = {}) ", k, text::Quote(v));
  }
  return out;
}

// Keeps the entries of `l` that `other` lacks or holds with another value; keys found only in
// `other` are ignored. For example {a:1, b:2} against {a:1, b:3, c:4} gives {b:2}.
Labels Labels::Difference(const std::optional<Labels>& l, const std::optional<Labels>& other) {
  Labels out;
  if (!l) return out;
  for (const auto& [k, v] : *l) {
    if (other) {
      auto it = other->find(k);
      if (it != other->end() && it->second == v) continue;
    }
    out.emplace(k, v);
  }
  return out;
}

// Changes `l` in place and returns it; on a shared key the value from `other` wins. With nothing
// to add an absent map stays absent, a difference Equals can see.
std::optional<Labels>& Labels::AddLabels(std::optional<Labels>& l, const std::optional<Labels>& other) {
  if (!other || other->empty()) return l;
  if (!l) l.emplace();
  for (const auto& [k, v] : *other) (*l)[k] = v;
  return l;
}

void Labels::DeepCopyInto(const std::optional<Labels>& l, Labels& out) { out = l ? *l : Labels{}; }

std::string SubnetSpec::String() const { return fmt::format("name={}/region={}", name, region); }

// When two subnets share a name the last one wins here, while FindByName returns the first.
std::map<std::string, SubnetSpec> Subnets::ToMap() const {
  std::map<std::string, SubnetSpec> out;
  for (const SubnetSpec& s : *this) out[s.name] = s;
  return out;
}

std::optional<SubnetSpec> Subnets::FindByName(std::string_view name) const {
  for (const SubnetSpec& s : *this) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

// No match gives an absent list, never an empty one. Matches keep their order.
std::optional<Subnets> Subnets::FilterByRegion(std::string_view region) const {
  std::optional<Subnets> out;
  for (const SubnetSpec& s : *this) {
    if (s.region != region) continue;
    if (!out) out.emplace();
    out->push_back(s);
  }
  return out;
}

void Subnets::DeepCopyInto(const std::optional<Subnets>& s, Subnets& out) { out = s ? *s : Subnets{}; }

}  // namespace nerith::gcp::v1beta1
