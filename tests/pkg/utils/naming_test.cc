/*
 * Fixes the exact results of the naming helpers for ordinary and awkward input. The larger tests
 * run a table through one loop and print the input on a mismatch, so a failing row names itself.
 * No state passes between the tests.
 */
#include "pkg/utils/naming.h"

#include <gtest/gtest.h>

namespace nerith::utils {
namespace {

// The prefix is tested before blanks are dropped: " docker.io/x:1" starts with a space, so it
// loses only that space and keeps its host.
TEST(Naming, TrimDockerPrefix) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"docker.io/library/nginx:1.25", "library/nginx:1.25"},
      {" docker.io/x:1", "docker.io/x:1"},  // only at the very beginning
      {"gcr.io/docker.io/x:1", "gcr.io/docker.io/x:1"},
      {"quay.io/a b/c :1 ", "quay.io/ab/c:1"},
      {"docker.io/ a:1", "a:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimDockerPrefix(c.in), c.want) << c.in;
}

// Only the last path element counts, so the colon of a registry port is not taken for a tag. Of
// "image:1:2:3" just the part between the first two colons survives.
TEST(Naming, GetTarNameFromImageName) {
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"registry.local:5000/team/image:1.2", "/d/image-1.2.tar"},
      {"image:1.2", "/d/image-1.2.tar"},
      {"repo/image:1.2/", "/d/image-1.2.tar"},
      {"repo/image@sha256:abcdef", "/d/image@sha256-abcdef.tar"},
      {"repo/image:1:2:3", "/d/image-1.tar"},
  };
  for (const auto& c : cases) {
    auto got = GetTarNameFromImageName(c.ref, "/d");
    ASSERT_TRUE(got) << c.ref;
    EXPECT_EQ(*got, c.want) << c.ref;
  }

  // Untagged references: distinct and stable names in the directory.
  auto a = GetTarNameFromImageName("registry.local:5000/a/image", "/d");
  // Differs from the first reference only in a middle element, which the last element alone would
  // not show; equal names would make one tar overwrite the other.
  auto b = GetTarNameFromImageName("registry.local:5000/b/image", "/d");
  auto again = GetTarNameFromImageName("registry.local:5000/a/image", "/d");
  ASSERT_TRUE(a && b && again);
  EXPECT_TRUE(a->starts_with("/d/image-latest-")) << *a;
  EXPECT_TRUE(a->ends_with(".tar")) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *again);
  // "/d/" fills positions 0 to 2, so searching from 3 shows that the rest is a single file name.
  EXPECT_EQ(a->find('/', 3), std::string::npos) << *a;
}

TEST(Naming, GetK8sImageTag) {
  EXPECT_EQ(GetK8sImageTag("edge-k3s", "1.29.5"), "edge-k3s-1.29.5-k3s1");
  EXPECT_EQ(GetK8sImageTag("edge-rke2", "1.30.1"), "edge-rke2-1.30.1-rke2r1");
  EXPECT_EQ(GetK8sImageTag("edge-k8s", "1.30.1"), "edge-k8s-1.30.1");
  // The distribution suffix needs the exact name; a longer name that merely begins with it gets
  // none.
  EXPECT_EQ(GetK8sImageTag("edge-k3s-x", "1"), "edge-k3s-x-1");
}

TEST(Naming, GetK8sImage) {
  using detail::K8sImageFor;
  EXPECT_EQ(K8sImageFor("release", "", "reg.io", "v4.6.19", "edge-k3s-1.29.5-k3s1"),
            "reg.io/v4.6.19/k8s:edge-k3s-1.29.5-k3s1");
  EXPECT_EQ(K8sImageFor("release", "my/k8s:x", "", "v4.6.19", "t"), "");
  EXPECT_EQ(K8sImageFor("release", "my/k8s:x", "h", "v", "t"), "h/v/k8s:t");
  EXPECT_EQ(K8sImageFor("release", "", "h", "", "t"), "");
  EXPECT_EQ(K8sImageFor("release", "", "h", "v", ""), "");
  // A dev build takes the override even when every other part is empty; a release build ignores
  // it.
  EXPECT_EQ(K8sImageFor("dev", "my/k8s:x", "", "", ""), "my/k8s:x");
  EXPECT_EQ(K8sImageFor("dev", "", "h", "v", "t"), "h/v/k8s:t");
}

// The text from the last hyphen on is cut first, then other characters are dropped: "my-pack-1.0"
// becomes "my-pack", then "mypack".
TEST(Naming, GetManifestSecretName) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"my-pack-1.0", "manifests-mypack"},
      {"nginx.conf", "manifests-nginxconf"},
      {"plain", "manifests-plain"},
      {"a_b-c", "manifests-ab"},
      {"-x", "manifests-"},
      {"über-1", "manifests-ber"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetManifestSecretName(c.in), c.want) << c.in;
}

TEST(Naming, IsIP) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"10.0.0.1", true},      {"::1", true},          {"fe80::1", true},    {"::ffff:10.0.0.1", true},
      {"10.0.0.1:80", false},  {"10.0.0.0/8", false},  {"fe80::1%eth0", false}, {"example.com", false},
      {"", false},             {" 10.0.0.1", false},   {"10.0.1", false},     {"256.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIP(c.in), c.want) << c.in;
}

TEST(Naming, IndexAfter) {
  EXPECT_EQ(IndexAfter("abcabc", "bc", 0), 1);
  // The result counts from the start of the string, not from the search position.
  EXPECT_EQ(IndexAfter("abcabc", "bc", 2), 4);
  EXPECT_EQ(IndexAfter("abcabc", "bc", 5), -1);
  // An empty needle matches even at the very end, but a start beyond the end finds nothing.
  EXPECT_EQ(IndexAfter("abc", "", 3), 3);
  EXPECT_EQ(IndexAfter("abc", "a", 9), -1);
}

}  // namespace
}  // namespace nerith::utils
