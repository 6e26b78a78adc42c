// The OpenStack webhook rules: defaulting of the identity reference, the
// creation rules and the update rules of the four kinds, each with its exact
// messages and paths, and the objects given left unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "platform/k8s/errors.h"
#include "providers/openstack/groupversion_info.h"
#include "providers/openstack/openstackcluster_types.h"
#include "providers/openstack/openstackclustertemplate_types.h"
#include "providers/openstack/openstackmachine_types.h"
#include "providers/openstack/openstackmachinetemplate_types.h"
#include "tests/support/kind_support.h"

namespace nerith::openstack::v1alpha6 {
namespace {

using Ref = OpenStackIdentityReference;

// Gives "" when there is no error, so a table can state acceptance and an exact message in the
// same string column.
std::string Text(const Error& e) { return e ? e.Message() : ""; }

// Reduces an error to one "type field" text per cause, in the order reported, such as
// "FieldValueForbidden spec". An error without a status or without details gives an empty list.
std::vector<std::string> Fields(const Error& e) {
  std::vector<std::string> out;
  if (const k8s::Status* s = k8s::StatusOf(e); s && s->details) {
    for (const auto& c : s->details->causes) out.push_back(c.type + " " + c.field);
  }
  return out;
}

// Runs the cluster, the cluster template and the machine through the same identity reference
// cases, first for defaulting and then for creation. The provider identifier rule of machine
// templates and deletion follow.
TEST(OpenStackWebhooks, DefaultingAndCreation) {
  // Defaulting fills an empty kind of a present reference, nothing else.
  struct DefaultCase {
    std::optional<Ref> ref, want;
  } defaults[] = {
      {std::nullopt, std::nullopt},
      {Ref{"", "creds"}, Ref{"Secret", "creds"}},
      {Ref{"secret", ""}, Ref{"secret", ""}},
  };
  // A reference that is absent must stay absent, and the kind "secret" must stay in lower case:
  // defaulting fills a gap but corrects nothing.
  for (const auto& d : defaults) {
    OpenStackCluster c;
    c.spec.identityRef = d.ref;
    c.Default();
    EXPECT_EQ(c.spec.identityRef, d.want);
    OpenStackClusterTemplate t;
    // In the template the reference sits two levels deeper, under spec.template.spec. The same
    // difference appears in the error paths below.
    t.spec.template_.spec.identityRef = d.ref;
    t.Default();
    EXPECT_EQ(t.spec.template_.spec.identityRef, d.want);
    OpenStackMachine m;
    m.spec.identityRef = d.ref;
    m.Default();
    EXPECT_EQ(m.spec.identityRef, d.want);
  }

  // The part of the message that the kinds share. With a kind before it and a path after it, a
  // cluster gives: OpenStackCluster.infrastructure.cluster.x-k8s.io "x" is invalid:
  // spec.identityRef.kind: Forbidden: must be a Secret.
  const std::string g = ".infrastructure.cluster.x-k8s.io \"x\" is invalid: ";
  struct Case {
    const char* name;
    std::optional<Ref> ref;
    bool refused;
  } cases[] = {
      {"no reference", std::nullopt, false},
      {"a Secret", Ref{"Secret", "creds"}, false},
      {"empty kind", Ref{"", "creds"}, true},
      {"lower-case secret", Ref{"secret", "creds"}, true},
  };
  for (const auto& c : cases) {
    OpenStackCluster cl;
    cl.metadata.name = "x";
    cl.spec.identityRef = c.ref;
    OpenStackClusterTemplate t;
    t.metadata.name = "x";
    t.spec.template_.spec.identityRef = c.ref;
    OpenStackMachine m;
    m.metadata.name = "x";
    m.spec.identityRef = c.ref;
    // Builds the expected text for the current row, or "" when the row is to be accepted. It
    // captures by reference, so it is created anew inside the loop.
    auto want = [&](const char* kind, const char* path) {
      return c.refused ? std::string(kind) + g + path + ": Forbidden: must be a Secret" : "";
    };
    EXPECT_EQ(Text(cl.ValidateCreate()), want("OpenStackCluster", "spec.identityRef.kind")) << c.name;
    EXPECT_EQ(Text(t.ValidateCreate()), want("OpenStackClusterTemplate", "spec.template.spec.identityRef.kind"))
        << c.name;
    EXPECT_EQ(Text(m.ValidateCreate()), want("OpenStackMachine", "spec.identityRef.kind")) << c.name;
    // The group and kind come from the package, whatever the object's type
    // metadata holds.
    if (c.refused) {
      const Error e = cl.ValidateCreate();
      const k8s::Status* st = k8s::StatusOf(e);
      // Stops the test if the status or its details are missing, because the checks after it
      // dereference both.
      ASSERT_TRUE(st && st->details);
      // A rule broken by a field gives 422. An old object of the wrong type gives 400 in the
      // update tests below.
      EXPECT_EQ(st->code, 422);
      EXPECT_EQ(st->details->group, "infrastructure.cluster.x-k8s.io");
      EXPECT_EQ(st->details->kind, "OpenStackCluster");
      EXPECT_EQ(st->details->causes.at(0).type, "FieldValueForbidden");
    }
  }
  // Defaulting first makes an empty kind acceptable.
  OpenStackCluster cl;
  cl.spec.identityRef = Ref{"", "creds"};
  // The order matters here: with the empty kind still in place, ValidateCreate would refuse this
  // cluster, as the "empty kind" row shows.
  cl.Default();
  EXPECT_FALSE(cl.ValidateCreate());

  // A machine template may not carry a provider identifier, even an empty
  // one.
  OpenStackMachineTemplate mt;
  mt.metadata.name = "x";
  EXPECT_FALSE(mt.ValidateCreate());
  // Assigning "" makes the optional present. The rule asks whether a value is there, not whether
  // it has any text.
  mt.spec.template_.spec.providerID = "";
  EXPECT_EQ(Text(mt.ValidateCreate()),
            "OpenStackMachineTemplate" + g + "spec.template.spec.providerID: Forbidden: cannot be set in templates");

  // Deleting is always accepted.
  EXPECT_FALSE(cl.ValidateDelete());
  // This template still carries the provider identifier that creation refuses, and deleting it
  // must work all the same.
  EXPECT_FALSE(mt.ValidateDelete());
  EXPECT_FALSE(OpenStackMachine().ValidateDelete());
  EXPECT_FALSE(OpenStackClusterTemplate().ValidateDelete());
}

// The starting point for the update cases: a valid cluster whose bastion is enabled and already
// has a server in its status. Each call builds a new object, so a case can edit its old and new
// cluster separately.
OpenStackCluster Cluster() {
  OpenStackCluster c;
  c.metadata.name = "c1";
  c.spec.cloudName = "openstack";
  c.spec.identityRef = Ref{"Secret", "creds"};
  c.spec.controlPlaneEndpoint = {"api.example.test", 6443};
  c.spec.bastion = Bastion{true, OpenStackMachineSpec{.flavor = "m1.small"}, ""};
  // The presence of this instance is what the cases mean by a server that exists. They reset it to
  // get the state before that.
  c.status.bastion = Instance{.id = "srv-b"};
  return c;
}

// Most spec fields of a cluster are fixed, and the table walks through the exceptions. Adding an
// identity reference or changing its name is accepted, while removing it is refused with two
// errors at once.
TEST(OpenStackWebhooks, ClusterUpdates) {
  const std::string head = "OpenStackCluster.infrastructure.cluster.x-k8s.io \"c1\" is invalid: ";
  // One message covers every fixed field, so it does not tell which one changed. When another
  // error comes with it, both are joined in square brackets.
  const std::string modified = "spec: Forbidden: cannot be modified";
  using Change = std::function<void(OpenStackCluster& now, OpenStackCluster& old)>;
  // A change receives both clusters because some rules depend on the old state. "identity added",
  // for instance, is made by removing the reference from the old cluster.
  struct Case {
    const char* name;
    Change change;
    std::string want;  // after head; "" accepts
  } cases[] = {
      {"unchanged", [](auto&, auto&) {}, ""},
      {"status changes", [](auto& n, auto&) { n.status.ready = true; }, ""},
      {"identity name", [](auto& n, auto&) { n.spec.identityRef->name = "other"; }, ""},
      {"identity added", [](auto&, auto& o) { o.spec.identityRef.reset(); }, ""},
      {"identity removed", [](auto& n, auto&) { n.spec.identityRef.reset(); },
       "[spec.identityRef: Invalid value: null: field cannot be set to nil, " + modified + "]"},
      {"identity of another kind",
       [](auto& n, auto&) { n.spec.identityRef->kind = "ConfigMap"; },
       "[spec.identityRef.kind: Invalid value: {\"kind\":\"ConfigMap\",\"name\":\"creds\"}: must be a Secret, " +
           modified + "]"},
      {"identity of the same other kind",
       [](auto& n, auto& o) { n.spec.identityRef->kind = o.spec.identityRef->kind = "secret"; },
       "spec.identityRef.kind: Invalid value: {\"kind\":\"secret\",\"name\":\"creds\"}: must be a Secret"},
      {"endpoint set where the old had no host",
       [](auto&, auto& o) { o.spec.controlPlaneEndpoint = {"", 0}; }, ""},
      {"endpoint port changed", [](auto& n, auto&) { n.spec.controlPlaneEndpoint.port = 443; }, modified},
      {"bastion flavor before a server exists",
       [](auto& n, auto& o) {
         // Only the old cluster loses its server status, while the new one still has it. The
         // update is accepted, so the old object decides whether the bastion may change.
         o.status.bastion.reset();
         n.spec.bastion->instance.flavor = "m1.large";
       },
       ""},
      {"bastion added before a server exists",
       [](auto&, auto& o) {
         o.status.bastion.reset();
         o.spec.bastion.reset();
       },
       ""},
      {"bastion removed before a server exists",
       [](auto& n, auto& o) {
         o.status.bastion.reset();
         n.spec.bastion.reset();
       },
       ""},
      {"bastion flavor once a server exists", [](auto& n, auto&) { n.spec.bastion->instance.flavor = "m1.large"; },
       modified},
      {"bastion disabled once a server exists", [](auto& n, auto&) { n.spec.bastion->enabled = false; }, ""},
      {"bastion removed once a server exists", [](auto& n, auto&) { n.spec.bastion.reset(); }, modified},
      {"allowed ranges while enabled",
       [](auto& n, auto& o) {
         // The load balancer is enabled on both sides, so the ranges are the only difference. With
         // it disabled, the next row refuses the same ranges.
         n.spec.apiServerLoadBalancer.enabled = o.spec.apiServerLoadBalancer.enabled = true;
         n.spec.apiServerLoadBalancer.allowedCidrs = std::vector<std::string>{"10.0.0.0/8"};
       },
       ""},
      {"allowed ranges while disabled",
       [](auto& n, auto&) { n.spec.apiServerLoadBalancer.allowedCidrs = std::vector<std::string>{"10.0.0.0/8"}; },
       modified},
      {"load balancer enabled", [](auto& n, auto&) { n.spec.apiServerLoadBalancer.enabled = true; }, modified},
      {"name servers from absent to empty",
       [](auto& n, auto&) { n.spec.dnsNameservers = std::vector<std::string>{}; }, modified},
      {"cloud name", [](auto& n, auto&) { n.spec.cloudName = "other"; }, modified},
  };
  for (const auto& c : cases) {
    // Two separate baselines are built, so that editing one cannot reach the other.
    OpenStackCluster now = Cluster(), old = Cluster();
    c.change(now, old);
    // The snapshots are taken after the change and before validation, so a later difference can
    // only come from ValidateUpdate.
    const OpenStackCluster nowBefore = now, oldBefore = old;
    Error e = now.ValidateUpdate(&old);
    EXPECT_EQ(Text(e), c.want.empty() ? "" : head + c.want) << c.name;
    // The comparison works on copies: neither object changes.
    EXPECT_EQ(now, nowBefore) << c.name;
    EXPECT_EQ(old, oldBefore) << c.name;
  }
  Error e = Cluster().ValidateUpdate(nullptr);
  // The text has no "is invalid" opening: a wrong old object is a bad request, not a list of field
  // errors.
  EXPECT_EQ(Text(e), "expected an OpenStackCluster but got a <nil>");
  EXPECT_EQ(k8s::StatusOf(e)->code, 400);
  OpenStackMachine m;
  EXPECT_EQ(Text(Cluster().ValidateUpdate(&m)), "expected an OpenStackCluster but got a v1alpha6.OpenStackMachine");
  OpenStackCluster removed = Cluster(), had = Cluster();
  removed.spec.identityRef.reset();
  // Removing the reference breaks two rules, and both causes are expected, with the more specific
  // one first.
  EXPECT_EQ(Fields(removed.ValidateUpdate(&had)),
            (std::vector<std::string>{"FieldValueInvalid spec.identityRef", "FieldValueForbidden spec"}));
}

// Template specs are fixed as a whole while metadata stays free. Both template kinds follow this
// rule, but their paths and wording differ slightly.
TEST(OpenStackWebhooks, TemplateUpdates) {
  OpenStackClusterTemplate ct;
  ct.metadata.name = "t";
  ct.spec.template_.spec.cloudName = "openstack";
  OpenStackClusterTemplate ct2 = ct;
  ct2.metadata.labels = std::map<std::string, std::string>{{"a", "b"}};
  EXPECT_FALSE(ct2.ValidateUpdate(&ct));
  // The tags go from absent to an empty list. That already counts as a change, although neither
  // side names a tag.
  ct2.spec.template_.spec.tags = std::vector<std::string>{};
  const OpenStackClusterTemplate before = ct2;
  Error e = ct2.ValidateUpdate(&ct);
  EXPECT_EQ(ct2, before);
  // For the cluster template the field path starts with the kind name. The machine template
  // further down uses plain spec.template.spec.
  EXPECT_EQ(Fields(e), (std::vector<std::string>{"FieldValueInvalid OpenStackClusterTemplate.spec.template.spec"}));
  // The invalid value in the message is the JSON of the whole new template, not just of its spec,
  // so the expected text is built from ct2 itself.
  EXPECT_EQ(Text(e),
            "OpenStackClusterTemplate.infrastructure.cluster.x-k8s.io \"t\" is invalid: "
            "OpenStackClusterTemplate.spec.template.spec: Invalid value: " +
                testsupport::Compact(ct2) +
                ": OpenStackClusterTemplate spec.template.spec field is immutable. Please create new resource instead.");
  OpenStackMachineTemplate mt;
  // Each template kind refuses the other as its old object, although both keep their spec under
  // the same path.
  EXPECT_EQ(Text(ct.ValidateUpdate(&mt)),
            "expected an OpenStackClusterTemplate but got a v1alpha6.OpenStackMachineTemplate");

  mt.metadata.name = "t";
  OpenStackMachineTemplate mt2 = mt;
  mt2.metadata.annotations = std::map<std::string, std::string>{{"a", "b"}};
  EXPECT_FALSE(mt2.ValidateUpdate(&mt));
  // The label and annotation edits were accepted before this. Only the flavor inside the template
  // turns the same pair into a refused update.
  mt2.spec.template_.spec.flavor = "m1.large";
  e = mt2.ValidateUpdate(&mt);
  EXPECT_EQ(Text(e), "OpenStackMachineTemplate.infrastructure.cluster.x-k8s.io \"t\" is invalid: "
                     "spec.template.spec: Invalid value: " +
                         testsupport::Compact(mt2) +
                         ": OpenStackMachineTemplate spec.template.spec field is immutable. Please create a new "
                         "resource instead.");
  EXPECT_EQ(Text(mt.ValidateUpdate(&ct)),
            "expected an OpenStackMachineTemplate but got a v1alpha6.OpenStackClusterTemplate");
  EXPECT_EQ(k8s::StatusOf(mt.ValidateUpdate(nullptr))->code, 400);
}

// A machine's spec is fixed except for a few fields. Provider and instance identifiers may be set
// once, and tags may change, even from absent to empty, where the cluster refuses that step for
// its name servers.
TEST(OpenStackWebhooks, MachineUpdates) {
  const std::string head = "OpenStackMachine.infrastructure.cluster.x-k8s.io \"m1\" is invalid: ";
  const std::string modified = "spec: Forbidden: cannot be modified";
  using Change = std::function<void(OpenStackMachine& now, OpenStackMachine& old)>;
  struct Case {
    const char* name;
    Change change;
    // The text expected after head, with "" for an accepted update.
    std::string want;
  } cases[] = {
      {"unchanged", [](auto&, auto&) {}, ""},
      {"provider identifier set once", [](auto& n, auto&) { n.spec.providerID = "openstack:///srv-1"; }, ""},
      {"instance identifier set once", [](auto& n, auto&) { n.spec.instanceID = "srv-1"; }, ""},
      {"provider identifier changed",
       [](auto& n, auto& o) {
         // The identifier was set on the old machine already, so a different value is refused. The
         // "set once" rows leave the old one absent.
         o.spec.providerID = "a";
         n.spec.providerID = "b";
       },
       modified},
      {"provider identifier removed", [](auto&, auto& o) { o.spec.providerID = "a"; }, modified},
      {"empty provider identifier counts as set",
       [](auto& n, auto& o) {
         // The old identifier is present but empty. Presence decides, so the single permitted
         // setting is used up and "a" comes too late.
         o.spec.providerID = "";
         n.spec.providerID = "a";
       },
       modified},
      {"instance identifier changed",
       [](auto& n, auto& o) {
         o.spec.instanceID = "a";
         n.spec.instanceID = "b";
       },
       modified},
      {"tags from absent to empty", [](auto& n, auto&) { n.spec.tags = std::vector<std::string>{}; }, ""},
      {"flavor", [](auto& n, auto&) { n.spec.flavor = "m1.large"; }, modified},
      {"status", [](auto& n, auto&) { n.status.ready = true; }, ""},
      {"identity of another kind",
       [](auto& n, auto& o) { n.spec.identityRef = o.spec.identityRef = Ref{"secret", "c"}; },
       "spec.identityRef.kind: Forbidden: must be a Secret"},
      {"identity kind changed", [](auto& n, auto&) { n.spec.identityRef = Ref{"Other", "c"}; },
       "[spec.identityRef.kind: Forbidden: must be a Secret, " + modified + "]"},
  };
  for (const auto& c : cases) {
    OpenStackMachine now, old;
    // The name has to be m1 on both machines, because head contains it. The common flavor gives
    // the flavor row something to change.
    now.metadata.name = old.metadata.name = "m1";
    now.spec.flavor = old.spec.flavor = "m1.small";
    c.change(now, old);
    const OpenStackMachine nowBefore = now, oldBefore = old;
    // For "identity kind changed" the old machine has no reference, so the new kind breaks its own
    // rule and the spec counts as modified. Both errors are then listed in one pair of brackets.
    EXPECT_EQ(Text(now.ValidateUpdate(&old)), c.want.empty() ? "" : head + c.want) << c.name;
    EXPECT_EQ(now, nowBefore) << c.name;
    EXPECT_EQ(old, oldBefore) << c.name;
  }
  // An old object of another kind is refused instead of being read as a
  // machine.
  OpenStackCluster cl;
  // The new machine is empty, so nothing but the type of the old object can cause the refusal.
  Error e = OpenStackMachine().ValidateUpdate(&cl);
  EXPECT_EQ(Text(e), "expected an OpenStackMachine but got a v1alpha6.OpenStackCluster");
  EXPECT_EQ(k8s::StatusOf(e)->code, 400);
}

}  // namespace
}  // namespace nerith::openstack::v1alpha6
