// The rules of the generated model family, tested once on a few models.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/support/model_support.h"

namespace nerith::models {
namespace {

using openapi::Failure;
using openapi::List;
using openapi::Ptr;

// Builds the event in code and gives it to both ValidationTable and FailureMessagesAndCodes.
// Nothing is validated here: an out-of-range time can be stored, and it fails when Validate runs.
V1Event Year10000Event() {
  V1Event e;
  // emplace() creates the nested metadata and returns it, so the time can be set in the same
  // statement. Year 10000 is the first that needs five digits, while a date-time has room for
  // four.
  e.metadata.emplace().creationTimestamp = V1Time::FromCivil(10000, 1, 1);
  return e;
}

// An unset field has one of three written forms, and the rows pin which field has which. It is
// left out (an empty V1Event gives {}), written as null (serviceImages), or written as its zero
// value (the timestamps of V1ObjectMeta). Changing one form for another changes the wire format
// even though the value in memory stays the same.
TEST(ModelRules, WritingFollowsWrittenMarks) {
  struct Case {
    std::string name;
    // Filled while the table is being built, so every read and write in the rows has already run
    // when the loop starts.
    std::string got;
    // Compared byte for byte, so key order counts as well. Members come out sorted by key whatever
    // the input order: V1Error is read as code, message, details and written as code, details,
    // message. Map keys sort by byte value, which puts "B" before "a".
    std::string want;
  } cases[] = {
      {"empty object meta", testsupport::WriteModel(V1ObjectMeta{}),
       R"({"creationTimestamp":"0001-01-01T00:00:00.000Z","deletionTimestamp":"0001-01-01T00:00:00.000Z",)"
       R"("lastModifiedTimestamp":"0001-01-01T00:00:00.000Z"})"},
      {"empty event", testsupport::WriteModel(V1Event{}), "{}"},
      {"empty cluster", testsupport::WriteModel(V1TarvoCluster{}), "{}"},
      {"absent nullable", testsupport::WriteModel(V1EventsObjectsEntity{}), R"({"resourceType":null,"resourceUid":null})"},
      {"empty status", testsupport::WriteModel(testsupport::ReadModel<V1TarvoCluster>(R"({"status":{}})")),
       R"({"status":{"abortTimestamp":"0001-01-01T00:00:00.000Z","addOnServices":null,"apiEndpoints":null,)"
       R"("conditions":null,"packs":null,"services":null,"upgrades":null}})"},
      {"empty cluster config", testsupport::WriteModel(V1ClusterConfig{}), R"({"clusterRbac":null})"},
      {"pack without required keys", testsupport::WriteModel(V1PackRef{}),
       R"({"layer":null,"manifests":null,"name":null,"presets":null,"schema":null})"},
      {"filter keeps a set false", testsupport::WriteModel(testsupport::ReadModel<V1FilterString>(R"({"ignoreCase":false})")), R"({"ignoreCase":false})"},
      {"filter leaves absent out", testsupport::WriteModel(V1FilterString{}), "{}"},
      {"optional list [] stays []", testsupport::WriteModel(testsupport::ReadModel<V1ServicesImages>(R"({"serviceImages":[]})")),
       R"({"serviceImages":[]})"},
      {"optional list absent is null", testsupport::WriteModel(V1ServicesImages{}), R"({"serviceImages":null})"},
      {"present empty nested record", testsupport::WriteModel(testsupport::ReadModel<V1MachineManagementConfig>(R"({"osPatchConfig":{}})")),
       R"({"osPatchConfig":{"onDemandPatchAfter":"0001-01-01T00:00:00.000Z","patchOnBoot":false,)"
       R"("rebootIfRequired":false}})"},
      {"zero port is written", testsupport::WriteModel(testsupport::ReadModel<V1ServicePort>(R"({"port":0})")), R"({"port":0})"},
      {"lifecycle pause unset", testsupport::WriteModel(V1LifecycleConfig{}), R"({"pause":null})"},
      {"enum type always written", testsupport::WriteModel(V1HybridEdgeNativeMachineCloudConfig{}),
       R"({"archType":"","edgeHosts":null})"},
      {"escaping", testsupport::WriteModel(testsupport::ReadModel<V1ObjectReference>(R"({"name":"<a&b>\u2028"})")),
       R"({"name":"\u003ca\u0026b\u003e\u2028"})"},
      {"maps sorted", testsupport::WriteModel(testsupport::ReadModel<V1ObjectMetaInputEntity>(R"({"labels":{"b":"2","B":"1","a":"0"}})")),
       R"({"labels":{"B":"1","a":"0","b":"2"}})"},
      {"any value kept", testsupport::WriteModel(testsupport::ReadModel<V1Error>(R"({"code":"ResourceNotFound","message":"x","details":{"a":1}})")),
       R"({"code":"ResourceNotFound","details":{"a":1},"message":"x"})"},
      {"floats shortest", testsupport::WriteModel(testsupport::ReadModel<V1GeolocationLatlong>(R"({"latitude":1e-7,"longitude":100})")),
       R"({"latitude":1e-7,"longitude":100})"},
      {"wrong-case key kept out", testsupport::WriteModel(testsupport::ReadModel<V1VirtualClusterResize>(R"({"instancetype":{}})")),
       R"({"instanceType":{}})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every differing row, each by
  // its name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// JSON has no notation for infinity, so writing has to report an error instead of producing text
// that no reader accepts.
TEST(ModelRules, MarshalFailsOnNonFiniteFloat) {
  V1ClusterGroupResource r;
  r.used = std::numeric_limits<double>::infinity();
  // The result tests false when marshalling failed; on success it is dereferenced to get the text,
  // as in the next check.
  EXPECT_FALSE(r.MarshalBinary());
  // A null pointer is not a failure. It marshals to zero bytes, which is different from the JSON
  // text null.
  EXPECT_EQ(*openapi::MarshalBinary(Ptr<V1ClusterGroupResource>()), "");
}

TEST(ModelRules, ReadingRules) {
  // Keys match exactly or without regard to case; the last one for a field wins.
  auto ref = testsupport::ReadModel<V1ObjectReference>(R"({"NAME":"a","name":"b","Name":"c","Kind":"k","unknown":1})");
  // Three spellings of one key arrive in the order a, b, c. The exact match "name" gets no
  // preference over "Name"; position alone decides, so c stays.
  EXPECT_EQ(ref.name, "c");
  // "Kind" reaches the field despite its capital letter, and the key "unknown" in the same input
  // is skipped without an error.
  EXPECT_EQ(ref.kind, "k");
  auto dup = testsupport::ReadModel<V1ObjectReference>(R"({"name":"a","name":"z"})");
  EXPECT_EQ(dup.name, "z");

  // NUL bytes at both ends are dropped.
  std::string padded("\0\0{\"uid\":\"u\"}\0", 14);
  // The explicit length 14 counts two leading NULs, eleven bytes of JSON and one trailing NUL.
  // Without it the string constructor would stop at the first NUL and padded would be empty.
  EXPECT_EQ(*testsupport::ReadModel<V1UID>(padded).uid, "u");

  // Null leaves a field unset.
  auto n = testsupport::ReadModel<V1PackRef>(R"({"name":null,"layer":"os","values":null,"manifests":null})");
  EXPECT_FALSE(n.name.has_value());
  // A list remembers whether it is null or merely empty. Writing and the required check both
  // depend on that difference.
  EXPECT_TRUE(n.manifests.IsNull());

  // Null elements: absent records, empty texts.
  auto lb = testsupport::ReadModel<V1LoadBalancerConfig>(R"({"externalIPs":["a",null]})");
  // The null element keeps its position as an empty text, so the list still has two entries.
  EXPECT_EQ(lb.externalIPs, (List<std::string>{"a", ""}));
  auto svc = testsupport::ReadModel<V1LoadBalancerService>(R"({"ports":[null,{"port":80}]})");
  // ASSERT, because the lines below index the list and would run past its end if the null element
  // had been dropped.
  ASSERT_EQ(svc.ports.size(), 2u);
  EXPECT_FALSE(svc.ports[0]);
  EXPECT_EQ(*svc.ports[1]->port, 80);
}

// Decoding is all or nothing: a failed UnmarshalBinary must leave the target exactly as it was
// before the call.
TEST(ModelRules, ReadingFailuresKeepTheReceiver) {
  // 3000000000 is above the int32 maximum of 2147483647. 6443.0 and 1e3 stand for whole numbers
  // but are refused because of how they are written. The last row has a good host before a bad
  // port, so it would expose a reader that stores fields as it goes.
  const char* bad[] = {
      R"({"port":3000000000})", R"({"port":6443.0})", R"({"port":"6443"})", R"({"port":1e3})", R"({"host":1})",
      R"({"host":"h")", "[1]", R"({"host":"a","port":true})",
  };
  for (const char* in : bad) {
    V1APIEndpoint e;
    e.host = "keep";
    // An Error converts to true when something failed, so EXPECT_TRUE below means the input was
    // refused.
    Error err = e.UnmarshalBinary(in);
    EXPECT_TRUE(err) << in;
    EXPECT_EQ(*e.host, "keep") << in;
  }
  // A wrong type deep inside a cluster document fails the whole document.
  V1TarvoCluster c;
  EXPECT_TRUE(c.UnmarshalBinary(R"({"status":{"apiEndpoints":[{"host":"h","port":"6443"}]}})"));
  EXPECT_TRUE(c.UnmarshalBinary(R"({"spec":{"clusterProfileTemplates":[{"version":1.5}]}})"));
  // Decoding checks types, not required values: an empty endpoint and an empty list are both
  // accepted here. Missing values are reported by Validate.
  EXPECT_FALSE(c.UnmarshalBinary(R"({"status":{"apiEndpoints":[{}],"services":[]}})"));

  // "{}" clears every field: no merge.
  V1ObjectMeta m = testsupport::ReadModel<V1ObjectMeta>(R"({"name":"n","labels":{"a":"b"},"creationTimestamp":"2024-01-01"})");
  // ASSERT, since the comparison below says something about clearing only if this read succeeded.
  ASSERT_FALSE(m.UnmarshalBinary("{}"));
  EXPECT_EQ(m, V1ObjectMeta{});
}

// Validation looks at presence separately from content. A required text holding "" passes and an
// absent one fails; a required list passes as [] and fails as null. Enumerations differ by field:
// an empty kind passes, while a present empty op and an empty archType fail.
TEST(ModelRules, ValidationTable) {
  struct Case {
    std::string name;
    // Kept as the whole failure instead of its shape, so that the loop can also print the full
    // text when a row differs.
    Failure got;
    // Each pair of parentheses is one composite and the names inside are its entries in order; no
    // failure gives an empty text. "(op path)" is one composite with two entries, "((kind))" a
    // composite inside another. Two equal events with a bad kind give just "(items)", so a
    // duplicate ends the check of that list before its elements are looked at.
    std::string shape;
  } cases[] = {
      {"no failure", testsupport::ReadModel<V1ObjectMeta>("{}").Validate(), ""},
      {"required nullable empty text passes", testsupport::ReadModel<V1UID>(R"({"uid":""})").Validate(), ""},
      {"required nullable absent fails", testsupport::ReadModel<V1UID>("{}").Validate(), "(uid)"},
      {"required list [] passes", testsupport::ReadModel<V1BulkDeleteRequest>(R"({"uids":[]})").Validate(), ""},
      {"required list null fails", testsupport::ReadModel<V1BulkDeleteRequest>(R"({"uids":null})").Validate(), "(uids)"},
      {"unique texts", testsupport::ReadModel<V1BulkDeleteRequest>(R"({"uids":["a","a"]})").Validate(), "(uids)"},
      {"two failures in field order", testsupport::ReadModel<V1HTTPPatch>("{}").Validate(), "(op path)"},
      {"present empty op fails the enum", testsupport::ReadModel<V1HTTPPatch>(R"({"op":"","path":"/"})").Validate(), "(op)"},
      {"op test", testsupport::ReadModel<V1HTTPPatch>(R"({"op":"test","path":"/"})").Validate(), "(op)"},
      {"enum case", testsupport::ReadModel<V1RelatedObject>(R"({"kind":"TarvoCluster"})").Validate(), "(kind)"},
      {"enum empty passes", testsupport::ReadModel<V1RelatedObject>(R"({"kind":""})").Validate(), ""},
      {"nested composite passes unchanged",
       testsupport::ReadModel<V1Event>(R"({"relatedObject":{"kind":"machine"}})").Validate(), "((kind))"},
      {"year 10000", Year10000Event().Validate(), "((creationTimestamp))"},
      {"list element of enum type", testsupport::ReadModel<V1HybridEdgeNativeMachineCloudConfig>(
                                        R"({"archType":"AMD64","edgeHosts":[]})")
                                        .Validate(),
       "(archType)"},
      {"empty enum type always written fails",
       testsupport::ReadModel<V1HybridEdgeNativeMachineCloudConfig>(R"({"edgeHosts":[]})").Validate(), "(archType)"},
      {"events null items", testsupport::ReadModel<V1Events>(R"({"items":null})").Validate(), "(items)"},
      {"events [] passes", testsupport::ReadModel<V1Events>(R"({"items":[]})").Validate(), ""},
      {"events duplicates before elements",
       testsupport::ReadModel<V1Events>(R"({"items":[{"relatedObject":{"kind":"x"}},{"relatedObject":{"kind":"x"}}]})").Validate(),
       "(items)"},
      {"first failing element only",
       testsupport::ReadModel<V1ClusterConfig>(R"({"clusterRbac":[{},{"uid":"x"},{}]})").Validate(), "((uid))"},
      {"null element skipped", testsupport::ReadModel<V1TarvoClusterStatus>(R"({"apiEndpoints":[{"host":"h","port":1},null]})")
                                   .Validate(),
       ""},
      {"deep condition without type",
       testsupport::ReadModel<V1TarvoCluster>(R"({"status":{"conditions":[{"status":"True"}]}})").Validate(), "(((type)))"},
      {"condition both missing", testsupport::ReadModel<V1ClusterCondition>("{}").Validate(), "(status type)"},
      {"bound 0 passes", testsupport::ReadModel<V1ClusterNamespaceResourceAllocation>(R"({"cpuCores":0})").Validate(), ""},
      {"exclusive bound", testsupport::ReadModel<V1ClusterNamespaceResourceAllocation>(R"({"cpuCores":-1})").Validate(),
       "(cpuCores)"},
      {"two null elements are duplicates", testsupport::ReadModel<V1ClusterGroupSpec>(R"({"clusterRefs":[null,null]})").Validate(),
       "(clusterRefs)"},
      {"prefix of the record", testsupport::ReadModel<V1TarvoVirtualClusterEntity>(R"({"spec":{}})").Validate(),
       "((spec.clusterConfig))"},
      {"cluster type SolvanAttach", testsupport::ReadModel<V1TarvoClusterSpec>(R"({"clusterType":"SolvanAttach"})").Validate(),
       "(clusterType)"},
      {"cluster type lower case", testsupport::ReadModel<V1TarvoClusterSpec>(R"({"clusterType":"solvanManage"})").Validate(),
       "(clusterType)"},
      {"cluster type Brannic", testsupport::ReadModel<V1TarvoClusterSpec>(R"({"clusterType":"BrannicExtend"})").Validate(), ""},
      {"fips mode named type", testsupport::ReadModel<V1ClusterFips>(R"({"mode":"FULL"})").Validate(), "(mode)"},
      {"group errors in step order",
       testsupport::ReadModel<V1ClusterGroupSpec>(R"({"type":"HostCluster","clustersConfig":{"endpointType":"ingress"}})").Validate(),
       "((endpointType) type)"},
      {"distro type", testsupport::ReadModel<V1ClusterGroupClustersConfig>(R"({"kubernetesDistroType":"K3s"})").Validate(),
       "(kubernetesDistroType)"},
  };
  for (const auto& c : cases) EXPECT_EQ(testsupport::FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();
}

// Pins the numbers and wording callers see: 422 for the composite, 602 for a missing value, 606
// for a value outside an enumeration and 610 for duplicates.
TEST(ModelRules, FailureMessagesAndCodes) {
  Failure f = testsupport::ReadModel<V1HTTPPatch>("{}").Validate();
  // Checked with ASSERT because Entries()[0] is read further down.
  ASSERT_TRUE(f.IsComposite());
  EXPECT_EQ(f.Code(), 422);
  // Text() is a heading followed by each entry on its own line, in the order the fields are
  // checked.
  EXPECT_EQ(f.Text(), "validation failure list:\nop in body is required\npath in body is required");
  EXPECT_EQ(f.Entries()[0].Code(), 602);

  // Copied into a local, because the composite it is taken from is a temporary that ends with this
  // statement.
  Failure e = testsupport::ReadModel<V1RelatedObject>(R"({"kind":"TarvoCluster"})").Validate().Entries()[0];
  EXPECT_EQ(e.Code(), 606);
  EXPECT_EQ(e.Message(),
            "kind in body should be one of [tarvocluster machine cloudconfig clusterprofile pack appprofile "
            "appdeployment edgehost]");
  EXPECT_EQ(e.Value(), "TarvoCluster");
  // The failure also carries the permitted values as a list, the same eight that the message
  // spells out.
  EXPECT_EQ(e.Values().size(), 8u);

  // Validates the metadata directly, so the timestamp is a first-level entry. Going through the
  // event would add a level, as the "year 10000" row of ValidationTable shows.
  Failure t = Year10000Event().metadata->Validate().Entries()[0];
  EXPECT_EQ(t.Name(), "creationTimestamp");
  EXPECT_EQ(t.Message(), R"(creationTimestamp in body must be of type date-time: "10000-01-01T00:00:00.000Z")");

  Failure dup = testsupport::ReadModel<V1Events>(R"({"items":[null,null]})").Validate().Entries()[0];
  EXPECT_EQ(dup.Message(), "items in body shouldn't contain duplicates");
  EXPECT_EQ(dup.Code(), 610);

  // The conversion to the general Error type keeps the code, and the error can still be recognised
  // as a validation failure.
  Error as_error = f;
  EXPECT_EQ(as_error.Code(), 422);
  EXPECT_TRUE(as_error.Is("validation"));

  // Named enumeration types validate under an empty name; a holder prefixes.
  Failure scope = ValidateV1Scope("Tenant");
  // "Tenant" fails by its capital letter alone. The function knows no field name, so the name
  // stays empty until a holder supplies one with Prefixed.
  EXPECT_EQ(scope.Name(), "");
  EXPECT_EQ(scope.Prefixed("scope").Message(), "scope in body should be one of [system tenant project resource]");
  EXPECT_FALSE(ValidateV1SortOrder("desc"));
  EXPECT_TRUE(ValidateV1ClusterFipsMode(""));
  // The named type accepts this value, yet the clusterType field of V1TarvoClusterSpec refuses it
  // in ValidationTable. The two checks have separate value sets, so a change to one does not carry
  // over to the other.
  EXPECT_FALSE(ValidateV1ClusterType("SolvanAttach"));
}

TEST(ModelRules, ListTypes) {
  V1Uids uids;
  ASSERT_FALSE(ReadV1Uids(uids, *json::Parse(R"([{"uid":"a"},{"uid":"a"}])")));
  Failure f = ValidateV1Uids(uids);
  // A list type has no key of its own, and its duplicate failure comes back directly with code
  // 610, not wrapped in a 422 composite.
  EXPECT_EQ(f.Name(), "");
  EXPECT_EQ(f.Code(), 610);

  V1BulkEvents events;
  ASSERT_FALSE(ReadV1BulkEvents(events, *json::Parse(R"([{}, {"relatedObject":{"kind":"pack"}}])")));
  // The empty first event passes and the second fails. The shape is the one a single event gives,
  // so the list adds no level around its element's failure.
  EXPECT_EQ(testsupport::FailureShape(ValidateV1BulkEvents(events)), "((kind))");
  json::Writer w;
  WriteV1BulkEvents(events, w);
  EXPECT_EQ(*w.Take(), R"([{},{"relatedObject":{"kind":"pack"}}])");
}

TEST(ModelRules, UniqueByDeepEquality) {
  // Same uid with different packs is no duplicate; same content is.
  auto spec = testsupport::ReadModel<V1ClusterDefinitionSpecEntity>(
      R"({"cloudType":"edge-native","profiles":[{"uid":"a"},{"uid":"a","packs":[{"name":"p"}]}]})");
  // Both profiles have uid "a", but only the second has packs, so they count as different.
  EXPECT_FALSE(spec.Validate());
  auto same = testsupport::ReadModel<V1ClusterDefinitionSpecEntity>(R"({"cloudType":"","profiles":[{"uid":"a"},{"uid":"a"}]})");
  // The empty cloudType is present and therefore passes, which leaves the repeated profile as the
  // only entry.
  EXPECT_EQ(testsupport::FailureShape(same.Validate()), "(profiles)");
  // An absent list differs from an empty one.
  auto a = testsupport::ReadModel<V1ClusterDefinitionProfileEntity>(R"({"uid":"a"})");
  auto b = testsupport::ReadModel<V1ClusterDefinitionProfileEntity>(R"({"uid":"a","packs":[]})");
  EXPECT_NE(a, b);
}

TEST(ModelRules, VisitorAndSecrets) {
  auto key = testsupport::ReadModel<V1ServiceEncryptionKey>(R"({"encryptionKey":"s3cr3t"})");
  // The descriptor has to belong to the type of the object passed beside it, since it tells the
  // generic function which fields exist and which are secret.
  EXPECT_EQ(*openapi::MarshalMasked(V1ServiceEncryptionKey::Descriptor(), &key), R"({"encryptionKey":"********"})");

  auto c = testsupport::ReadModel<V1TarvoCluster>(
      R"({"metadata":{"name":"c","labels":{"l":"{cipher}x"}},"spec":{"clusterProfileTemplates":[)"
      R"({"name":"t","packs":[{"name":"p","values":"{cipher}y"}]}]}})");
  std::vector<std::string> paths;
  // The callback gets each text by reference, so assigning to it changes the model in place. rfind
  // with position 0 matches only at the start, which makes it a prefix test.
  openapi::VisitTexts(V1TarvoCluster::Descriptor(), &c, [&](std::string_view path, std::string& text, bool) {
    if (text.rfind("{cipher}", 0) == 0) {
      paths.emplace_back(path);
      text = "plain";
    }
  });
  // Map keys and list indexes become path segments like field names do: label "l" gives
  // metadata.labels.l, and the first pack gives packs.0.
  EXPECT_EQ(paths, (std::vector<std::string>{"metadata.labels.l", "spec.clusterProfileTemplates.0.packs.0.values"}));
  EXPECT_EQ(c.metadata->labels.at("l"), "plain");
  // Looks at the first character only: 'p' from "plain" has replaced the '{' of the cipher prefix.
  EXPECT_EQ(*(*c.spec->clusterProfileTemplates[0]->packs[0]).values.data(), 'p');
}

TEST(ModelRules, ModelsInsideHandWrittenRecords) {
  V1ObjectReference ref;
  ref.name = "n";
  json::Writer w;
  // No call closes the object; the temporary writer ends with this statement, before Take() is
  // called. The empty text given to FieldOmitEmpty leaves no "none" key behind.
  json::ObjectWriter(w).Field("ref", ref).FieldOmitEmpty("none", std::string()).Field("refs", std::vector<V1ObjectReference>{ref});
  std::string text = *w.Take();
  EXPECT_EQ(text, R"({"ref":{"name":"n"},"refs":[{"name":"n"}]})");
  auto v = *json::Parse(text);
  auto r = *json::ObjectReader::Of(v, "Holder");
  V1ObjectReference back;
  // Hand-written readers ignore case in key lookup too, so "REF" finds "ref".
  EXPECT_FALSE(r.Read("REF", back));
  EXPECT_EQ(back, ref);
  std::vector<V1ObjectReference> list;
  EXPECT_FALSE(r.Read("refs", list));
  EXPECT_EQ(list.size(), 1u);
}

// Init returns an error value, so false is success. The other tests here do not call it before
// they read, write or validate models.
TEST(ModelRules, InitReadsEveryList) { EXPECT_FALSE(Init()); }

}  // namespace
}  // namespace nerith::models
