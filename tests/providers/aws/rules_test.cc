// The shared operations of the AWS records: ingress-rule equality, subnet
// queries, tags, and the bastion, SSH key name and bucket validators.
#include <gtest/gtest.h>

#include "providers/aws/api/v1beta1/awscluster_types.h"
#include "providers/aws/api/v1beta1/rules.h"
#include "tests/providers/aws/aws_support.h"

namespace nerith::aws::v1beta1 {
namespace {

using testing::Texts;
using Strings = std::vector<std::string>;

// Block order must not count: a lists b, a while its copy lists a, b, and the two still match.
// Equals sorts the receiver's list on the way, so a is already in order when the table below runs.
TEST(AWSIngressRules, EqualityAndDifference) {
  IngressRule a{.description = "d", .protocol = "tcp", .fromPort = 1, .toPort = 2, .cidrBlocks = Strings{"b", "a"}};
  IngressRule b = a;
  b.cidrBlocks = Strings{"a", "b"};
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.cidrBlocks, (Strings{"a", "b"}));  // sorted in place, as documented

  // Each entry repeats the fields of a with one change. The last one marks the limit of the
  // comparison: source group roles are left out of it, so Equals cannot be used to detect a change
  // of roles.
  struct Case {
    const char* name;
    IngressRule other;
    bool equal;
  } cases[] = {
      {"tcp with another ToPort", {.description = "d", .protocol = "tcp", .fromPort = 1, .toPort = 3, .cidrBlocks = Strings{"a", "b"}}, false},
      {"other description", {.description = "e", .protocol = "tcp", .fromPort = 1, .toPort = 2, .cidrBlocks = Strings{"a", "b"}}, false},
      {"fewer blocks", {.description = "d", .protocol = "tcp", .fromPort = 1, .toPort = 2, .cidrBlocks = Strings{"a"}}, false},
      {"other source groups", {.description = "d", .protocol = "tcp", .fromPort = 1, .toPort = 2, .cidrBlocks = Strings{"a", "b"}, .sourceSecurityGroupIds = Strings{"sg"}}, false},
      {"only roles differ", {.description = "d", .protocol = "tcp", .fromPort = 1, .toPort = 2, .cidrBlocks = Strings{"a", "b"}, .sourceSecurityGroupRoles = Strings{"node"}}, true},
  };
  for (Case& c : cases) EXPECT_EQ(a.Equals(c.other), c.equal) << c.name;
  // With protocol -1 the ports do not count, so the range 1-2 equals 5-9.
  IngressRule all{.protocol = "-1", .fromPort = 1, .toPort = 2}, allOther{.protocol = "-1", .fromPort = 5, .toPort = 9};
  EXPECT_TRUE(all.Equals(allOther));

