// Virtual machine records: a full virtual machine resource read and written
// back, the failure tree of its deep validation, the written form of empty
// and opaque values, and the inputs that must not decode.
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using testsupport::FailureShape;
using testsupport::ReadModel;
using testsupport::WriteModel;

// Binary mode keeps line endings as stored, which the byte comparison with the golden file needs.
// NERITH_SOURCE_DIR has to be defined by the build. A file that cannot be opened gives an empty
// text, not an error, so callers must check for that themselves.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(NERITH_SOURCE_DIR) + "/tests/ostapi/models/testdata/" + name, std::ios::binary);
  std::stringstream ss;
  // Copies the whole file in one step. With nothing to copy, the insertion sets the fail bit on
  // ss, and str() still returns an empty text.
  ss << in.rdbuf();
  return ss.str();
}

// Checks the written form against a stored file, then checks that this form is stable when it is
// read again. A deliberate change to the wire format therefore needs vm.golden.json updated with
// it.
TEST(VirtualMachineRecord, ResourceReencodesToGolden) {
  // The fixture holds keys out of order, an unknown key, empty and false
  // values that are left out, nulls in lists, opaque values of every shape and
  // texts where date-times and quantities are not parsed.
  auto vm = ReadModel<V1ClusterVirtualMachine>(ReadFile("vm.json"));
  // The streamed text is evaluated only when the expectation fails, so the second Validate() costs
  // nothing in a passing run.
  EXPECT_FALSE(vm.Validate()) << vm.Validate().Text();
  std::string golden = ReadFile("vm.golden.json");
  // ReadFile returns an empty text for a missing file. Stopping here reports that plainly, before
  // the empty text is compared or decoded.
  ASSERT_FALSE(golden.empty());
  // The writer adds no final newline, while the golden file ends with one.
  EXPECT_EQ(WriteModel(vm) + "\n", golden);

  // The golden text must be a fixed point: reading and writing it once more may not change a byte.
  // A default that is filled in on reading but missing from the first output would show up here.
  auto again = ReadModel<V1ClusterVirtualMachine>(golden);
  EXPECT_EQ(WriteModel(again) + "\n", golden);
  // The member is called template_ because template is a C++ keyword; its JSON key is plain
  // "template". The reference points into vm, which has to outlive it.
  const auto& spec = *vm.spec->template_->spec;
  EXPECT_FALSE(spec.domain->devices->disks[1]) << "a null disk stays absent";
  // The list is null, not empty, so it is written as null instead of [].
  EXPECT_TRUE(spec.domain->devices->inputs.IsNull());
  EXPECT_EQ(spec.volumes[1]->cloudInitNoCloud->userData, "#cloud-config\npassword: s3cret\n");
  // Raw holds decoded bytes. In JSON each element is base64 text, and one that is not valid base64
  // fails the read, as the last test of the file shows.
  EXPECT_EQ(vm.metadata->managedFields[0]->fieldsV1->Raw[0], openapi::Bytes("{\"f:spec\":{}}"));
}

// Guards both directions. A secret that shows up in a dump is a leak, and a mask that ends up in
// the wire form would replace the real value with asterisks.
TEST(VirtualMachineRecord, SecretsAreMaskedInDumpsOnly) {
  auto vm = ReadModel<V1ClusterVirtualMachine>(ReadFile("vm.json"));
  auto masked = openapi::MarshalMasked(V1ClusterVirtualMachine::Descriptor(), &vm);
  // Has to hold before masked is dereferenced below.
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find("s3cret"), std::string::npos);
  EXPECT_EQ(masked->find("t0k3n"), std::string::npos);
  // The key stays and only its value is replaced, so a dump still shows that user data was set.
  EXPECT_NE(masked->find(R"("userData":"********")"), std::string::npos);
  // WriteModel gives the unmasked form that is sent and stored, so both secrets must appear in it
  // unchanged.
  std::string wire = WriteModel(vm);
  EXPECT_NE(wire.find("password: s3cret"), std::string::npos);
  EXPECT_NE(wire.find("Bearer t0k3n"), std::string::npos);
}

