// The list options of the network and subnet list requests of the OpenStack
// Networking API. Each option that is not empty (empty text, zero, absent
// flag) becomes one query parameter; the others are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerith::openstack::v1alpha6 {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct NetworkListOpts {
  std::string Status;
  std::string Name;
  std::string Description;
  std::optional<bool> AdminStateUp;
  std::string TenantID;
  std::string ProjectID;
  std::optional<bool> Shared;
  std::string ID;
  std::string Marker;
  std::int64_t Limit = 0;
  std::string SortKey;
  std::string SortDir;
  std::string Tags;
  std::string TagsAny;
  std::string NotTags;
  std::string NotTagsAny;

  // The query parameters in the order of the options.
  QueryParams Query() const;
  // The query text: parameters sorted by name, values escaped ("" for none).
  std::string QueryString() const;
  friend bool operator==(const NetworkListOpts&, const NetworkListOpts&) = default;
};

struct SubnetListOpts {
  std::string Name;
  std::string Description;
  std::optional<bool> EnableDHCP;
  std::string NetworkID;
  std::string TenantID;
  std::string ProjectID;
  std::int64_t IPVersion = 0;
  std::string GatewayIP;
  std::string CIDR;
  std::string IPv6AddressMode;
  std::string IPv6RAMode;
  std::string ID;
  std::string SubnetPoolID;
  std::int64_t Limit = 0;
  std::string Marker;
  std::string SortKey;
  std::string SortDir;
  std::string Tags;
  std::string TagsAny;
  std::string NotTags;
  std::string NotTagsAny;

  QueryParams Query() const;
  std::string QueryString() const;
  friend bool operator==(const SubnetListOpts&, const SubnetListOpts&) = default;
};

}  // namespace nerith::openstack::v1alpha6
