/*
 * Pins the exact text the domain records are written as and how forgiving the readers are. Sample
 * and kGolden describe the same record and must change together; the other cases cover single
 * types, chart targets and the YAML reader. Marshal gives a result that is true on success, while
 * Unmarshal gives an error that is true on failure, so ASSERT_TRUE on the one and ASSERT_FALSE on
 * the other both mean success. Reading fills the object passed in, so several cases set members
 * beforehand to see what survives.
 */
#include "domain/content_metadata.h"

#include <gtest/gtest.h>

namespace nerith::domain {
namespace {

// The second profile has a name and no content, which shows which members are dropped when empty
// and which are still written.
ContentMetadata Sample() {
  ContentMetadata m;
  m.metadata.name = "a1b2c3d4e5f6";
  // 1718800496 is 2024-06-19T12:34:56Z; the nanoseconds are there to show that writing drops them.
  m.metadata.creationTimestamp = k8s::Time::FromUnix(1718800496, 123456789);
  m.spec.k8sProvider = "edge-k3s";
  ClusterProfile p;
  p.name = "edge-profile";
  p.content.images = {{.image = "reg.io/a&b:1<2>", .layer = "core"}, {.image = "reg.io/app:2", .layer = "app"}};
  p.content.charts = {{.repo = "oci://charts.io/x", .name = "nginx", .version = "1.0.0", .pack = "web"}};
  p.content.artifacts = {{.source = "https://files.io/a.bin", .path = "bin", .layer = "app"}};
  p.content.providerImage.image = "reg.io/provider:1";
  m.spec.clusterProfiles.push_back(p);
  ClusterProfile services;
  services.name = "ServiceImages";
  m.spec.clusterProfiles.push_back(services);
  return m;
}

constexpr std::string_view kGolden = R"({
  "metadata": {
    "name": "a1b2c3d4e5f6",
    "creationTimestamp": "2024-06-19T12:34:56Z"
  },
  "spec": {
    "k8sProvider": "edge-k3s",
    "clusterProfiles": [
      {
        "name": "edge-profile",
        "content": {
          "images": [
            {
              "image": "reg.io/a\u0026b:1\u003c2\u003e",
              "layer": "core"
            },
            {
              "image": "reg.io/app:2",
              "layer": "app"
            }
          ],
          "charts": [
            {
              "repo": "oci://charts.io/x",
              "name": "nginx",
              "version": "1.0.0",
              "pack": "web"
            }
          ],
          "artifacts": [
            {
              "source": "https://files.io/a.bin",
              "path": "bin",
              "layer": "app"
            }
          ],
          "providerImage": {
            "image": "reg.io/provider:1"
          },
          "agentModeK8sImage": {},
          "zorvikImage": {},
          "latestZorvikImage": {},
          "agentModeZorvikImage": {}
        }
      },
      {
        "name": "ServiceImages",
        "content": {
          "providerImage": {},
          "agentModeK8sImage": {},
          "zorvikImage": {},
          "latestZorvikImage": {},
          "agentModeZorvikImage": {}
        }
      }
    ]
  }
})";

TEST(ContentMetadata, GoldenJson) {
  auto text = json::MarshalIndent(Sample());
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, kGolden);

  ContentMetadata back;
  ASSERT_FALSE(json::Unmarshal(*text, back));
  ContentMetadata want = Sample();
  want.metadata.creationTimestamp = k8s::Time::FromUnix(1718800496);  // seconds only on disk
  // Equality after the round trip also shows that the escapes decode and that the omitted lists
  // come back empty.
  EXPECT_EQ(back, want);
}

TEST(ContentMetadata, EmptyRecord) {
  auto text = json::Marshal(ContentMetadata{});
  ASSERT_TRUE(text);
  // An unset time is written as null instead of being left out, and metadata and spec stay even
  // with nothing else to hold.
  EXPECT_EQ(*text, R"({"metadata":{"creationTimestamp":null},"spec":{}})");
}