// Reads `text` as a T and gives the shape of its validation failure.
template <typename T>
std::function<std::string(const std::string&)> ShapeOf() {
  // The lambda captures nothing, as T is fixed when the template is instantiated. Wrapping it in
  // std::function gives every record type the same signature, so rows for different types fit in
  // one table.
  return [](const std::string& text) { return testsupport::Shape<T>(text); };
}

// Sibling fields all report, while a list stops at its first failing element. An http and an s3
// source without url give "((url) (url))", but three snapshot conditions of which the last two are
// bad give a single "((type))". Null elements are skipped by the element checks and still count
// when a list is tested for duplicates.
TEST(VirtualMachineRecord, FailuresKeepTheirOwnNamesAtEveryDepth) {
  struct Case {
    const char* what;
    // Reads the JSON as the row's record type, validates it and returns the shape of the failure,
    // or an empty text when it passes.
    std::function<std::string(const std::string&)> shape;
    std::string json;
    // Every nested record adds one pair of parentheses and its failures keep their bare key. A
    // missing template is "((template))", with no "spec." in front. Entries follow the order of
    // the checks, so a nested composite can stand before a plain name.
    std::string want;
  };
  const std::string disk_ok = R"({"name":"a"})";
  // Fails in two places: the disk has no name, and its custom block size lacks both numbers. In
  // the row with disks ok, bad, bad, the five opening parentheses are domain, devices, disk, block
  // size and custom size. The second bad disk adds nothing.
  const std::string disk_bad = R"({"blockSize":{"custom":{}}})";
  // Lists differ in whether equal elements are allowed. Two equal entries fail in
  // V1VirtualMachines with "(items)", while V1ClusterVirtualMachineList accepts them and goes on
  // to report the missing spec of the first. Some parts are not checked at all: a toleration with
  // -5 seconds passes.
  const Case cases[] = {
      {"machine without spec", ShapeOf<V1ClusterVirtualMachine>(), "{}", "(spec)"},
      {"spec without template", ShapeOf<V1ClusterVirtualMachine>(), R"({"spec":{}})", "((template))"},
      {"template spec without domain and with a bad volume", ShapeOf<V1ClusterVirtualMachine>(),
       R"({"spec":{"template":{"spec":{"volumes":[{"name":"v"},{"name":"w","hostDisk":{}}]}}}})",
       "((((domain ((path type))))))"},
      {"domain without devices", ShapeOf<V1VMDomainSpec>(), "{}", "(devices)"},
      {"domain with empty devices", ShapeOf<V1VMDomainSpec>(), R"({"devices":{}})", ""},
      {"only the first failing disk, inside the block size", ShapeOf<V1VMDomainSpec>(),
       R"({"devices":{"disks":[)" + disk_ok + "," + disk_bad + "," + disk_bad + "]}}",
       "(((((logical physical)) name)))"},
      {"firmware kernel boot container without image", ShapeOf<V1VMDomainSpec>(),
       R"({"devices":{},"firmware":{"kernelBoot":{"container":{}}}})", "((((image))))"},
      {"data volume template, HTTP source without url", ShapeOf<V1VMDataVolumeTemplateSpec>(),
       R"({"spec":{"source":{"http":{}}}})", "((((url))))"},
      {"HTTP and S3 sources both without url", ShapeOf<V1VMDataVolumeSource>(), R"({"http":{},"s3":{}})",
       "((url) (url))"},
      {"add-volume options read from {}", ShapeOf<V1VMAddVolumeOptions>(), "{}", "(disk name volumeSource)"},
      {"add-volume request whose disk lacks a name", ShapeOf<V1VMAddVolumeEntity>(),
       R"({"addVolumeOptions":{"disk":{},"name":"v","volumeSource":{}}})", "(((name)))"},
      {"snapshot list read from {}", ShapeOf<V1VirtualMachineSnapshotList>(), "{}", "(items metadata)"},
      {"snapshot with empty spec", ShapeOf<V1VirtualMachineSnapshot>(), R"({"spec":{}})", "((source))"},
      {"second and third snapshot condition fail", ShapeOf<V1VirtualMachineSnapshotStatus>(),
       R"({"conditions":[{"status":"","type":""},{"status":"x"},{}]})", "((type))"},
      {"owner reference read from {}", ShapeOf<V1VMObjectMeta>(),
       R"({"ownerReferences":[null,{"apiVersion":"","kind":"","name":"","uid":""},{},{"uid":"u"}]})",
       "((apiVersion kind name uid))"},
      {"machine list: one entry fails, equal entries are no failure", ShapeOf<V1ClusterVirtualMachineList>(),
       R"({"items":[{},{},null]})", "((spec))"},
      {"pool machines: equal entries", ShapeOf<V1VirtualMachines>(), R"({"items":[{"kind":"a"},{"kind":"a"}]})",
       "(items)"},
      {"pool machines: two nulls are equal", ShapeOf<V1VirtualMachines>(), R"({"items":[null,null]})", "(items)"},
      {"pool machines: one null", ShapeOf<V1VirtualMachines>(), R"({"items":[null]})", ""},
      {"interface: null port skipped, 0 passes, third port fails", ShapeOf<V1VMInterface>(),
       R"({"name":"n","ports":[null,{"port":0},{},{}]})", "((port))"},
      {"interface without name and a DHCP option without value", ShapeOf<V1VMInterface>(),
       R"({"dhcpOptions":{"privateOptions":[{"option":1}]}})", "(((value)) name)"},
      {"probe with both actions lacking a port", ShapeOf<V1VMProbe>(), R"({"httpGet":{},"tcpSocket":{}})",
       "((port) (port))"},
      {"affinity: all three parts fail", ShapeOf<V1VMAffinity>(),
       R"({"nodeAffinity":{"requiredDuringSchedulingIgnoredDuringExecution":{}},)"
       R"("podAffinity":{"requiredDuringSchedulingIgnoredDuringExecution":[{}]},)"
       R"("podAntiAffinity":{"preferredDuringSchedulingIgnoredDuringExecution":[null,{"weight":1,"podAffinityTerm":{}},{}]}})",
       "(((nodeSelectorTerms)) ((topologyKey)) (((topologyKey))))"},
      {"anti-affinity: both lists report", ShapeOf<V1PodAntiAffinity>(),
       R"({"preferredDuringSchedulingIgnoredDuringExecution":[{}],"requiredDuringSchedulingIgnoredDuringExecution":[{}]})",
       "((podAffinityTerm weight) (topologyKey))"},
      {"node selector term: first of each list", ShapeOf<V1VMNodeSelectorTerm>(),
       R"({"matchExpressions":[{"operator":"In"},{}],"matchFields":[{"key":"k"}]})", "((key) (operator))"},
      {"spread constraint: selector and required values", ShapeOf<V1VMTopologySpreadConstraint>(),
       R"({"labelSelector":{"matchExpressions":[{"operator":"In"}]}})",
       "(((key)) maxSkew topologyKey whenUnsatisfiable)"},
      {"tolerations are never checked", ShapeOf<V1VMVirtualMachineInstanceSpec>(),
       R"({"domain":{"devices":{}},"tolerations":[{"tolerationSeconds":-5}]})", ""},
      {"SSH credential without method and source", ShapeOf<V1VMAccessCredential>(), R"({"sshPublicKey":{}})",
       "((propagationMethod source))"},
      {"guest agent without users, secret without name", ShapeOf<V1VMSSHPublicKeyAccessCredential>(),
       R"({"propagationMethod":{"qemuGuestAgent":{}},"source":{"secret":{}}})", "(((users)) ((secretName)))"},
      {"user password method takes any value", ShapeOf<V1VMUserPasswordAccessCredential>(),
       R"({"propagationMethod":{"qemuGuestAgent":[1]},"source":{}})", ""},
      {"memory dump without claim and phase", ShapeOf<V1VMVirtualMachineMemoryDumpRequest>(), "{}",
       "(claimName phase)"},
      {"volume snapshot status: false is present", ShapeOf<V1VMVolumeSnapshotStatus>(),
       R"({"enabled":false,"name":""})", ""},
      {"remove-volume entity without options", ShapeOf<V1VMRemoveVolumeEntity>(), "{}", "(removeVolumeOptions)"},
      {"clone request: empty name passes", ShapeOf<V1TarvoClusterVMCloneEntity>(), R"({"cloneName":""})", ""},
      {"clone request without name", ShapeOf<V1TarvoClusterVMCloneEntity>(), "{}", "(cloneName)"},
      {"GPU without both names", ShapeOf<V1VMGPU>(), "{}", "(deviceName name)"},
      {"claim source PVC without namespace", ShapeOf<V1VMDataVolumeSourcePVC>(), R"({"name":"n"})", "(namespace)"},
      {"claim spec: data source ref without kind and name", ShapeOf<V1VMPersistentVolumeClaimSpec>(),
       R"({"dataSourceRef":{}})", "((kind name))"},
  };
  // Reading and validating happen here, row by row, not while the table is built. The JSON is
  // printed with a mismatch because many rows differ by a single key.
  for (const Case& c : cases) EXPECT_EQ(c.shape(c.json), c.want) << c.what << ": " << c.json;
}

