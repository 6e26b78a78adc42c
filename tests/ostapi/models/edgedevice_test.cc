// The edge host device record, its hardware inventory and properties, and
// the remote-access tunnel records.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// FailureShape writes one pair of parentheses per composite with the names of the failing fields
// inside. So "(hostAddress hostUid)" is two failures directly on the record, and "(((hostUid)))"
// is one failure below three composites: device, spec and host.
TEST(EdgeHostDevice, HostKeysAndRequiredFields) {
  // Seven keys are written even when nothing is set.
  V1EdgeHost empty;
  // The two required texts are written as null while unset, which keeps them apart from a given
  // "". The other texts and the flag show their empty values instead.
  EXPECT_EQ(WriteModel(empty),
            R"({"disableAutoRegister":false,"hostAddress":null,"hostAuthToken":"","hostChecksum":"",)"
            R"("hostPairingKey":"","hostUid":null,"macAddress":""})");
  EXPECT_EQ(FailureShape(empty.Validate()), "(hostAddress hostUid)");

  // Present but empty texts are enough.
  auto present = ReadModel<V1EdgeHost>(R"({"hostAddress":"","hostUid":""})");
  EXPECT_FALSE(present.Validate());
  // An explicit null counts as missing, unlike the empty texts just above.
  auto null_uid = ReadModel<V1EdgeHost>(R"({"hostAddress":"10.0.0.1","hostUid":null})");
  EXPECT_EQ(FailureShape(null_uid.Validate()), "(hostUid)");

  // A failure deep in the record keeps its own name inside nested composites.
  auto device = ReadModel<V1EdgeHostDevice>(R"({"spec":{"host":{"hostAddress":"10.0.0.1"}}})");
  EXPECT_EQ(FailureShape(device.Validate()), "(((hostUid)))");
}

// Matching is exact, so "In-Use" and "edge_native" fail. Whether "" passes depends on the field:
// an empty status state is accepted, while an empty archType is rejected even though a missing one
// passes. In the tunnel row both states are "Initiating", and the five levels (device, status,
// tunnelStatus, ssh, user) show that the user's state failed; the tunnel's own would appear one
// level higher.
TEST(EdgeHostDevice, ValueLists) {
  struct Case {
    std::string json;
    std::string shape;  // "" passes
  } cases[] = {
      {R"({"status":{"state":"in-use"}})", ""},
      {R"({"status":{"state":"In-Use"}})", "((state))"},
      {R"({"status":{"state":""}})", ""},
      {R"({"spec":{"type":"edge-native"}})", ""},
      {R"({"spec":{"type":"edge_native"}})", "((type))"},
      {R"({"spec":{"device":{"archType":"arm64"}}})", ""},
      {R"({"spec":{"device":{"archType":""}}})", "(((archType)))"},
      {R"({"spec":{"device":{}}})", ""},
      {R"({"spec":{"tunnelConfig":{"remoteSsh":"Enabled"}}})", "(((remoteSsh)))"},
      {R"({"status":{"tunnelStatus":{"ssh":{"state":"Initiating","user":{"state":"Initiating"}}}}})",
       "(((((state)))))"},
      {R"({"status":{"inUseClustersRef":[{"hybridCluster":{"name":"h"},"uid":"c"}],"packs":[null],)"
       R"("profileStatus":{"hasUserMacros":true}}})",
       ""},
  };
  for (const auto& c : cases) {
    auto d = ReadModel<V1EdgeHostDevice>(c.json);
    EXPECT_EQ(FailureShape(d.Validate()), c.shape) << c.json;
  }

  // The inventory's own list, in its own order.
  auto spec = ReadModel<V1DeviceSpec>(R"({"archType":""})");
  Failure f = spec.Validate();
  ASSERT_TRUE(f);
  // The message is pinned whole, so reordering the allowed values breaks this line even though the
  // same inputs would still pass or fail.
  EXPECT_EQ(f.Entries()[0].Message(), "archType in body should be one of [arm64 amd64]");

  // The creation entity checks its architecture only when set.
  EXPECT_EQ(FailureShape(ReadModel<V1EdgeHostDeviceSpecEntity>(R"({"archType":"x86"})").Validate()), "(archType)");
  // The same empty text fails in V1DeviceSpec above, so the two records can't share one rule for
  // archType.
  EXPECT_FALSE(ReadModel<V1EdgeHostDeviceSpecEntity>(R"({"archType":""})").Validate());

  // The named type of states validates under an empty name, empty included.
  EXPECT_FALSE(ValidateV1EdgeHostState("unpaired"));
  // A bare value brings no field name with it, hence the empty Name(). The status record above
  // accepts "", so its leniency belongs to the field and not to this function.
  Failure st = ValidateV1EdgeHostState("");
  ASSERT_TRUE(st);
  EXPECT_EQ(st.Name(), "");
  EXPECT_EQ(st.In(), "body");
}

