#include "platform/capi/core.h"

#include <gtest/gtest.h>

namespace nerith::capi {
namespace {

template <class T>
std::string J(const T& v) {
  return *json::Marshal(v);
}

TEST(CapiCore, WritingRules) {
  FailureDomains fd{{"az-1", FailureDomainSpec{true, {{"zone", "a"}}}}, {"az-0", FailureDomainSpec{}}};
  Condition c{"Ready", "True", "Warning", k8s::Time::FromUnix(1718800496), "r", "m"};
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"endpoint", J(APIEndpoint{}), R"({"host":"","port":0})"},
      {"empty condition", J(Condition{}), R"({"type":"","status":"","lastTransitionTime":null})"},
      {"full condition", J(c),
       R"({"type":"Ready","status":"True","severity":"Warning","lastTransitionTime":"2024-06-19T12:34:56Z",)"
       R"("reason":"r","message":"m"})"},
      {"failure domains", J(fd), R"({"az-0":{},"az-1":{"controlPlane":true,"attributes":{"zone":"a"}}})"},
      {"address", J(MachineAddress{}), R"({"type":"","address":""})"},
      {"template metadata", J(ObjectMeta{}), "{}"},
  };
  for (const auto& cs : cases) EXPECT_EQ(cs.got, cs.want) << cs.name;

  Conditions read;
  ASSERT_FALSE(json::Unmarshal(J(Conditions{c}), read));
  EXPECT_EQ(read, Conditions{c});
}

}  // namespace
}  // namespace nerith::capi
