// Helpers for tests of generated API models: decode, encode and the shape of
// a validation failure tree. Header-only; the tests link the model libraries.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/openapi/model.h"

namespace nerith::testsupport {

// Decodes `text`; a failure fails the test.
template <typename T>
T ReadModel(std::string_view text) {
  T v;
  Error e = v.UnmarshalBinary(text);
  EXPECT_FALSE(e) << text << ": " << e.Message();
  return v;
}

// Encodes `v`; a failure fails the test and gives "".
template <typename T>
std::string WriteModel(const T& v) {
  auto r = v.MarshalBinary();
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : std::string();
}

// The names of a failure tree, composites as "(...)".
inline std::string FailureShape(const openapi::Failure& f) {
  if (!f) return "";
  if (!f.IsComposite()) return f.Name();
  std::string out = "(";
  for (std::size_t i = 0; i < f.Entries().size(); ++i) {
    if (i) out += " ";
    out += FailureShape(f.Entries()[i]);
  }
  return out + ")";
}

// The failure shape of the record that `text` decodes to.
template <typename T>
std::string Shape(std::string_view text) {
  return FailureShape(ReadModel<T>(text).Validate());
}

}  // namespace nerith::testsupport