TEST(ContentMetadata, ReadsCaseBlindIgnoringUnknownKeysAndNulls) {
  constexpr std::string_view doc = R"({
    "Metadata": {"NAME": "n1", "creationTimestamp": "2024-06-19T14:34:56+02:00", "extra": [1, {"x": 2}]},
    "kind": "Whatever",
    "SPEC": {
      "k8sprovider": "edge-rke2",
      "apiEndpoint": null,
      "clusterProfiles": [{
        "Name": "p",
        "unknown": {"deep": true},
        "content": {
          "IMAGES": [{"Image": "i:1", "Layer": "app", "size": 12}],
          "charts": null,
          "providerimage": {"IMAGE": "prov:1"},
          "zorvikImage": null,
          "hasCoreContent": true,
          "packs": [{"name": "k3s", "priorityOrder": 10}, {"Name": "cni", "PriorityOrder": 20, "TYPE": "tarvo"}]
        }
      }]
    }
  })";
  ContentMetadata m;
  m.spec.apiEndpoint = "kept";
  // Three profiles are present beforehand and the document has one: the size of 1 below shows that
  // an array replaces the old list and is not appended to it.
  m.spec.clusterProfiles.resize(3);
  ASSERT_FALSE(json::Unmarshal(doc, m));
  EXPECT_EQ(m.metadata.name, "n1");
  // 14:34:56 at +02:00 is 12:34:56 in UTC, the form in which RFC3339() gives it.
  EXPECT_EQ(m.metadata.creationTimestamp.RFC3339(), "2024-06-19T12:34:56Z");
  EXPECT_EQ(m.spec.k8sProvider, "edge-rke2");
  EXPECT_EQ(m.spec.apiEndpoint, "kept");  // null leaves the member as it was
  ASSERT_EQ(m.spec.clusterProfiles.size(), 1u);
  const Content& c = m.spec.clusterProfiles[0].content;
  EXPECT_EQ(m.spec.clusterProfiles[0].name, "p");
  ASSERT_EQ(c.images.size(), 1u);
  EXPECT_EQ(c.images[0], (Images{.image = "i:1", .layer = "app"}));
  EXPECT_TRUE(c.charts.empty());
  EXPECT_EQ(c.providerImage.image, "prov:1");
  EXPECT_TRUE(c.zorvikImage.image.empty());
  EXPECT_TRUE(c.hasCoreContent);
  ASSERT_EQ(c.packs.size(), 2u);
  EXPECT_EQ(c.packs[0], (Packs{.name = "k3s", .priorityOrder = 10}));
  // The two packs spell their keys differently, name and Name, and both are read.
  EXPECT_EQ(c.packs[1], (Packs{.name = "cni", .priorityOrder = 20, .type = "tarvo"}));
}

TEST(ContentMetadata, TypeMismatchFails) {
  // One object serves all three calls because only the errors matter: an object where a list
  // belongs, a time that does not parse, and empty text, which is not a JSON document.
  ContentMetadata m;
  EXPECT_TRUE(json::Unmarshal(R"({"spec": {"clusterProfiles": {"name": "x"}}})", m));
  EXPECT_TRUE(json::Unmarshal(R"({"metadata": {"creationTimestamp": "yesterday"}})", m));
  EXPECT_TRUE(json::Unmarshal("", m));
}

TEST(Packs, JsonKeyForms) {
  Packs p{.name = "edge-k3s", .priorityOrder = 0, .type = "", .version = "1.29"};
  auto text = json::Marshal(p);
  ASSERT_TRUE(text);
  // Keys are capitalised here, and a zero priority and an empty type are still written. The
  // lower-case form below must read back to the same value.
  EXPECT_EQ(*text, R"({"Name":"edge-k3s","PriorityOrder":0,"Type":"","Version":"1.29"})");
  for (std::string_view doc : {std::string_view(*text),
                               std::string_view(R"({"name":"edge-k3s","priorityOrder":0,"type":"","version":"1.29"})")}) {
    Packs back;
    ASSERT_FALSE(json::Unmarshal(doc, back)) << doc;
    EXPECT_EQ(back, p) << doc;
  }
}

TEST(Charts, TargetAndIsOCI) {
  struct Case {
    const char* repo;
    bool oci;
    const char* target;
  } cases[] = {
      {"oci://reg.io/charts", true, "oci://reg.io/charts/nginx"},
      {"https://oci.reg.io/charts", true, "oci.reg.io/charts/nginx"},
      {"http://reg.io/oci", true, "reg.io/oci/nginx"},
      {"https://reg.io/geocities", true, "reg.io/geocities/nginx"},
      {"https://charts.example.com", false, "nginx"},
      {"", false, "nginx"},
      {"https://OCI.reg.io", false, "nginx"},
  };
  for (const auto& c : cases) {
    Charts chart{.repo = c.repo, .name = "nginx"};
    EXPECT_EQ(chart.IsOCI(), c.oci) << c.repo;
    EXPECT_EQ(chart.Target(), c.target) << c.repo;
  }
}

