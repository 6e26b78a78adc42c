// Unique lists find a repeated item wherever it stands, not only next to its
// twin; minimums let the bound itself through.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "platform/openapi/model.h"
#include "tests/platform/openapi/models/models.h"
#include "tests/support/model_support.h"

namespace nerith::openapi_test {
namespace {

using testsupport::FailureShape;
using testsupport::ReadModel;

TEST(ValidationGuards, DuplicatesApartAndInclusiveMinimum) {
  struct Case {
    std::string name;
    openapi::Failure got;
    std::string shape;
  } cases[] = {
      {"records apart", ReadModel<TRules>(R"({"shade":"dark","tags":[{"name":"a"},{"name":"b"},{"name":"a"}]})").Validate(),
       "(tags)"},
      {"records all different", ReadModel<TRules>(R"({"shade":"dark","tags":[{"name":"a"},{"name":"b"},{"name":"c"}]})").Validate(),
       ""},
      {"texts apart", ReadModel<models::V1PackParamsEntity>(R"({"references":["a","b","c","a"]})").Validate(),
       "(references)"},
      {"texts all different", ReadModel<models::V1PackParamsEntity>(R"({"references":["a","b","c"]})").Validate(), ""},
      {"at the minimum", ReadModel<TKinds>(R"({"f32":0.5})").Validate(), ""},
      {"below the minimum", ReadModel<TKinds>(R"({"f32":0.49})").Validate(), "(f32)"},
      {"at the maximum", ReadModel<TKinds>(R"({"f32":10})").Validate(), ""},
      {"integer at the minimum",
       ReadModel<models::V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3.large","rootDeviceSize":1})").Validate(), ""},
      {"integer below the minimum",
       ReadModel<models::V1AwsMachinePoolCloudConfigEntity>(R"({"instanceType":"t3.large","rootDeviceSize":-1})").Validate(), "(rootDeviceSize)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureShape(c.got), c.shape) << c.name << "\n" << c.got.Text();
}

}  // namespace
}  // namespace nerith::openapi_test
