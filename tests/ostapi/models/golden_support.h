// Golden files of model records: a full record, indented for reading, that
// must read, pass its checks and be written back with the same bytes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "platform/openapi/model.h"
#include "tests/support/model_support.h"

namespace nerith::models {

// A golden file of testdata/<dir> in its compact form: the file is indented
// for reading; whitespace outside texts is dropped.
inline std::string Golden(const std::string& name, const std::string& dir = "clouds") {
  std::ifstream in(std::string(NERITH_SOURCE_DIR) + "/tests/ostapi/models/testdata/" + dir + "/" + name + ".json",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string out;
  bool text = false, escaped = false;
  for (char c : ss.str()) {
    if (text) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        text = false;
      }
    } else if (c == '"') {
      text = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

// Every key of the record set: it reads, passes its checks and is written back
// with the same keys in the same order.
template <typename T>
void ExpectGoldenRoundTrip(const std::string& name, const std::string& dir = "clouds") {
  std::string golden = Golden(name, dir);
  ASSERT_FALSE(golden.empty()) << name;
  T v;
  Error e = v.UnmarshalBinary(golden);
  ASSERT_FALSE(e) << name << ": " << e.Message();
  EXPECT_FALSE(v.Validate()) << name << ": " << v.Validate().Text();
  EXPECT_EQ(testsupport::WriteModel(v), golden) << name;
  T again;
  ASSERT_FALSE(again.UnmarshalBinary(testsupport::WriteModel(v)));
  EXPECT_EQ(again, v) << name;
}

// The masked dump of `json` decoded as T, and whether its wire form kept the
// "secret-" texts.
template <typename T>
std::pair<std::string, bool> Dumps(std::string_view json) {
  auto v = testsupport::ReadModel<T>(json);
  auto masked = openapi::MarshalMasked(T::Descriptor(), &v);
  EXPECT_TRUE(masked);
  return {masked ? *masked : "", testsupport::WriteModel(v).find("secret-") != std::string::npos};
}

}  // namespace nerith::models