// Complements the shapes above, which show names and nesting but neither codes nor wording.
TEST(VirtualMachineRecord, FailureTextsNameTheKeyAlone) {
  Failure f = ReadModel<V1ClusterVirtualMachine>(R"({"spec":{}})").Validate();
  // Entries are indexed below, so a passing validation has to stop the test here.
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Code(), 422);
  // For a composite, Message() is the heading alone; Text() is the call that also lists the
  // entries.
  EXPECT_EQ(f.Message(), "validation failure list");
  // The first index selects the composite of the spec, the second the missing template inside it.
  const Failure& inner = f.Entries()[0].Entries()[0];
  EXPECT_EQ(inner.Code(), 602);
  // The path to the record is not part of the message, so a reader learns the depth only from the
  // nesting of the entries.
  EXPECT_EQ(inner.Message(), "template in body is required");
  Failure dup = ReadModel<V1VirtualMachines>(R"({"items":[null,null]})").Validate();
  EXPECT_EQ(dup.Entries()[0].Code(), 610);
  // Two null machines are equal to each other, so they are reported as duplicates although neither
  // holds any data.
  EXPECT_EQ(dup.Entries()[0].Message(), "items in body shouldn't contain duplicates");
}

// A required any value also fails when it holds false, 0 or the empty text.
TEST(VirtualMachineRecord, FileSystemNeedsAVirtiofsValue) {
  // The empty containers {} and [] pass while the scalars false, 0, 0.0 and "" fail. Presence
  // alone is therefore not enough for this field, unlike the required texts and numbers elsewhere,
  // where "" and 0 pass.
  const struct {
    // Raw JSON placed after the key. A null pointer means the key is left out, which is a separate
    // case from the text "null"; both must fail.
    const char* virtiofs;
    bool fails;
  } cases[] = {{"{}", false}, {"[]", false}, {R"({"queue":1})", false}, {"true", false}, {"1", false},
               {R"("x")", false}, {"false", true}, {"0", true}, {"0.0", true}, {R"("")", true}, {"null", true},
               {nullptr, true}};
  for (const auto& c : cases) {
    // The pointer is tested before it is appended, since adding a null pointer to a string is
    // undefined. For "[]" the result is {"name":"fs","virtiofs":[]}. The name is given in both
    // forms, so virtiofs is the only field that can fail.
    std::string json = c.virtiofs ? std::string(R"({"name":"fs","virtiofs":)") + c.virtiofs + "}" : R"({"name":"fs"})";
    EXPECT_EQ(FailureShape(ReadModel<V1VMFilesystem>(json).Validate()), c.fails ? "(virtiofs)" : "") << json;
  }
}

