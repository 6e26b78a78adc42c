// Role records of a two-node edge cluster: the two hosts as seen from one of
// them, and which of them leads and which follows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/io/io.h"

namespace nerith::domain {

struct HostMeta {
  std::string Name;
  std::string Address;
  std::vector<std::string> IAddresses;  // internal addresses
  std::string UID;
  bool operator==(const HostMeta&) const = default;

  std::shared_ptr<HostMeta> Clone() const { return std::make_shared<HostMeta>(*this); }
  // A reader over the record's compact JSON, keys in member order.
  std::unique_ptr<io::Reader> JsonReader() const;
  std::string Json() const;
};

// `Leader` and `Follower` point at the same records as `LocalHost` and
// `AltHost`: promoting and demoting re-point them, never copy.
struct TwoNodeMeta {
  std::shared_ptr<HostMeta> LocalHost;
  std::shared_ptr<HostMeta> AltHost;
  std::shared_ptr<HostMeta> Leader;
  std::shared_ptr<HostMeta> Follower;
  std::string ControlPlaneEndpoint;
  std::string LastModified;
  std::string CloudConfigUid;
  std::string MachinePoolName;

  // Compact JSON, keys in member order, every key written (absent hosts as null).
  std::string String() const;
  // Whether the local host is the leader (follower): an internal address in
  // common, else equal addresses. False when either host is absent.
  bool IsLeader() const;
  bool IsFollower() const;
  // The follower's address equals `address` exactly.
  bool HasFollower(const std::string& address) const;
  void Promote();
  void Demote();
};

}  // namespace nerith::domain
