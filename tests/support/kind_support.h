// Golden documents of resource kinds: files under tests/<dir>/testdata,
// indented as the JSON writer indents, that must read into a kind and be
// written back byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/k8s/runtime.h"
#include "tests/support/support.h"

namespace nerith::testsupport {

// The compact JSON text of a value (the failure's text in angle brackets).
template <class T>
std::string Compact(const T& v) {
  auto r = json::Marshal(v);
  return r ? *r : "<" + r.error().Message() + ">";
}

inline std::string KindGolden(const std::string& dir, const std::string& name) {
  return ReadFile(std::string(NERITH_SOURCE_DIR) + "/tests/" + dir + "/testdata/" + name);
}

// The golden text reads into `obj`, which writes it back unchanged, and so
// does its deep copy.
inline void ExpectKindRoundTrip(k8s::Object& obj, const std::string& text, const std::string& what) {
  ASSERT_FALSE(text.empty()) << what;
  auto doc = json::Parse(text);
  ASSERT_TRUE(doc) << what;
  Error e = obj.ReadJson(*doc);
  ASSERT_FALSE(e) << what << ": " << e.Message();
  EXPECT_EQ(*json::MarshalIndent(obj) + "\n", text) << what;
  EXPECT_EQ(*json::MarshalIndent(*obj.DeepCopyObject()) + "\n", text) << what;
}

// The group versions of a scheme in the order of their first registration.
inline std::vector<k8s::GroupVersion> GroupsInOrder(const k8s::Scheme& s) {
  std::vector<k8s::GroupVersion> order;
  for (const auto& gvk : s.KindsInOrder()) {
    if (std::find(order.begin(), order.end(), gvk.GroupVersionOf()) == order.end()) order.push_back(gvk.GroupVersionOf());
  }
  return order;
}

}  // namespace nerith::testsupport
