// The OpenStack kinds: registration, documents, copies, rule equality and
// the filter conversion.
#include <gtest/gtest.h>

#include <algorithm>

#include "providers/openstack/groupversion_info.h"
#include "providers/openstack/openstackcluster_types.h"
#include "providers/openstack/openstackclustertemplate_types.h"
#include "providers/openstack/openstackmachine_types.h"
#include "providers/openstack/openstackmachinetemplate_types.h"
#include "tests/support/kind_support.h"

namespace nerith::openstack::v1alpha6 {
namespace {

using testsupport::Compact;

// Checks the order in which kinds enter the scheme, the loggers created for them and the webhooks
// a manager records.
TEST(OpenStackKinds, RegistrationLoggersAndHubs) {
  k8s::Scheme s;
  ASSERT_FALSE(AddToScheme(s));
  ASSERT_FALSE(AddToScheme(s));
  std::vector<std::string> got;
  for (const auto& gvk : s.KindsInOrder()) {
    // This covers the common meta kinds as well, which are registered under the same group and
    // version as the provider's own kinds.
    EXPECT_EQ(gvk.GroupVersionOf(), (k8s::GroupVersion{"infrastructure.cluster.x-k8s.io", "v1alpha6"}));
    // The meta kinds are left out of the comparison, so the list below holds just the provider's
    // kinds, still in registration order.
    if (!std::count(k8s::CommonMetaKinds().begin(), k8s::CommonMetaKinds().end(), gvk.Kind)) got.push_back(gvk.Kind);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"OpenStackCluster", "OpenStackClusterList", "OpenStackClusterTemplate",
                                           "OpenStackClusterTemplateList", "OpenStackMachine", "OpenStackMachineList",
                                           "OpenStackMachineTemplate", "OpenStackMachineTemplateList"}));
  // Positions 0 and 1 are OpenStackCluster and its list. The first meta kind at position 2 shows
  // that the meta kinds follow directly after the first registration, ahead of the remaining
  // kinds.
  EXPECT_EQ(s.KindsInOrder().at(2).Kind, k8s::CommonMetaKinds().front());
  EXPECT_EQ(SchemeBuilder().Size(), 4u);
  for (const auto& gvk : s.KindsInOrder()) {
    // rfind with position 0 matches only at the start of the name, so this is a prefix test. For
    // each such kind the scheme must be able to create an object.
    if (gvk.Kind.rfind("OpenStack", 0) == 0) EXPECT_TRUE(s.New(gvk)) << gvk.Kind;
  }

  auto made = k8s::CreatedLoggers();
  auto first = std::find(made.begin(), made.end(), "openstackcluster-resource");
  // If the first logger is missing, find returns the end and the distance is 0. The assertion then
  // stops the test before first + 5 can run past the end of the vector.
  ASSERT_GE(made.end() - first, 5);
  // The five names must stand next to each other in this order. The run has no logger for the
  // cluster template, its list or the machine template.
  EXPECT_EQ(std::vector<std::string>(first, first + 5),
            (std::vector<std::string>{"openstackcluster-resource", "openstackclusterlist-resource",
                                      "openstackmachine-resource", "openstackmachinelist-resource",
                                      "openstackmachinetemplatelist-resource"}));

