// The network and subnet filters as list options of the Networking API, and
// the comparison of security group rules.
#include <string>

#include "platform/http/header.h"
#include "providers/openstack/listopts.h"
#include "providers/openstack/openstackcluster_types.h"
#include "providers/openstack/openstackmachine_types.h"

namespace nerith::openstack::v1alpha6 {

namespace {

// Filters become query parameters in two steps: ToListOpt copies a filter into list options, and
// Query passes those through this collector, which drops the unset ones. Pairs stay in the order
// they are added, so the order of calls in Query is what its callers see, while QueryString
// encodes the same pairs sorted by name. The comparison of security group rules stands apart from
// this path.
struct Params {
  QueryParams out;
  void text(const char* name, const std::string& v) {
    if (!v.empty()) out.emplace_back(name, v);
  }
  // Zero stands for unset, so a limit of 0 is never sent.
  void number(const char* name, std::int64_t v) {
    if (v != 0) out.emplace_back(name, std::to_string(v));
  }
  // Three states: absent sends nothing, while a present false is sent as "false" and still narrows
  // the list.
  void flag(const char* name, const std::optional<bool>& v) {
    if (v) out.emplace_back(name, *v ? "true" : "false");
  }
};

// Grouping by name gives up the order of the pairs: status=ACTIVE followed by name=net comes out
// as name=net&status=ACTIVE. Values sharing a name would all be kept.
std::string encode(const QueryParams& q) {
  http::Values v;
  for (const auto& [name, value] : q) v[name].push_back(value);
  return http::EncodeValues(v);
}

}  // namespace

// Every value passes as it is: a tag text is neither split, joined nor
// trimmed.
NetworkListOpts NetworkFilter::ToListOpt() const {
  // Options not set here, such as Status and Limit, keep their defaults, and Query then leaves
  // them out.
  NetworkListOpts o;
  o.Name = name;
  o.Description = description;
  o.ProjectID = projectId;
  o.ID = id;
  o.Tags = tags;
  o.TagsAny = tagsAny;
  o.NotTags = notTags;
  o.NotTagsAny = notTagsAny;
  return o;
}

SubnetListOpts SubnetFilter::ToListOpt() const {
  SubnetListOpts o;
  o.Name = name;
  o.Description = description;
  o.ProjectID = projectId;
  // A version of 0 is copied like any other; Query drops it later, leaving the list open to both
  // families.
  o.IPVersion = ipVersion;
  o.GatewayIP = gatewayIP;
  o.CIDR = cidr;
  o.IPv6AddressMode = ipv6AddressMode;
  o.IPv6RAMode = ipv6RaMode;
  o.ID = id;
  o.Tags = tags;
  o.TagsAny = tagsAny;
  o.NotTags = notTags;
  o.NotTagsAny = notTagsAny;
  return o;
}

QueryParams NetworkListOpts::Query() const {
  Params p;
  p.text("status", Status);
  p.text("name", Name);
  p.text("description", Description);
  p.flag("admin_state_up", AdminStateUp);
  p.text("tenant_id", TenantID);
  p.text("project_id", ProjectID);
  p.flag("shared", Shared);
  p.text("id", ID);
  p.text("marker", Marker);
  p.number("limit", Limit);
  p.text("sort_key", SortKey);
  p.text("sort_dir", SortDir);
  p.text("tags", Tags);
  p.text("tags-any", TagsAny);
  p.text("not-tags", NotTags);
  p.text("not-tags-any", NotTagsAny);
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(p.out);
}

std::string NetworkListOpts::QueryString() const { return encode(Query()); }

QueryParams SubnetListOpts::Query() const {
  Params p;
  p.text("name", Name);
  p.text("description", Description);
  p.flag("enable_dhcp", EnableDHCP);
  p.text("network_id", NetworkID);
  p.text("tenant_id", TenantID);
  p.text("project_id", ProjectID);
  p.number("ip_version", IPVersion);
  p.text("gateway_ip", GatewayIP);
  p.text("cidr", CIDR);
  p.text("ipv6_address_mode", IPv6AddressMode);
  p.text("ipv6_ra_mode", IPv6RAMode);
  p.text("id", ID);
  p.text("subnetpool_id", SubnetPoolID);
  p.number("limit", Limit);
  p.text("marker", Marker);
  p.text("sort_key", SortKey);
  p.text("sort_dir", SortDir);
  p.text("tags", Tags);
  p.text("tags-any", TagsAny);
  p.text("not-tags", NotTags);
  p.text("not-tags-any", NotTagsAny);
  return std::move(p.out);
}

std::string SubnetListOpts::QueryString() const { return encode(Query()); }

// A rule that has no identifier yet can therefore equal one that has, but a different description
// alone makes two rules unequal.
bool SecurityGroupRule::Equal(const SecurityGroupRule& o) const {
  // The rule's identifier and its group's take no part.
  return direction == o.direction && description == o.description && etherType == o.etherType &&
         portRangeMin == o.portRangeMin && portRangeMax == o.portRangeMax && protocol == o.protocol &&
         remoteGroupID == o.remoteGroupID && remoteIPPrefix == o.remoteIPPrefix;
}

}  // namespace nerith::openstack::v1alpha6