  // Difference keeps the receiver's rules that have no equal in the argument. An empty argument
  // removes nothing, and allOther, despite its ports 5-9, removes the rule with ports 1-2 and
  // leaves just a.
  IngressRules list{a, all}, same = list, none;
  EXPECT_TRUE(list.Difference(same).empty());
  EXPECT_EQ(list.Difference(none), list);
  IngressRules onlyAll{allOther};
  EXPECT_EQ(list.Difference(onlyAll), IngressRules{a});
}

TEST(AWSSubnets, Queries) {
  // The ID s1 appears twice with different blocks, so the lookups below show which entry wins.
  Subnets s{{.id = "s1", .cidrBlock = "10.0.0.0/24", .availabilityZone = "a", .isPublic = true},
            {.id = "s2", .availabilityZone = "b"},
            {.id = "s1", .cidrBlock = "10.0.1.0/24", .availabilityZone = "a"},
            {.id = "s3", .availabilityZone = ""}};
  EXPECT_EQ(s.ToMap().at("s1").cidrBlock, "10.0.1.0/24");
  EXPECT_EQ(s.IDs(), (Strings{"s1", "s2", "s1", "s3"}));
  EXPECT_EQ(s.FindByID("s1")->cidrBlock, "10.0.0.0/24");
  EXPECT_FALSE(s.FindByID("S1"));
  EXPECT_EQ(s.FindEqual({})->id, "s2");  // no ID: the first with an empty block
  // A given ID decides alone: block x does not match the empty block of s3, yet s3 is found.
  EXPECT_EQ(s.FindEqual({.id = "s3", .cidrBlock = "x"})->id, "s3");
  EXPECT_EQ(s.FilterPublic().size(), 1u);
  EXPECT_EQ(s.FilterPrivate().size(), 3u);
  EXPECT_EQ(s.FilterByZone("a").size(), 2u);
  // Zones come in first-seen order; the second a is dropped and the empty zone stays as a value of
  // its own.
  EXPECT_EQ(s.GetUniqueZones(), (Strings{"a", "b", ""}));
  EXPECT_EQ(s[0].String(), "id=s1/az=a/public=true");
  EXPECT_EQ((IngressRule{.description = "x", .protocol = "tcp", .fromPort = -1, .toPort = 5}).String(),
            "protocol=tcp/range=[-1-5]/description=x");
}

TEST(AWSTags, OwnershipDifferenceAndMerge) {
  // Ownership needs this key, which ends in the cluster name, with the exact value owned; a
  // capital O fails. The kubernetes.io/cluster key is a separate mark, and this one does not stand
  // in for it.
  const std::string owned = std::string(ProviderTagPrefix) + "cluster/c1";
  std::optional<Tags> t = Tags{{owned, "owned"}, {std::string(ProviderTagPrefix) + "role", "bastion"}};
  EXPECT_TRUE(Tags::HasOwned(t, "c1"));
  EXPECT_FALSE(Tags::HasOwned(Tags{{owned, "Owned"}}, "c1"));
  EXPECT_FALSE(Tags::HasAWSCloudProviderOwned(t, "c1"));
  EXPECT_TRUE(Tags::HasAWSCloudProviderOwned(Tags{{"kubernetes.io/cluster/c1", "owned"}}, "c1"));
  EXPECT_EQ(Tags::GetRole(t), "bastion");
  EXPECT_EQ(Tags::GetRole(std::nullopt), "");

  // Equals tells an absent map from an empty one, though Difference gives an empty map when its
  // left side is absent.
  EXPECT_TRUE(Tags::Equals(std::nullopt, std::nullopt));
  EXPECT_FALSE(Tags::Equals(std::nullopt, Tags{}));
  EXPECT_EQ(Tags::Difference(Tags{{"a", "1"}, {"b", "2"}}, Tags{{"a", "1"}, {"b", "3"}}), (Tags{{"b", "2"}}));
  EXPECT_EQ(Tags::Difference(std::nullopt, Tags{{"a", "1"}}), Tags{});

  // Merging into an absent map makes the map.
  std::optional<Tags> none;
  Tags::Merge(none, Tags{{"a", "1"}});
  EXPECT_EQ(none, (Tags{{"a", "1"}}));
  Tags::Merge(none, Tags{{"a", "2"}, {"b", "3"}});
  EXPECT_EQ(none, (Tags{{"a", "2"}, {"b", "3"}}));

  // A VPC without an ID counts as managed even with no tags. Once it has an ID, the owned tag
  // decides.
  VPCSpec vpc;
  EXPECT_TRUE(vpc.IsManaged("c1"));
  vpc.id = "vpc-1";
  EXPECT_TRUE(vpc.IsUnmanaged("c1"));
  vpc.tags = Tags{{owned, "owned"}};
  EXPECT_TRUE(vpc.IsManaged("c1"));
  ClassicELB elb{.name = "lb"};
  EXPECT_TRUE(elb.IsUnmanaged("c1"));
  elb.tags = std::map<std::string, std::string>{{owned, "owned"}};
  EXPECT_FALSE(elb.IsUnmanaged("c1"));
}

TEST(AWSTags, Validate) {
  const std::string chars = " cannot have characters other than alphabets, numbers, spaces and _ . : / = + - @ .";
  struct Case {
    const char* name;
    Tags tags;
    // Checking goes on after the first error: a 129-character key with a 257-character value gives
    // the key error, then the value error, each quoting the text it refuses.
    Strings want;
  } cases[] = {
      {"aws prefix", {{"aws:name", "v"}}, {"spec.additionalTags: Invalid value: \"aws:name\": user created tag's key cannot have prefix aws:"}},
      {"blank in value", {{"Name", "my value"}}, {}},
      {"backslash in value", {{"k", "a\\b"}}, {"spec.additionalTags: Invalid value: \"a\\\\b\": value" + chars}},
      {"empty key", {{"", "v"}}, {"spec.additionalTags: Invalid value: \"\": key cannot be empty"}},
      {"long key and value", {{std::string(129, 'k'), std::string(257, 'v')}},
       {"spec.additionalTags: Invalid value: \"" + std::string(129, 'k') + "\": key cannot be longer than 128 characters",
        "spec.additionalTags: Invalid value: \"" + std::string(257, 'v') + "\": value cannot be longer than 256 characters"}},
      {"limits pass", {{std::string(128, 'k'), std::string(256, 'v')}}, {}},
      {"bad key character", {{"k!", "v"}}, {"spec.additionalTags: Invalid value: \"k!\": key" + chars}},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(Tags::Validate(c.tags)), c.want) << c.name;

  Tags fifty, more;
  // Keys k00 to k49 go to fifty and k50 to more, so the insert below brings more to 51, one over
  // the limit. That gives a single error for the whole set.
  for (int i = 0; i < 51; ++i) (i < 50 ? fifty : more)[fmt::format("k{:02}", i)] = "v";
  EXPECT_TRUE(Tags::Validate(fifty).empty());
  more.insert(fifty.begin(), fifty.end());
  auto errs = Tags::Validate(more);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].detail, "user created tags cannot be more than 50");
  EXPECT_TRUE(Tags::Validate(std::nullopt).empty());
}

