/*
 * Pins down how TwoNodeMeta works out roles from its host pointers and how it and HostMeta are
 * written as JSON. Roles are judged by comparing addresses, while Promote and Demote repoint
 * Leader and Follower at the objects held in LocalHost and AltHost. The host objects are therefore
 * shared: a change made through one pointer shows through the other, and Clone is the way to get a
 * separate one.
 */
#include "domain/two_node.h"

#include <gtest/gtest.h>

namespace nerith::domain {
namespace {

// Two calls with one address give equal but distinct objects, so the equal-address case cannot
// pass through pointer identity.
std::shared_ptr<HostMeta> Host(std::string addr, std::vector<std::string> internal = {}) {
  return std::make_shared<HostMeta>(HostMeta{"h-" + addr, addr, std::move(internal), "uid-" + addr});
}

TEST(TwoNodeMetaTest, RoleTests) {
  struct Case {
    std::string name;
    std::shared_ptr<HostMeta> local, follower;
    bool want;
  };
  const Case cases[] = {
      {"shared internal address wins over differing addresses", Host("a", {"10.0.0.1", "10.0.0.2"}),
       Host("b", {"10.0.0.2"}), true},
      {"no internal addresses, equal addresses", Host("10.1.1.1"), Host("10.1.1.1"), true},
      {"no internal addresses, different addresses", Host("10.1.1.1"), Host("10.1.1.2"), false},
      {"internal addresses disjoint, addresses differ", Host("a", {"1"}), Host("b", {"2"}), false},
      {"absent follower", Host("a"), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoNodeMeta m{.LocalHost = c.local, .Follower = c.follower};
    EXPECT_EQ(m.IsFollower(), c.want);
  }
}

TEST(TwoNodeMetaTest, PromoteAndDemoteRepointTheHosts) {
  TwoNodeMeta m{.LocalHost = Host("10.0.0.1"), .AltHost = Host("10.0.0.2")};
  m.Promote();
  EXPECT_TRUE(m.IsLeader());
  EXPECT_FALSE(m.IsFollower());
  EXPECT_EQ(m.Leader.get(), m.LocalHost.get());
  EXPECT_TRUE(m.HasFollower("10.0.0.2"));
  m.Demote();
  EXPECT_TRUE(m.IsFollower());
  EXPECT_EQ(m.Leader.get(), m.AltHost.get());
  m.LocalHost->Name = "renamed";  // shared, not copied
  EXPECT_EQ(m.Follower->Name, "renamed");
  EXPECT_NE(m.LocalHost->Clone().get(), m.LocalHost.get());
}

TEST(TwoNodeMetaTest, StringWritesEveryKey) {
  EXPECT_EQ(TwoNodeMeta{}.String(),
            R"({"localHost":null,"altHost":null,"leader":null,"follower":null,"controlPlaneEndpoint":"",)"
            R"("lastModified":"","cloudConfigUid":"","machinePoolName":""})");
  // An empty address list is written as null, not as [].
  HostMeta h{"n", "10.0.0.1", {}, "u"};
  EXPECT_EQ(h.Json(), R"({"name":"n","address":"10.0.0.1","iaddresses":null,"uid":"u"})");
  auto r = h.JsonReader();
  // The document is 61 bytes, so one read into 128 bytes takes it whole.
  char buf[128];
  auto n = r->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), h.Json());
}

}  // namespace
}  // namespace nerith::domain