// An absent object is left out, but once it exists its lists are written as null, even from {}.
// Empty scalars inside it disappear: {"cpu":{"cores":0}} comes back as {"cpu":{}}, and a disk of
// size 0 keeps just its null partitions. Reading and writing therefore doesn't give back the input
// text in these rows.
TEST(EdgeHostDevice, Writing) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"{}", "{}"},
      {R"({"status":{}})", R"({"status":{"inUseClusters":null,"inUseClustersRef":null,"packs":null}})"},
      {R"({"status":{"state":"","serviceAuthToken":"t"}})",
       R"({"status":{"inUseClusters":null,"inUseClustersRef":null,"packs":null,"serviceAuthToken":"t"}})"},
      {R"({"spec":{"device":{}}})",
       R"({"spec":{"clusterProfileTemplates":null,"device":{"disks":null,"gpus":null,"nics":null}}})"},
      {R"({"spec":{"device":{"cpu":{"cores":0},"disks":[{"size":0}]}}})",
       R"({"spec":{"clusterProfileTemplates":null,"device":{"cpu":{},"disks":[{"partitions":null}],)"
       R"("gpus":null,"nics":null}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteModel(ReadModel<V1EdgeHostDevice>(c.in)), c.out) << c.in;

  // The pairing-key record leaves an empty key out; V1EdgeHost does not.
  EXPECT_EQ(WriteModel(V1EdgeHostDeviceHostPairingKey{}), "{}");
  EXPECT_EQ(WriteModel(ReadModel<V1EdgeHostDeviceHostCheckSum>(R"({"hostCheckSum":"abc"})")),
            R"({"hostCheckSum":"abc"})");
  // These two write no keys at all when unset, in contrast to V1EdgeHostConfig below, whose list
  // goes out as null.
  EXPECT_EQ(WriteModel(V1ClusterHybridSettingsEntity{}), "{}");
  EXPECT_EQ(WriteModel(V1ClusterEdgeInstallerConfig{}), "{}");

  // Ownership survives decoding: registration reads the tenant and project.
  auto d = ReadModel<V1EdgeHostDevice>(
      R"({"aclmeta":{"ownerUid":"o","projectUid":"p-1","tenantUid":"t-1"},"metadata":{"uid":"h-1"}})");
  // Guards the two reads through aclmeta that follow.
  ASSERT_TRUE(d.aclmeta);
  EXPECT_EQ(d.aclmeta->tenantUid, "t-1");
  EXPECT_EQ(d.aclmeta->projectUid, "p-1");
}

TEST(EdgeHostDevice, Properties) {
  auto none = ReadModel<V1EdgeHostNetwork>("{}");
  EXPECT_EQ(WriteModel(none), R"({"networkName":null,"networkType":null})");
  // Both keys are required, and both failures are reported together rather than just the first.
  EXPECT_EQ(FailureShape(none.Validate()), "(networkName networkType)");
  EXPECT_FALSE(ReadModel<V1EdgeHostNetwork>(R"({"networkName":"n","networkType":"bridge"})").Validate());
  EXPECT_EQ(FailureShape(ReadModel<V1EdgeHostNetwork>(R"({"networkName":"n","networkType":"nat"})").Validate()),
            "(networkType)");
  // Being present is not enough for networkType: "" is outside the value list and fails just as
  // "nat" does.
  EXPECT_EQ(FailureShape(ReadModel<V1EdgeHostNetwork>(R"({"networkName":"n","networkType":""})").Validate()),
            "(networkType)");

  // Only the first failing network is reported, its composite unchanged.
  auto props = ReadModel<V1EdgeHostProperties>(
      R"({"networks":[{"networkName":"a","networkType":"default"},{"networkType":"bridge"},{}],)"
      R"("storagePools":[{"name":"p"}]})");
  // The second network lacks its name and the third lacks both keys. Going on to the third would
  // add another composite with two names to this shape.
  EXPECT_EQ(FailureShape(props.Validate()), "((networkName))");

  // vSphere datacenters: repeated folders pass, repeated datastores do not.
  auto vs = ReadModel<V1EdgeHostVsphereCloudProperties>(
      R"({"datacenters":[{"folders":["f","f"],"computeClusters":[{"datastores":["d","d"]}]}]})");
  // The three levels are the properties, the datacenter and its compute cluster. The repeated
  // folder "f" would have shown one level higher, under the datacenter.
  EXPECT_EQ(FailureShape(vs.Validate()), "(((datastores)))");
}

