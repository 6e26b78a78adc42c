#include "platform/k8s/core.h"

#include <gtest/gtest.h>

#include "platform/k8s/volume.h"

namespace nerith::k8s {
namespace {

template <class T>
std::string J(const T& v) {
  return *json::Marshal(v);
}

TEST(K8sCore, WritingRulesOfTheCoreRecords) {
  Toleration zero;
  zero.tolerationSeconds = 0;
  EnvVar secret{"TOKEN", "", EnvVarSource{}};
  secret.valueFrom->secretKeyRef = SecretKeySelector{};
  secret.valueFrom->secretKeyRef->name = "s";
  secret.valueFrom->secretKeyRef->key = "k";
  NodeSelector ns;
  ns.nodeSelectorTerms.emplace();
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"selector", J(LabelSelector{}), "{}"},
      {"requirement", J(LabelSelectorRequirement{}), R"({"key":"","operator":""})"},
      {"toleration", J(Toleration{}), "{}"},
      {"toleration seconds 0", J(zero), R"({"tolerationSeconds":0})"},
      {"env", J(EnvVar{}), R"({"name":""})"},
      {"env from a secret key", J(secret), R"({"name":"TOKEN","valueFrom":{"secretKeyRef":{"name":"s","key":"k"}}})"},
      {"env source", J(EnvFromSource{}), "{}"},
      {"resources", J(ResourceRequirements{}), "{}"},
      {"mount", J(VolumeMount{}), R"({"name":"","mountPath":""})"},
      {"node selector", J(NodeSelector{}), R"({"nodeSelectorTerms":null})"},
      {"node selector empty terms", J(ns), R"({"nodeSelectorTerms":[]})"},
      {"preferred term", J(PreferredSchedulingTerm{}), R"({"weight":0,"preference":{}})"},
      {"node affinity", J(NodeAffinity{}), "{}"},
      {"secret reference", J(SecretReference{"n", "ns"}), R"({"name":"n","namespace":"ns"})"},
      {"local reference", J(LocalObjectReference{}), "{}"},
      {"typed local reference", J(TypedLocalObjectReference{}), R"({"kind":"","name":""})"},
      {"node address", J(NodeAddress{}), R"({"type":"","address":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(K8sCore, VolumesKeepTheirSourceAsGiven) {
  Volume v;
  ASSERT_FALSE(v.ReadJson(*json::Parse(
      R"({"configMap":{"name":"cm","items":[{"key":"a","path":"b"}]},"name":"cfg","hostPath":null,"metadata":{"x":1}})")));
  EXPECT_EQ(v.name, "cfg");
  EXPECT_EQ(v.source.size(), 1u);  // the holder's keys and null sources are not kept
  EXPECT_EQ(J(v), R"({"name":"cfg","configMap":{"name":"cm","items":[{"key":"a","path":"b"}]}})");
  // Several sources are written in their published order.
  ASSERT_FALSE(v.ReadJson(*json::Parse(R"({"secret":{"secretName":"s"},"emptyDir":{}})")));
  EXPECT_EQ(J(v), R"({"name":"cfg","emptyDir":{},"secret":{"secretName":"s"},"configMap":{"name":"cm","items":[{"key":"a","path":"b"}]}})");
  EXPECT_EQ(J(Volume{}), R"({"name":""})");
}

}  // namespace
}  // namespace nerith::k8s
