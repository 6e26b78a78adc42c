/*
 * Writes the two-node role records as JSON and works out or swaps the roles of the two hosts.
 * String and Json share one host writer, so a host looks the same alone and nested. The roles are
 * not stored as flags: IsLeader and IsFollower compare the local host with the host a role points
 * at, and Promote and Demote re-point both roles together.
 */
#include "domain/two_node.h"

#include <set>

#include "platform/json/json.h"

namespace nerith::domain {

namespace {

void writeHost(json::Writer& w, const std::shared_ptr<HostMeta>& h) {
  if (!h) {
    w.Null();
    return;
  }
  w.BeginObject();
  w.Key("name");
  w.String(h->Name);
  w.Key("address");
  w.String(h->Address);
  w.Key("iaddresses");
  if (h->IAddresses.empty()) {
    w.Null();  // an absent list; the record does not tell empty from absent
  } else {
    w.BeginArray();
    for (const auto& a : h->IAddresses) w.String(a);
    w.EndArray();
  }
  w.Key("uid");
  w.String(h->UID);
  w.EndObject();
}

// One shared internal address is enough, even if Address differs: {a, b} and {b, c} match through
// b. Without a common one, Address decides, and two empty addresses count as equal.
bool sameHost(const std::shared_ptr<HostMeta>& local, const std::shared_ptr<HostMeta>& other) {
  if (!local || !other) return false;
  std::set<std::string> mine(local->IAddresses.begin(), local->IAddresses.end());
  for (const auto& a : other->IAddresses) {
    if (mine.contains(a)) return true;
  }
  return local->Address == other->Address;
}

}  // namespace

std::string HostMeta::Json() const {
  json::Writer w;
  // writeHost takes a shared_ptr, so the record is copied; this also works for a HostMeta that no
  // shared_ptr owns.
  writeHost(w, std::make_shared<HostMeta>(*this));
  return w.Take().value_or("");
}

std::unique_ptr<io::Reader> HostMeta::JsonReader() const { return std::make_unique<io::StringReader>(Json()); }

std::string TwoNodeMeta::String() const {
  json::Writer w;
  w.BeginObject();
  w.Key("localHost");
  writeHost(w, LocalHost);
  w.Key("altHost");
  writeHost(w, AltHost);
  w.Key("leader");
  writeHost(w, Leader);
  w.Key("follower");
  writeHost(w, Follower);
  w.Key("controlPlaneEndpoint");
  w.String(ControlPlaneEndpoint);
  w.Key("lastModified");
  w.String(LastModified);
  w.Key("cloudConfigUid");
  w.String(CloudConfigUid);
  w.Key("machinePoolName");
  w.String(MachinePoolName);
  w.EndObject();
  return w.Take().value_or("");
}

bool TwoNodeMeta::IsLeader() const { return sameHost(LocalHost, Leader); }
bool TwoNodeMeta::IsFollower() const { return sameHost(LocalHost, Follower); }
bool TwoNodeMeta::HasFollower(const std::string& address) const { return Follower && Follower->Address == address; }

void TwoNodeMeta::Promote() {
  // An absent host is carried into its role as null, after which the matching role test returns
  // false.
  Leader = LocalHost;
  Follower = AltHost;
}

void TwoNodeMeta::Demote() {
  Leader = AltHost;
  Follower = LocalHost;
}

}  // namespace nerith::domain