TEST(AWSValidators, BastionSSHKeyAndBucket) {
  // With ingress rules disabled the blocks are not parsed: nonsense brings the Forbidden error and
  // no CIDR error.
  Bastion off{.disableIngressRules = true, .allowedCIDRBlocks = Strings{"nonsense"}};
  EXPECT_EQ(Texts(off.Validate()),
            (Strings{"spec.bastion.allowedCIDRBlocks: Forbidden: cannot be set if spec.bastion.disableIngressRules is true"}));
  Bastion on{.allowedCIDRBlocks = Strings{"10.0.0.0/16", "10.0.0.0/33", "::/0", "10.1.2.3/8"}};
  EXPECT_EQ(Texts(on.Validate()),
            (Strings{"spec.bastion.allowedCIDRBlocks[1]: Invalid value: \"10.0.0.0/33\": must be a valid CIDR block"}));

  const std::string bad = ": Name is invalid. Must be specified in ASCII and must not start or end in whitespace";
  struct Key {
    // Absent and empty names both pass. A blank is allowed inside a name but not at either end,
    // and a tab is refused even inside.
    std::optional<std::string> name;
    bool ok;
  } keys[] = {{std::nullopt, true}, {"", true}, {"my key", true}, {" key", false}, {"key ", false},
              {"a\tb", false}, {"k\xc3\xa9", false}, {"~!", true}};
  for (const Key& k : keys) {
    auto errs = validateSSHKeyName(k.name);
    EXPECT_EQ(errs.empty(), k.ok) << k.name.value_or("<none>");
    if (!errs.empty()) {
      EXPECT_EQ(errs[0].field, "sshKeyName");
      EXPECT_EQ(": " + errs[0].detail, bad);
    }
  }

  // An absent bucket is valid, but one that is present must have a name and both kinds of profile.
  EXPECT_TRUE(S3Bucket::Validate(std::nullopt).empty());
  EXPECT_EQ(Texts(S3Bucket::Validate(S3Bucket{})),
            (Strings{"spec.s3Bucket.name: Required value: can't be empty",
                     "spec.s3Bucket.controlPlaneIAMInstanceProfiles: Required value: can't be empty",
                     "spec.s3Bucket.nodesIAMInstanceProfiles: Required value: can't be empty"}));
  // An empty entry in the profile list is reported by its index, here 1, ahead of the error for
  // the name's format.
  S3Bucket ip{.controlPlaneIAMInstanceProfile = "cp", .nodesIAMInstanceProfiles = Strings{"n", ""}, .name = "192.168.5.4"};
  EXPECT_EQ(Texts(S3Bucket::Validate(ip)),
            (Strings{"spec.s3Bucket.nodesIAMInstanceProfiles[1]: Required value: can't be empty",
                     "spec.s3Bucket.name: Invalid value: \"192.168.5.4\": must not be formatted as an IP address (for example, 192.168.5.4)"}));
  ip = {.controlPlaneIAMInstanceProfile = "cp", .nodesIAMInstanceProfiles = Strings{"n"}, .name = "::1"};
  EXPECT_EQ(S3Bucket::Validate(ip).size(), 1u);
  ip.name = "my-bucket";
  EXPECT_TRUE(S3Bucket::Validate(ip).empty());
}

}  // namespace
}  // namespace nerith::aws::v1beta1