// The written form: nulls for unset lists and required values, empty lists
// kept, empty optional values left out, opaque values written back as read,
// date-times held inline always written.
TEST(VirtualMachineRecord, WrittenForms) {
  // Each row is read and written once. The same value can be treated differently by different
  // fields: a false enabled is dropped from V1VMFeatureState, while zeros in V1VMCustomBlockSize
  // stay because those numbers are required. For optional nested records presence decides, so {}
  // is kept and null is left out.
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> rewrite;
    // in may list keys in any order and contain unknown ones. out is the exact text expected, with
    // sorted keys and without the unknown ones.
    std::string in, out;
  };
  // The argument serves only to carry a type, as a lambda here cannot be called with an explicit
  // template argument in a readable way. Its value is never looked at.
  auto rw = [](auto tag) {
    using T = decltype(tag);
    // The inner lambda needs no capture, because T is already fixed for each type that rw is
    // called with. The result does not depend on the lifetime of tag.
    return std::function<std::string(const std::string&)>(
        [](const std::string& s) { return WriteModel(ReadModel<T>(s)); });
  };
  // The quotes are part of the text, so it can be joined into an expected object as a complete
  // JSON value.
  const std::string zero = R"("0001-01-01T00:00:00.000Z")";
  // Times come in two kinds. The creationTimestamp of V1VMObjectMeta is plain text, so "soon"
  // comes back unchanged. Its deletionTimestamp is parsed and written anew, which turns 03:04:05Z
  // into 03:04:05.000Z. For integers only zero counts as empty: a file mode of 0 is dropped and -1
  // is kept.
  const Case cases[] = {
      {"machine without spec", rw(V1ClusterVirtualMachine{}), "{}", R"({"spec":null})"},
      {"domain with empty devices", rw(V1VMDomainSpec{}), R"({"devices":{}})",
       R"({"devices":{"disks":null,"filesystems":null,"gpus":null,"hostDevices":null,"inputs":null,"interfaces":null}})"},
      {"empty instance spec", rw(V1VMVirtualMachineInstanceSpec{}), "{}",
       R"({"accessCredentials":null,"domain":null,"networks":null,"tolerations":null,"topologySpreadConstraints":null,"volumes":null})"},
      {"empty template", rw(V1VMVirtualMachineInstanceTemplateSpec{}), "{}", "{}"},
      {"devices: rng {} kept, null rng left out, null disk kept", rw(V1VMDevices{}),
       R"({"rng":{},"tpm":null,"disks":[null],"inputs":[]})",
       R"({"disks":[null],"filesystems":null,"gpus":null,"hostDevices":null,"inputs":[],"interfaces":null,"rng":{}})"},
      {"custom block size of zeros", rw(V1VMCustomBlockSize{}), R"({"logical":0,"physical":0})",
       R"({"logical":0,"physical":0})"},
      {"feature state switched off", rw(V1VMFeatureState{}), R"({"enabled":false})", "{}"},
      {"present empty features", rw(V1VMFeatures{}),
       R"({"acpi":{},"apic":{},"hyperv":{},"kvm":{},"pvspinlock":{},"smm":{}})",
       R"({"acpi":{},"apic":{},"hyperv":{},"kvm":{},"pvspinlock":{},"smm":{}})"},
      {"spinlocks: 0 left out, negative kept", rw(V1VMFeatureSpinlocks{}), R"({"enabled":true,"spinlocks":-3})",
       R"({"enabled":true,"spinlocks":-3})"},
      {"RTC timer", rw(V1VMRTCTimer{}), R"({"present":true,"tickPolicy":"","track":"guest"})",
       R"({"present":true,"track":"guest"})"},
      {"kernel boot container without image", rw(V1VMKernelBootContainer{}), "{}", R"({"image":null})"},
      {"launch security: {} kept, null left out", rw(V1VMLaunchSecurity{}), R"({"sev":{}})", R"({"sev":{}})"},
      {"launch security: null sev", rw(V1VMLaunchSecurity{}), R"({"sev":null})", "{}"},
      {"NUMA passthrough holding a text", rw(V1VMNUMA{}), R"({"guestMappingPassthrough":"x"})",
       R"({"guestMappingPassthrough":"x"})"},
      {"untyped resource requirements", rw(V1VMResourceRequirements{}), R"({"limits":"4","requests":{"cpu":2}})",
       R"({"limits":"4","requests":{"cpu":2}})"},
      {"empty disk", rw(V1VMEmptyDiskSource{}), "{}", R"({"capacity":""})"},
      {"data volume source: blank and upload {} kept", rw(V1VMDataVolumeSource{}), R"({"blank":{},"upload":{}})",
       R"({"blank":{},"upload":{}})"},
      {"HTTP source: unset and empty header lists", rw(V1VMDataVolumeSourceHTTP{}), R"({"extraHeaders":[]})",
       R"({"extraHeaders":[],"secretExtraHeaders":null,"url":null})"},
      {"downward file mode 0 left out, negative kept", rw(V1VMDownwardAPIVolumeSource{}),
       R"({"fields":[{"path":"a","mode":0},{"path":"b","mode":-1}]})",
       R"({"fields":[{"path":"a"},{"mode":-1,"path":"b"}]})"},
      {"volume without name, downward metrics {} kept", rw(V1VMVolume{}), R"({"downwardMetrics":{}})",
       R"({"downwardMetrics":{},"name":null})"},
      {"claim source with false flags", rw(V1VMPersistentVolumeClaimVolumeSource{}),
       R"({"claimName":"c","hotpluggable":false,"readOnly":false})", R"({"claimName":"c"})"},
      {"empty claim spec; unknown dataSourceRef ignored by storage", rw(V1VMStorageSpec{}),
       R"({"dataSourceRef":{"kind":"k"}})", R"({"accessModes":null})"},
      {"anti-affinity: two empty lists", rw(V1PodAntiAffinity{}),
       R"({"preferredDuringSchedulingIgnoredDuringExecution":[],"requiredDuringSchedulingIgnoredDuringExecution":[]})",
       R"({"preferredDuringSchedulingIgnoredDuringExecution":[],"requiredDuringSchedulingIgnoredDuringExecution":[]})"},
      {"empty affinity", rw(V1VMAffinity{}), "{}", "{}"},
      {"pod affinity term without selectors", rw(V1VMPodAffinityTerm{}), R"({"labelSelector":{"matchLabels":{}}})",
       R"({"labelSelector":{"matchExpressions":null},"namespaces":null,"topologyKey":null})"},
      {"interface with masquerade {}", rw(V1VMInterface{}), R"({"name":"n","masquerade":{}})",
       R"({"masquerade":{},"name":"n","ports":null})"},
      {"multus default false", rw(V1VMMultusNetwork{}), R"({"default":false,"networkName":"n"})",
       R"({"networkName":"n"})"},
      {"probe threshold 0 and guest agent ping {}", rw(V1VMProbe{}),
       R"({"failureThreshold":0,"guestAgentPing":{},"exec":{}})", R"({"exec":{"command":null},"guestAgentPing":{}})"},
      {"empty DNS configuration", rw(V1VMPodDNSConfig{}), "{}",
       R"({"nameservers":null,"options":null,"searches":null})"},
      {"empty field set", rw(V1VMFieldsV1{}), "{}", R"({"Raw":null})"},
      {"managed fields entry without time", rw(V1VMManagedFieldsEntry{}), "{}", "{\"time\":" + zero + "}"},
      {"start failure without fields", rw(V1VMVirtualMachineStartFailure{}), "{}",
       "{\"retryAfterTimestamp\":" + zero + "}"},
      {"memory dump request: both times always written", rw(V1VMVirtualMachineMemoryDumpRequest{}),
       R"({"claimName":"c","phase":"p"})",
       "{\"claimName\":\"c\",\"endTimestamp\":" + zero + ",\"phase\":\"p\",\"startTimestamp\":" + zero + "}"},
      {"snapshot state without creation time", rw(V1VirtualMachineSnapshotStatus{}), "{}",
       "{\"conditions\":null,\"creationTime\":" + zero + ",\"indications\":null}"},
      {"object metadata: absent deletion time left out", rw(V1VMObjectMeta{}), R"({"creationTimestamp":"soon"})",
       R"({"creationTimestamp":"soon","finalizers":null,"managedFields":null,"ownerReferences":null})"},
      {"object metadata: deletion time kept", rw(V1VMObjectMeta{}),
       R"({"deletionTimestamp":"2024-01-02T03:04:05Z","finalizers":[]})",
       R"({"deletionTimestamp":"2024-01-02T03:04:05.000Z","finalizers":[],"managedFields":null,"ownerReferences":null})"},
      {"empty list metadata", rw(V1VMListMeta{}), "{}", "{}"},
      {"clone request: filters null, MAC map sorted, empty map left out", rw(V1TarvoClusterVMCloneEntity{}),
       R"({"cloneName":"c","newMacAddresses":{"b":"2","a":"1"}})",
       R"({"annotationFilters":null,"cloneName":"c","labelFilters":null,"newMacAddresses":{"a":"1","b":"2"}})"},
      {"SSH credential without method and source", rw(V1VMSSHPublicKeyAccessCredential{}), "{}",
       R"({"propagationMethod":null,"source":null})"},
      {"config drive propagation {} kept", rw(V1VMSSHPublicKeyAccessCredentialPropagationMethod{}),
       R"({"configDrive":{}})", R"({"configDrive":{}})"},
      {"snapshot list with empty items", rw(V1VirtualMachineSnapshotList{}), R"({"items":[],"metadata":{}})",
       R"({"items":[],"metadata":{}})"},
      {"snapshot list without items", rw(V1VirtualMachineSnapshotList{}), "{}", R"({"items":null,"metadata":null})"},
  };
  // Validation plays no part here, so records that lack required values can still be written, with
  // null in their place.
  for (const Case& c : cases) EXPECT_EQ(c.rewrite(c.in), c.out) << c.what;
}