// Null leaves a switch unset and passes, while "" is a given value outside the list and fails.
// Both switches are checked independently, so two bad values give two names.
TEST(TunnelRecords, Switches) {
  struct Case {
    std::string json;
    std::string shape;
  } cases[] = {
      {R"({"remoteSsh":"enabled","remoteSshTempUser":"disabled"})", ""},
      {R"({"remoteSsh":"Enabled"})", "(remoteSsh)"},
      {R"({"remoteSsh":"","remoteSshTempUser":""})", "(remoteSsh remoteSshTempUser)"},
      {R"({"remoteSsh":null})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureShape(ReadModel<V1TarvoTunnelConfig>(c.json).Validate()), c.shape) << c.json;
  }
  // Unset switches go out as null and not as "", so the written form passes the checks when it is
  // read back.
  EXPECT_EQ(WriteModel(V1TarvoTunnelConfig{}), R"({"remoteSsh":null,"remoteSshTempUser":null})");
  EXPECT_EQ(WriteModel(V1EdgeHostConfig{}), R"({"clusterUids":null})");

  // The heartbeat's state: an empty one is neither written nor checked.
  EXPECT_FALSE(ReadModel<V1EdgeHostHealth>(R"({"state":"unhealthy"})").Validate());
  EXPECT_EQ(FailureShape(ReadModel<V1EdgeHostHealth>(R"({"state":"Healthy"})").Validate()), "(state)");
  // Dropping the empty state on writing means the output can't tell a state given as "" from one
  // that was missing.
  EXPECT_EQ(WriteModel(ReadModel<V1EdgeHostHealth>(R"({"state":""})")), "{}");
}

TEST(TunnelRecords, StatusAndServers) {
  // The tunnel knows "Initiating", its user does not; empty states pass.
  EXPECT_FALSE(ReadModel<V1SSHTunnelStatus>(R"({"state":"Initiating"})").Validate());
  // The two status records need separate value lists. Sharing the tunnel's list would make this
  // value pass for the user as well.
  EXPECT_EQ(FailureShape(ReadModel<V1SSHUserStatus>(R"({"state":"Initiating"})").Validate()), "(state)");
  EXPECT_FALSE(ReadModel<V1SSHUserStatus>(R"({"state":""})").Validate());
  EXPECT_EQ(FailureShape(ReadModel<V1TarvoTunnelStatus>(R"({"ssh":{"state":"created"}})").Validate()), "((state))");

  // The modification time is always written.
  EXPECT_EQ(WriteModel(ReadModel<V1TarvoTunnelStatus>(R"({"ssh":{}})")),
            R"({"ssh":{"lastModifiedTime":"0001-01-01T00:00:00.000Z"}})");
  EXPECT_EQ(WriteModel(V1TunnelConfiguration{}), R"({"servers":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1TunnelEndpointTLS>(R"({"enabled":false,"insecureSkipVerify":false})")), "{}");

  // Servers are compared by their whole content, nested tls included: the same endpoint "a" with
  // enabled true and false counts as two different servers. Two null entries are equal to each
  // other and so count as a repeat.
  struct Case {
    std::string servers;
    bool repeated;
  } cases[] = {
      {R"([{"endpoint":"a","tls":{"enabled":true}},{"endpoint":"a","tls":{"enabled":true}}])", true},
      {R"([null,null])", true},
      {R"([{"endpoint":"a","tls":{"enabled":true}},{"endpoint":"a","tls":{"enabled":false}}])", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    auto cfg = ReadModel<V1TunnelConfiguration>(R"({"servers":)" + c.servers + "}");
    EXPECT_EQ(FailureShape(cfg.Validate()), c.repeated ? "(servers)" : "") << c.servers;
    // The gRPC record runs through the same rows, so a change to the uniqueness rule in just one
    // of the two records fails here.
    auto grpc = ReadModel<V1GrpcConfiguration>(R"({"servers":)" + c.servers + "}");
    EXPECT_EQ(FailureShape(grpc.Validate()), c.repeated ? "(servers)" : "") << c.servers;
  }
}

}  // namespace
}  // namespace nerith::models