TEST(Variable, IsSensitiveOmittedWhenFalse) {
  Variable v{.name = "host"};
  auto text = json::Marshal(v);
  ASSERT_TRUE(text);
  // The adjacent literals join into one string. Of the boolean members only isSensitive is missing
  // when false; the others are written as false.
  EXPECT_EQ(*text,
            R"({"name":"host","displayName":"","format":"","regex":"","description":"","defaultValue":"",)"
            R"("required":false,"immutable":false,"hidden":false,"isValid":false,"failureReason":"",)"
            R"("profileName":"","profileUid":""})");
  v.isSensitive = true;
  text = json::Marshal(VariableList{.variables = {v}});
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("required":false,"isSensitive":true,"immutable")"), std::string::npos) << *text;
  // An empty variable list is written as [], unlike the empty lists in ContentMetadata, which are
  // left out.
  EXPECT_EQ(*json::Marshal(VariableList{}), R"({"variables":[]})");
}

TEST(PackValuesContent, ReadsOptionsAndWritesThemSorted) {
  PackValuesContent pv;
  ASSERT_FALSE(json::Unmarshal(R"({"pack": {"namespace": "ns", "content": {"layer": "app"}},
      "options": {"system.uri": "reg.io/provider:1", "z": {"b": 1, "a": [true, null]}},
      "zorvikPackage": "container://reg.io/agent:4"})",
                               pv));
  // The member ends in an underscore because namespace is a C++ keyword; the JSON key has none.
  EXPECT_EQ(pv.pack.namespace_, "ns");
  EXPECT_EQ(pv.pack.content.layer, "app");
  EXPECT_EQ(pv.options.at("system.uri").Text(), "reg.io/provider:1");
  EXPECT_EQ(pv.zorvikPackage, "container://reg.io/agent:4");
  auto text = json::Marshal(pv);
  ASSERT_TRUE(text);
  // Option keys come out sorted at each level, so z, read with b before a, is written with a
  // first, while the array keeps its order. The image objects appear as {} although the input had
  // none.
  EXPECT_EQ(*text,
            R"({"pack":{"content":{"providerImage":{},"agentModeK8sImage":{},"zorvikImage":{},)"
            R"("latestZorvikImage":{},"agentModeZorvikImage":{},"layer":"app"},"namespace":"ns"},)"
            R"("options":{"system.uri":"reg.io/provider:1","z":{"a":[true,null],"b":1}},)"
            R"("zorvikPackage":"container://reg.io/agent:4"})");
}

TEST(ZorvikVersionInfo, YamlKeysExactUnknownIgnored) {
  ZorvikVersionInfo info;
  // A YAML key without a value clears the member, whereas a JSON null leaves it as it was.
  info.imageArm = "reset-by-null";
  ASSERT_FALSE(UnmarshalZorvikVersionInfoYaml(R"(service: zorvik
image: reg.io/zorvik:v4.6.21
Image: ignored-other-case
imageArm:
agentModeVersion: 4.60
imageAgentMode: "~"
extra:
  nested: [1, 2]
)",
                                              info));
  // The version stays the text 4.60 and is not shortened to 4.6 as a number would be, and a quoted
  // tilde is a string, not null.
  EXPECT_EQ(info, (ZorvikVersionInfo{.service = "zorvik", .image = "reg.io/zorvik:v4.6.21", .imageAgentMode = "~",
                                       .agentModeVersion = "4.60"}));

  // Empty YAML is accepted and changes nothing, unlike empty JSON. A list for a text member and a
  // malformed document both fail, and image keeps its old value.
  ZorvikVersionInfo untouched{.image = "x"};
  EXPECT_FALSE(UnmarshalZorvikVersionInfoYaml("", untouched));
  EXPECT_EQ(untouched.image, "x");
  EXPECT_TRUE(UnmarshalZorvikVersionInfoYaml("image: [a, b]\n", untouched));
  EXPECT_TRUE(UnmarshalZorvikVersionInfoYaml("image: [unclosed\n", untouched));
  EXPECT_EQ(untouched.image, "x");

  auto text = json::Marshal(ZorvikVersionInfo{.image = "i", .agentModeVersion = "v"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"image":"i","agentModeVersion":"v"})");
}

}  // namespace
}  // namespace nerith::domain
