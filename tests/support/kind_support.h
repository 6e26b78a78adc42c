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

// The kinds of a scheme in the order of their registration, without the
// common meta kinds; each must be under `gv` and be one the scheme can make.
inline std::vector<std::string> RegisteredKinds(const k8s::Scheme& s, const k8s::GroupVersion& gv) {
  std::vector<std::string> got;
  for (const auto& gvk : s.KindsInOrder()) {
    EXPECT_EQ(gvk.GroupVersionOf(), gv) << gvk.Kind;
    if (std::count(k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end(), gvk.Kind)) continue;
    EXPECT_TRUE(s.New(gvk)) << gvk.Kind;
    got.push_back(gvk.Kind);
  }
  return got;
}

// The `n` named loggers made from the one named `first` on (fewer when
// fewer were made).
inline std::vector<std::string> LoggersFrom(const std::string& first, std::size_t n) {
  auto made = k8s::CreatedLoggers();
  auto at = std::find(made.begin(), made.end(), first);
  return {at, at + std::min<std::size_t>(n, made.end() - at)};
}

// Keeps the controller log entries written while it lives, each as
// "<logger> <message>" followed by " <key>=<value>" per pair.
class ControllerLogLines {
 public:
  ControllerLogLines() {
    k8s::SetControllerLogSink([this](const k8s::LogEntry& e) {
      std::string line = e.logger + " " + e.message;
      for (const auto& [k, v] : e.values) line += " " + k + "=" + v;
      lines_.push_back(std::move(line));
    });
  }
  ~ControllerLogLines() { k8s::SetControllerLogSink(nullptr); }
  ControllerLogLines(const ControllerLogLines&) = delete;
  ControllerLogLines& operator=(const ControllerLogLines&) = delete;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// A hook's verdict: "accepted", "<code> <reason>: <message>" for a status
// error, "plain: <message>" for any other.
inline std::string VerdictText(const Error& e) {
  if (!e) return "accepted";
  const k8s::Status* st = k8s::StatusOf(e);
  return st ? std::to_string(st->code) + " " + st->reason + ": " + st->message : "plain: " + e.Message();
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