// Most of the bad values sit several levels down, so an error there has to travel up through every
// enclosing record, and the outermost object must stay untouched.
TEST(VirtualMachineRecord, InputsThatDoNotDecodeLeaveTheTargetAsItWas) {
  struct Case {
    const char* what;
    // Returns the decoding error and, on the way, checks that the target did not change.
    std::function<Error(const std::string&)> read;
    std::string json;
  };
  // Works only for record types with a text member named kind, because the body uses it as a
  // marker.
  auto rd = [](auto tag) {
    using T = decltype(tag);
    return std::function<Error(const std::string&)>([](const std::string& s) {
      T v;
      // No row has a kind key at its top level, so the marker can change only if the failed read
      // cleared or replaced the target.
      v.kind = "kept";
      Error e = v.UnmarshalBinary(s);
      // It has to be EXPECT: ASSERT leaves the function with a bare return, which does not compile
      // in a lambda that returns an Error.
      EXPECT_EQ(v.kind, "kept") << s;
      return e;
    });
  };
  // 2147483648 is one above the largest int32. 4294967296 is 2 to the power 32 and would become 0
  // if cut to 32 bits, so a reader that truncates would accept it silently. The port 8080 is
  // refused because this field takes text and numbers are not converted.
  const Case cases[] = {
      {"not JSON", rd(V1ClusterVirtualMachine{}), "{"},
      {"boot order beyond int32", rd(V1ClusterVirtualMachine{}),
       R"({"spec":{"template":{"spec":{"domain":{"devices":{"disks":[{"bootOrder":2147483648}]}}}}}})"},
      {"file mode not an integer", rd(V1ClusterVirtualMachine{}),
       R"({"spec":{"template":{"spec":{"volumes":[{"downwardAPI":{"fields":[{"mode":1.5}]}}]}}}})"},
      {"HTTP probe port as a number", rd(V1ClusterVirtualMachine{}),
       R"({"spec":{"template":{"spec":{"livenessProbe":{"httpGet":{"port":8080}}}}}})"},
      {"fail count beyond int32", rd(V1ClusterVirtualMachine{}),
       R"({"status":{"startFailure":{"consecutiveFailCount":4294967296}}})"},
      {"deletion time that is no date-time", rd(V1ClusterVirtualMachine{}),
       R"({"metadata":{"deletionTimestamp":"tomorrow"}})"},
      {"managed field set that is not base64", rd(V1ClusterVirtualMachine{}),
       R"({"metadata":{"managedFields":[{"fieldsV1":{"Raw":["***"]}}]}})"},
      {"snapshot source kind as a number", rd(V1VirtualMachineSnapshot{}), R"({"spec":{"source":{"kind":1}}})"},
  };
  // True means an error came back. The check of the marker has already run inside read.
  for (const Case& c : cases) EXPECT_TRUE(c.read(c.json)) << c.what;
}

}  // namespace
}  // namespace nerith::models