  // Every kind and list is a hub; the webhooks set up are those of the
  // kinds and of every list but the cluster template's.
  OpenStackClusterTemplateList().Hub();
  OpenStackMachineList().Hub();
  k8s::Manager mgr;
  // The order of these calls is the order expected in the webhook list below, so moving one means
  // changing that list as well.
  EXPECT_FALSE(OpenStackCluster().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(OpenStackClusterList().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(OpenStackClusterTemplate().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(OpenStackMachine().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(OpenStackMachineList().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(OpenStackMachineTemplate().SetupWebhookWithManager(mgr));
  EXPECT_FALSE(OpenStackMachineTemplateList().SetupWebhookWithManager(mgr));
  std::vector<std::string> hooked;
  // The cluster template list is missing from the expected names because no setup call was made
  // for it above. Only its Hub call is used.
  for (const auto& gvk : mgr.Webhooks()) hooked.push_back(gvk.Kind);
  EXPECT_EQ(hooked, (std::vector<std::string>{"OpenStackCluster", "OpenStackClusterList", "OpenStackClusterTemplate",
                                              "OpenStackMachine", "OpenStackMachineList", "OpenStackMachineTemplate",
                                              "OpenStackMachineTemplateList"}));
}

// Reads the golden machine, checks how empty and absent values are written, and then edits a deep
// copy to see that the source stays the same.
TEST(OpenStackKinds, MachineDocuments) {
  OpenStackMachine m;
  testsupport::ExpectKindRoundTrip(m, testsupport::KindGolden("providers/openstack", "openstackmachine.json"), "machine");
  // Odd keys and presence: gateway_ip, diskSize, a present empty provider
  // identifier, a false config drive, present empty security groups.
  EXPECT_EQ(m.spec.networks->at(0).subnets->at(0).filter.gatewayIP, "10.0.0.1");
  // The field is called size, but its document key is diskSize, as the "root volume" row below
  // shows.
  EXPECT_EQ(m.spec.rootVolume->size, 50);
  // An optional holding "" is not equal to an empty optional, so this fails if the reader treats
  // an empty text as absent.
  EXPECT_EQ(m.spec.providerID, std::optional<std::string>(""));
  EXPECT_EQ(m.spec.configDrive, std::optional<bool>(false));
  // The first operand guards the dereference in the second. Together they ask for a list that is
  // present and has no entries.
  EXPECT_TRUE(m.spec.ports->at(0).securityGroups && m.spec.ports->at(0).securityGroups->empty());
  EXPECT_FALSE(m.spec.ports->at(0).fixedIPs->at(1).subnet);

  // The rows fix what is written for values nobody set. An empty security group list on a port is
  // kept as [], while an empty tag list disappears, and a fixed IP without a subnet writes null.
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"machine spec", Compact(OpenStackMachineSpec{}), R"({"cloudName":"","flavor":""})"},
      {"machine status", Compact(OpenStackMachineStatus{}), R"({"ready":false})"},
      {"network param", Compact(NetworkParam{}), R"({"filter":{}})"},
      {"subnet param", Compact(SubnetParam{}), R"({"filter":{}})"},
      {"security group param", Compact(SecurityGroupParam{}), R"({"filter":{}})"},
      {"fixed IP", Compact(FixedIP{}), R"({"subnet":null})"},
      {"port", Compact(PortOpts{}), "{}"},
      {"port with empty groups", Compact(PortOpts{.securityGroups = std::vector<std::string>{}}),
       R"({"securityGroups":[]})"},
      {"port with empty tags", Compact(PortOpts{.tags = std::vector<std::string>{}}), "{}"},
      {"identity", Compact(OpenStackIdentityReference{}), R"({"kind":"","name":""})"},
      {"root volume", Compact(RootVolume{.size = 5}), R"({"diskSize":5})"},
      {"machine list", Compact(OpenStackMachineList{}), R"({"metadata":{},"items":null})"},
      {"machine template", Compact(OpenStackMachineTemplate{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"template":{"spec":{"cloudName":"","flavor":""}}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  OpenStackMachineList empty;
  // The optional now holds an empty vector, which is written as []. In the table above the same
  // list without a vector gives null.
  empty.items.emplace();
  EXPECT_EQ(Compact(empty), R"({"metadata":{},"items":[]})");

  // A copy shares nothing with its source; absent and present-empty stay
  // apart in the copy.
  auto copy = m.DeepCopy();
  // Equality is checked before the edits below, which make the two differ on purpose.
  EXPECT_EQ(*copy, m);
  // Each edit goes through a different kind of nesting: a map inside a port, an optional subnet
  // inside a fixed IP, a map on the spec and an optional reference. at() throws if the golden
  // document lacks the entry.
  copy->spec.ports->at(0).profile->at("capabilities") = "other";
  copy->spec.ports->at(0).fixedIPs->at(0).subnet->id = "other";
  copy->spec.serverMetadata->at("role") = "worker";
  copy->spec.identityRef->name = "other";
  EXPECT_EQ(m.spec.ports->at(0).profile->at("capabilities"), "switchdev");
  EXPECT_EQ(m.spec.ports->at(0).fixedIPs->at(0).subnet->id, "sub-2");
  EXPECT_EQ(m.spec.serverMetadata->at("role"), "control-plane");
  EXPECT_EQ(m.spec.identityRef->name, "cloud-config");
  // The copy keeps its present but empty list. Turning it into an absent one would drop
  // "securityGroups":[] from the written document.
  EXPECT_TRUE(copy->spec.ports->at(0).securityGroups && copy->spec.ports->at(0).securityGroups->empty());
  EXPECT_EQ(DeepCopy(static_cast<const OpenStackMachine*>(nullptr)), nullptr);
}

// Does for clusters what the machine test does, and also wraps whole specs in templates to see
// that nothing is lost on the way in or out.
TEST(OpenStackKinds, ClusterDocuments) {
  OpenStackCluster c;
  testsupport::ExpectKindRoundTrip(c, testsupport::KindGolden("providers/openstack", "openstackcluster.json"), "cluster");
  EXPECT_EQ(c.status.bastion->securityGroups, std::optional<std::vector<std::string>>({"sg-b"}));
  EXPECT_EQ(c.status.controlPlaneSecurityGroup->rules->at(0).id, "rule-1");
  // The worker group has a rule list with no entries. That differs from having no list, which the
  // "security group" row below writes as null.
  EXPECT_TRUE(c.status.workerSecurityGroup->rules && c.status.workerSecurityGroup->rules->empty());

  // Adjacent raw strings are joined into one text, so a line break between them adds nothing to
  // the expected document.
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"cluster spec", Compact(OpenStackClusterSpec{}),
       R"({"cloudName":"","network":{},"subnet":{},"apiServerLoadBalancer":{},"disableAPIServerFloatingIP":false,)"
       R"("managedSecurityGroups":false,"allowAllInClusterTraffic":false,"controlPlaneEndpoint":{"host":"","port":0}})"},
      {"cluster status", Compact(OpenStackClusterStatus{}), R"({"ready":false})"},
      {"bastion", Compact(Bastion{}), R"({"enabled":false,"instance":{"cloudName":"","flavor":""}})"},
      {"router IP", Compact(ExternalRouterIPParam{}), R"({"subnet":{"filter":{}}})"},
      {"security group", Compact(SecurityGroup{}), R"({"name":"","id":"","rules":null})"},
      {"rule", Compact(SecurityGroupRule{}),
       R"({"description":"","name":"","direction":"","etherType":"","securityGroupID":"","portRangeMin":0,)"
       R"("portRangeMax":0,"protocol":"","remoteGroupID":"","remoteIPPrefix":""})"},
      {"instance", Compact(Instance{}), "{}"},
      {"instance with empty networks", Compact(Instance{.networks = std::vector<Network>{}}), R"({"networks":[]})"},
      {"network", Compact(Network{}), R"({"name":"","id":""})"},
      {"load balancer", Compact(LoadBalancer{}), R"({"name":"","id":"","ip":"","internalIP":""})"},
      {"cluster template list", Compact(OpenStackClusterTemplateList{}), R"({"metadata":{},"items":null})"},
      {"cluster template", Compact(OpenStackClusterTemplate{}),
       R"({"metadata":{"creationTimestamp":null},"spec":{"template":{"spec":{"cloudName":"","network":{},)"
       R"("subnet":{},"apiServerLoadBalancer":{},"disableAPIServerFloatingIP":false,"managedSecurityGroups":false,)"
       R"("allowAllInClusterTraffic":false,"controlPlaneEndpoint":{"host":"","port":0}}}}})"},
  };
  for (const auto& cs : cases) EXPECT_EQ(cs.got, cs.want) << cs.name;

  // A template holds the whole spec under spec.template.spec and reads it
  // back unchanged.
  const std::string spec = Compact(c.spec);
  OpenStackClusterTemplate t;
  // The three closing braces end template, the outer spec and the document itself. The cluster
  // spec in the middle brings its own braces.
  ASSERT_FALSE(t.ReadJson(*json::Parse(R"({"kind":"OpenStackClusterTemplate","spec":{"template":{"spec":)" + spec +
                                       "}}}")));
  EXPECT_EQ(t.spec.template_.spec, c.spec);
  // The input had no metadata, but the output has it with a null creationTimestamp. Kind is
  // written because it was read, and the spec text must match character for character.
  EXPECT_EQ(Compact(t), R"({"kind":"OpenStackClusterTemplate","metadata":{"creationTimestamp":null},)"
                        R"("spec":{"template":{"spec":)" +
                            spec + "}}}");
  OpenStackMachine m;
  ASSERT_FALSE(m.ReadJson(*json::Parse(testsupport::KindGolden("providers/openstack", "openstackmachine.json"))));
  OpenStackMachineTemplate mt;
  // This document has no kind and is still read without error, so the caller has to know which
  // type it is reading.
  ASSERT_FALSE(mt.ReadJson(*json::Parse(R"({"spec":{"template":{"spec":)" + Compact(m.spec) + "}}}")));
  EXPECT_EQ(mt.spec.template_.spec, m.spec);

  auto copy = c.DeepCopy();
  // The edits reach a map inside a map, a rule inside an optional group and two optional parts of
  // the spec. The checks after them expect the golden values on the source.
  copy->status.failureDomains->at("az-1").attributes["zone"] = "2";
  copy->status.controlPlaneSecurityGroup->rules->at(0).protocol = "udp";
  copy->spec.bastion->instance.flavor = "big";
  copy->spec.identityRef->kind = "Other";
  EXPECT_EQ(c.status.failureDomains->at("az-1").attributes.at("zone"), "1");
  EXPECT_EQ(c.status.controlPlaneSecurityGroup->rules->at(0).protocol, "tcp");
  EXPECT_EQ(c.spec.bastion->instance.flavor, "m1.small");
  EXPECT_EQ(c.spec.identityRef->kind, "Secret");
}

// Equal compares what a rule does and leaves out the two identifiers, so rules that differ only in
// id or securityGroupID count as the same.
TEST(OpenStackKinds, RuleEquality) {
  // The rule's name and remote group stay empty here. Setting the remote group in a row below is
  // therefore a change from empty to "g".
  SecurityGroupRule base;
  base.description = "api";
  base.id = "r-1";
  base.direction = "ingress";
  base.etherType = "IPv4";
  base.securityGroupID = "sg-1";
  base.portRangeMin = 6443;
  base.portRangeMax = 6443;
  base.protocol = "tcp";
  base.remoteIPPrefix = "0.0.0.0/0";
  struct Case {
    const char* name;
    void (*change)(SecurityGroupRule&);
    // The expected result of Equal, not of ==. The two identifier rows are true although the
    // objects differ in those fields.
    bool equal;
  } cases[] = {
      {"same", [](SecurityGroupRule&) {}, true},
      {"identifier", [](SecurityGroupRule& r) { r.id = "r-2"; }, true},
      {"group identifier", [](SecurityGroupRule& r) { r.securityGroupID = "sg-2"; }, true},
      {"direction case", [](SecurityGroupRule& r) { r.direction = "Ingress"; }, false},
      {"protocol case", [](SecurityGroupRule& r) { r.protocol = "TCP"; }, false},
      {"description", [](SecurityGroupRule& r) { r.description = ""; }, false},
      {"ether type", [](SecurityGroupRule& r) { r.etherType = "IPv6"; }, false},
      {"port min", [](SecurityGroupRule& r) { r.portRangeMin = 1; }, false},
      {"port max", [](SecurityGroupRule& r) { r.portRangeMax = 1; }, false},
      {"remote group", [](SecurityGroupRule& r) { r.remoteGroupID = "g"; }, false},
      {"remote prefix", [](SecurityGroupRule& r) { r.remoteIPPrefix = "10.0.0.0/8"; }, false},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh copy of the base, so a difference comes from that row's change
    // alone.
    SecurityGroupRule other = base;
    c.change(other);
    const SecurityGroupRule before = other;
    EXPECT_EQ(base.Equal(other), c.equal) << c.name;
    // The comparison is asked both ways round, because the result must not depend on which rule is
    // the receiver.
    EXPECT_EQ(other.Equal(base), c.equal) << c.name;
    EXPECT_EQ(other, before) << c.name;
  }
}

// Follows a filter through its two steps: ToListOpt copies the fields into list options, and Query
// or QueryString turns the options that are set into request parameters.
TEST(OpenStackKinds, FiltersToListOptions) {
  NetworkFilter nf;
  nf.name = "private net";
  // The space before the second comma is deliberate. The text must pass through as it is, without
  // being split or trimmed.
  nf.notTags = "a,b ,c";
  NetworkListOpts no = nf.ToListOpt();
  EXPECT_EQ(no, (NetworkListOpts{.Name = "private net", .NotTags = "a,b ,c"}));
  EXPECT_EQ(no.Query(), (QueryParams{{"name", "private net"}, {"not-tags", "a,b ,c"}}));
  // The query string is form-encoded: a space becomes + and a comma %2C, so "a,b ,c" turns into
  // "a%2Cb+%2Cc". Query above keeps the raw text.
  EXPECT_EQ(no.QueryString(), "name=private+net&not-tags=a%2Cb+%2Cc");
  // Empty fields give no parameter at all, not one with an empty value.
  EXPECT_EQ(NetworkFilter{}.ToListOpt().QueryString(), "");

  // The values are given by position, so they depend on the order in which the members are
  // declared. Each value is different, and a swapped pair would show up under the wrong key.
  NetworkFilter full{"n", "d", "p", "i", "t", "ta", "nt", "nta"};
  // The keys do not follow one style: project_id has an underscore while tags-any and not-tags
  // have hyphens.
  EXPECT_EQ(full.ToListOpt().Query(),
            (QueryParams{{"name", "n"}, {"description", "d"}, {"project_id", "p"}, {"id", "i"}, {"tags", "t"},
                         {"tags-any", "ta"}, {"not-tags", "nt"}, {"not-tags-any", "nta"}}));

  SubnetFilter sf{"n", "d", "p", 6, "2001:db8::1", "2001:db8::/64", "slaac", "dhcpv6-stateless", "i", "t", "ta", "nt",
                  "nta"};
  SubnetListOpts so = sf.ToListOpt();
  // The IP version is the number 6 in the filter and the text "6" in the query.
  EXPECT_EQ(so.Query(),
            (QueryParams{{"name", "n"},
                         {"description", "d"},
                         {"project_id", "p"},
                         {"ip_version", "6"},
                         {"gateway_ip", "2001:db8::1"},
                         {"cidr", "2001:db8::/64"},
                         {"ipv6_address_mode", "slaac"},
                         {"ipv6_ra_mode", "dhcpv6-stateless"},
                         {"id", "i"},
                         {"tags", "t"},
                         {"tags-any", "ta"},
                         {"not-tags", "nt"},
                         {"not-tags-any", "nta"}}));
  // The options a filter has no field for stay empty.
  EXPECT_FALSE(so.EnableDHCP);
  // The joined text is empty only if all six parts are, so one comparison covers them. A failure
  // shows the leftover value but not the option it came from.
  EXPECT_EQ(so.NetworkID + so.TenantID + so.SubnetPoolID + so.Marker + so.SortKey + so.SortDir, "");
  EXPECT_EQ(so.Limit, 0);
  // An empty subnet filter gives no parameters, so an IP version that was never set is left out
  // and not sent as 0.
  EXPECT_EQ(SubnetFilter{}.ToListOpt().Query(), QueryParams{});
}

}  // namespace
}  // namespace nerith::openstack::v1alpha6
