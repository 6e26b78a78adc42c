// The libvirt kinds: registration and loggers in their own orders,
// documents with the odd keys, copies, the log-only hooks and the condition
// accessors.
#include <gtest/gtest.h>

#include "providers/libvirt/groupversion_info.h"
#include "providers/libvirt/libvirtcluster_types.h"
#include "providers/libvirt/libvirthost_types.h"
#include "providers/libvirt/libvirtmachine_types.h"
#include "tests/support/kind_support.h"

namespace nerith::libvirt::v1beta1 {
namespace {

using testsupport::Compact;

// Checks two independent orders, that of the kinds in the scheme and that of the loggers. Adding a
// kind means updating both lists, each at its own place.
TEST(LibvirtKinds, RegistrationAndLoggers) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  // Taken after the first registration, so that a repeat which adds entries shows up as growth.
  const std::size_t size = s.Size();
  ASSERT_FALSE(AddToScheme(s));
  EXPECT_EQ(s.Size(), size);
  // The identities register together, the PCI devices last.
  EXPECT_EQ(testsupport::RegisteredKinds(s, {"infrastructure.cluster.x-k8s.io", "v1beta1"}),
            (std::vector<std::string>{
                "LibvirtCluster", "LibvirtClusterList", "LibvirtClusterTemplate", "LibvirtClusterTemplateList",
                "LibvirtHost", "LibvirtHostList", "LibvirtTLSIdentity", "LibvirtTLSIdentityList",
                "LibvirtSocketIdentity", "LibvirtSocketIdentityList", "LibvirtSSHIdentity", "LibvirtSSHIdentityList",
                "LibvirtMachine", "LibvirtMachineList", "LibvirtMachineTemplate", "LibvirtMachineTemplateList",
                "LibvirtManagedDisk", "LibvirtManagedDiskList", "LibvirtHostPCIDevice", "LibvirtHostPCIDeviceList"}));
  // Eight entries cover ten kinds and their lists, because the three identity kinds share one:
  // cluster, cluster template, host, identities, machine, machine template, managed disk and PCI
  // device.
  EXPECT_EQ(SchemeBuilder().Size(), 8u);
  // The loggers in their own (alphabetical) order.
  EXPECT_EQ(testsupport::LoggersFrom("libvirtcluster-resource", 10),
            (std::vector<std::string>{"libvirtcluster-resource", "libvirtclustertemplate-resource",
                                      "libvirthost-resource", "libvirthostpcidevice-resource",
                                      "libvirtmachine-resource", "libvirtmachinetemplate-resource",
                                      "libvirtmanageddisk-resource", "libvirtsocketidentity-resource",
                                      "libvirtsshidentity-resource", "libvirttlsidentity-resource"}));
}

TEST(LibvirtKinds, Documents) {
  // As well as comparing the documents, the helper fills the objects, and the field checks below
  // read from them.
  LibvirtCluster c;
  testsupport::ExpectKindRoundTrip(c, testsupport::KindGolden("providers/libvirt", "libvirtcluster.json"), "cluster");
  LibvirtMachineTemplate t;
  testsupport::ExpectKindRoundTrip(t, testsupport::KindGolden("providers/libvirt", "libvirtmachinetemplate.json"),
                                   "machine template");
  LibvirtHost h;
  testsupport::ExpectKindRoundTrip(h, testsupport::KindGolden("providers/libvirt", "libvirthost.json"), "host");

  // Odd keys read into their fields; a present MTU of 0 and an absent one
  // differ; an absent device entry is kept.
  const LibvirtMachineSpec& m = t.spec.template_.spec;
  // The field checks catch a key that is lost or lands in the wrong member, and they fail by
  // exception if a list is shorter than expected.
  EXPECT_EQ(m.instance.memoryinMB, 8192u);
  EXPECT_EQ(m.instance.cpuset, "0-3");
  EXPECT_EQ(m.additionalDisks.at(0).storagePool, "data");
  EXPECT_EQ(m.pciDevices.numOfDevices, 2);
  EXPECT_EQ(m.networks.at(0).networkType, "bridge");
  // Comparing with an optional holding 0 demands that the value be present; a plain test for zero
  // could not tell it from the second network, which has none.
  EXPECT_EQ(m.networks.at(0).mtu, std::optional<std::int64_t>(0));
  EXPECT_FALSE(m.networks.at(1).mtu);
  EXPECT_EQ(h.spec.identityRef->kind, "LibvirtSSHIdentity");
  // The size has to be settled first, since the next line indexes without a bounds check. The
  // second entry is empty but keeps its place in the list.
  ASSERT_EQ(h.spec.devices.size(), 2u);
  EXPECT_FALSE(h.spec.devices[1]);

  LibvirtMachineStatus ms;
  ms.ready = true;
  ms.addresses = capi::MachineAddresses{{"InternalIP", "10.0.0.21"}};
  ms.failureReason = "UpdateError";
  ms.attachedPCIDevices = {"gpu-0"};
  ms.attachedManagedDisks = {"disk-0"};
  LibvirtSSHIdentity ssh;
  ssh.spec.socket = "/run/libvirt.sock";
  LibvirtTLSIdentitySpec tls;
  tls.caSecretRef.name = "ca";
  tls.mode = "tls";
  LibvirtHostPCIDevice pci;
  // The braces fill the members in declaration order: vendor, type, model, addresses. Reordering
  // the struct would move the values, and the expected document below would show it.
  pci.spec = {"10de", "gpu", "a100", {{"bus", "0000:01:00.0"}}};
  pci.status = {true, "vm-1"};
  LibvirtManagedDisk disk;
  disk.spec = {20, "data"};
  // In order, the phase, the attached flag and the machine it is attached to.
  disk.status = {"Bound", true, "vm-1"};

  // Shows which zero values are written. A false ready flag appears for machines and clusters but
  // is left out for hosts, and empty nested objects such as placement or secretRef are written as
  // {}.
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"empty machine", Compact(LibvirtMachine{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"image":{},"instance":{},"pciDevices":{}},"status":{"ready":false}})"},
      {"empty cluster", Compact(LibvirtCluster{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"controlPlaneEndpoint":{"host":"","port":0}},"status":{"ready":false}})"},
      {"empty cluster template", Compact(LibvirtClusterTemplate{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"template":{"metadata":{},"spec":{"controlPlaneEndpoint":{"host":"","port":0}}}}})"},
      {"machine status", Compact(ms),
       R"({"ready":true,"addresses":[{"type":"InternalIP","address":"10.0.0.21"}],"failureReason":"UpdateError","attachedPCIDevices":["gpu-0"],"attachedManagedDisks":["disk-0"]})"},
      {"host neither ready nor unschedulable", Compact(LibvirtHost{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"placement":{}},"status":{}})"},
      {"ssh identity with a socket", Compact(ssh),
       R"({"metadata":{"creationTimestamp":null},"spec":{"secretRef":{},"socket":"/run/libvirt.sock"},"status":{}})"},
      {"empty socket identity", Compact(LibvirtSocketIdentity{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})"},
      {"tls identity spec", Compact(tls), R"({"caSecretRef":{"name":"ca"},"tlsSecretRef":{},"mode":"tls"})"},
      {"pci device", Compact(pci),
       R"({"metadata":{"creationTimestamp":null},"spec":{"vendor":"10de","type":"gpu","model":"a100","addresses":{"bus":"0000:01:00.0"}},"status":{"inUse":true,"inUseBy":"vm-1"}})"},
      {"managed disk", Compact(disk),
       R"({"metadata":{"creationTimestamp":null},"spec":{"sizeInGB":20,"pool":"data"},"status":{"phase":"Bound","attached":true,"attachedTo":"vm-1"}})"},
      {"empty list", Compact(LibvirtHostList{}), R"({"metadata":{},"items":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  LibvirtHostList none;
  // Makes the list present but empty, which is written as [] where an absent one is null. The copy
  // has to keep that difference.
  none.items.emplace();
  EXPECT_EQ(Compact(none), R"({"metadata":{},"items":[]})");
  EXPECT_EQ(Compact(*none.DeepCopy()), R"({"metadata":{},"items":[]})");

  // Sizes are unsigned: a negative one is refused.
  LibvirtManagedDiskSpec bad;
  // A true result means an error was returned, so the negative size does not wrap to a huge one.
  EXPECT_TRUE(bad.ReadJson(*json::Parse(R"({"sizeInGB":-1})")));
}

TEST(LibvirtKinds, CopiesShareNothing) {
  LibvirtMachineTemplate t;
  ASSERT_FALSE(t.ReadJson(*json::Parse(testsupport::KindGolden("providers/libvirt", "libvirtmachinetemplate.json"))));
  auto copy = t.DeepCopy();
  // Equality is checked before any edit, so the differences seen later come from the edits alone.
  EXPECT_EQ(*copy, t);
  // The edits go through a list in a list, an optional part of the spec and a map in the
  // template's metadata, and the source must keep all three old values.
  copy->spec.template_.spec.networks.at(0).ipAddrs.at(0) = "10.9.9.9/24";
  copy->spec.template_.spec.instance.cpuPassthroughSpec->cachePassthrough = false;
  copy->spec.template_.metadata.labels.at("role") = "control-plane";
  EXPECT_EQ(t.spec.template_.spec.networks.at(0).ipAddrs.at(0), "10.0.0.21/24");
  EXPECT_TRUE(t.spec.template_.spec.instance.cpuPassthroughSpec->cachePassthrough);
  EXPECT_EQ(t.spec.template_.metadata.labels.at("role"), "worker");

  LibvirtHost h;
  ASSERT_FALSE(h.ReadJson(*json::Parse(testsupport::KindGolden("providers/libvirt", "libvirthost.json"))));
  auto hc = h.DeepCopyObject();
  // The copy comes back under its base type. The cast to a reference throws if the object is not a
  // host, and the empty device entry must survive copying.
  EXPECT_FALSE(dynamic_cast<LibvirtHost&>(*hc).spec.devices.at(1));
  // Null gives null for a whole kind and for a nested status type alike.
  EXPECT_EQ(DeepCopy(static_cast<const LibvirtHost*>(nullptr)), nullptr);
  EXPECT_EQ(DeepCopy(static_cast<const LibvirtSSHIdentityStatus*>(nullptr)), nullptr);
}

// Every hook of a kind logs to the kind's logger and accepts.
template <class T>
void ExpectLogOnlyHooks(const char* logger) {
  std::vector<k8s::LogEntry> logged;
  // The sink is global and writes into a local list, so it has to be removed before this function
  // returns; otherwise later log calls would reach a destroyed vector.
  k8s::SetControllerLogSink([&](const k8s::LogEntry& e) { logged.push_back(e); });
  T obj;
  obj.metadata.name = "n1";
  // Defaulting has to leave the object equal to this copy, name included.
  const T before = obj;
  obj.Default();
  EXPECT_EQ(obj, before) << logger;
  // The old object is a cluster whatever kind is being tested, so for the other kinds the update
  // is given a foreign type. That and a null pointer are both accepted.
  LibvirtCluster other;
  EXPECT_FALSE(obj.ValidateCreate()) << logger;
  EXPECT_FALSE(obj.ValidateUpdate(&other)) << logger;
  EXPECT_FALSE(obj.ValidateUpdate(nullptr)) << logger;
  EXPECT_FALSE(obj.ValidateDelete()) << logger;
  k8s::SetControllerLogSink(nullptr);
  // Five calls give five messages in call order, with the update appearing twice because it was
  // called twice. An extra or missing log line fails the comparison.
  std::vector<std::string> messages;
  for (const auto& e : logged) {
    EXPECT_EQ(e.logger, logger);
    EXPECT_EQ(e.level, "info");
    // The object's name is the one value logged, which also shows that the hook used the object it
    // was called on.
    EXPECT_EQ(e.values, (std::vector<std::pair<std::string, std::string>>{{"name", "n1"}})) << logger;
    messages.push_back(e.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"default", "validate create", "validate update", "validate update",
                                                "validate delete"}))
      << logger;
  // The sink is already gone, so anything logged during setup does not count towards the messages
  // above.
  k8s::Manager mgr;
  EXPECT_FALSE(obj.SetupWebhookWithManager(mgr));
  obj.Hub();
}

TEST(LibvirtKinds, HooksOnlyLog) {
  // Pairing each kind with its own logger name catches a hook that logs under the name of another
  // kind.
  ExpectLogOnlyHooks<LibvirtCluster>("libvirtcluster-resource");
  ExpectLogOnlyHooks<LibvirtClusterTemplate>("libvirtclustertemplate-resource");
  ExpectLogOnlyHooks<LibvirtHost>("libvirthost-resource");
  ExpectLogOnlyHooks<LibvirtHostPCIDevice>("libvirthostpcidevice-resource");
  ExpectLogOnlyHooks<LibvirtMachine>("libvirtmachine-resource");
  ExpectLogOnlyHooks<LibvirtMachineTemplate>("libvirtmachinetemplate-resource");
  ExpectLogOnlyHooks<LibvirtManagedDisk>("libvirtmanageddisk-resource");
  ExpectLogOnlyHooks<LibvirtSocketIdentity>("libvirtsocketidentity-resource");
  ExpectLogOnlyHooks<LibvirtSSHIdentity>("libvirtsshidentity-resource");
  ExpectLogOnlyHooks<LibvirtTLSIdentity>("libvirttlsidentity-resource");
  // With no sink the hooks still return.
  EXPECT_FALSE(LibvirtHost().ValidateCreate());
  // The list types offer Hub as well, and the calls show that it can be used on them.
  LibvirtHostPCIDeviceList().Hub();
  LibvirtSSHIdentityList().Hub();
}

TEST(LibvirtKinds, ConditionAccessorsShareTheList) {
  LibvirtMachine m;
  // The first two values are the condition's type and status; the status starts as "False" so that
  // the change below can be seen.
  m.SetConditions(capi::Conditions{capi::Condition{"Ready", "False", "", {}, "", ""}});
  // The accessor gives access to the stored list, not to a copy, so a write through it shows up in
  // the status.
  m.GetConditions()->at(0).status = "True";
  EXPECT_EQ(m.status.conditions->at(0).status, "True");
  LibvirtCluster c;
  c.SetConditions(capi::Conditions{});
  // Setting nothing after an empty list removes the list altogether. The accessor then gives a
  // null result, and the document has no conditions key.
  c.SetConditions(std::nullopt);
  EXPECT_FALSE(c.GetConditions());
  EXPECT_EQ(Compact(c.status), R"({"ready":false})");
}

}  // namespace
}  // namespace nerith::libvirt::v1beta1
