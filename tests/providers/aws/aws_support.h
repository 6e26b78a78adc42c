// What the AWS kind tests share.
#pragma once

#include <string>
#include <vector>

#include "platform/k8s/errors.h"
#include "tests/support/kind_support.h"

namespace nerith::aws::testing {

// The causes of an Invalid status error as "<path>: <body>"; for any other
// error its verdict text alone; nothing when admitted.
inline std::vector<std::string> Causes(const Error& e) {
  if (!e) return {};
  const k8s::Status* st = k8s::StatusOf(e);
  if (!st || !st->details || st->reason != "Invalid") return {testsupport::VerdictText(e)};
  std::vector<std::string> out;
  for (const auto& c : st->details->causes) out.push_back(c.field + ": " + c.message);
  return out;
}

inline std::vector<std::string> Texts(const k8s::FieldErrors& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Text());
  return out;
}

}  // namespace nerith::aws::testing
