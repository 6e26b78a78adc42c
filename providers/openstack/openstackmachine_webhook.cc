// The webhook rules of machines and machine templates: the identity
// reference names a "Secret", a machine's spec changes only by setting its
// provider or instance identifier once, a template carries no provider
// identifier and never changes.
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "platform/k8s/errors.h"
#include "providers/openstack/hooks.h"
#include "providers/openstack/openstackmachine_types.h"
#include "providers/openstack/openstackmachinetemplate_types.h"

namespace nerith::openstack::v1alpha6 {

using k8s::FieldErrors;
using k8s::FieldPath;

namespace {

constexpr const char* kMachine = "OpenStackMachine";

// The member of an object document under the exact key; nullptr when absent.
json::Value* member(json::Value& doc, std::string_view key) {
  if (!doc.IsObject()) return nullptr;
  json::Value* found = nullptr;
  for (auto& m : doc.MutableMembers()) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

}  // namespace

// --- OpenStackMachine --------------------------------------------------------

void OpenStackMachine::Default() { hooks::DefaultIdentity(spec.identityRef); }

Error OpenStackMachine::ValidateCreate() const {
  FieldErrors errs;
  hooks::ForbidOtherIdentity(spec.identityRef, FieldPath("spec", {"identityRef"}), errs);
  return hooks::Verdict(kMachine, metadata, errs);
}

Error OpenStackMachine::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const OpenStackMachine*>(old);
  if (!was) return k8s::WrongKind("an OpenStackMachine", old);
  auto unconvertible = [&](const char* which, const Error& cause) {
    return k8s::NewInvalid(
        {kGroup, kMachine}, metadata.name,
        {k8s::InternalError(FieldPath(), Error::Wrap(fmt::format("failed to convert {} OpenStackMachine to "
                                                                 "unstructured object",
                                                                 which),
                                                     cause))});
  };
  // The specs are compared in their written form, where an absent list and
  // an empty one look the same.
  auto now = k8s::ToDocument(*this);
  if (!now) return unconvertible("new", now.error());
  auto then = k8s::ToDocument(*was);
  if (!then) return unconvertible("old", then.error());
  FieldErrors errs;
  hooks::ForbidOtherIdentity(spec.identityRef, FieldPath("spec", {"identityRef"}), errs);
  json::Value* nowSpec = member(*now, "spec");
  json::Value* thenSpec = member(*then, "spec");
  // The provider and instance identifiers may be set once.
  for (const char* key : {"providerID", "instanceID"}) {
    const json::Value* v = thenSpec ? member(*thenSpec, key) : nullptr;
    if (!v || v->IsNull()) {
      if (nowSpec) k8s::RemoveField(*nowSpec, {key});
      if (thenSpec) k8s::RemoveField(*thenSpec, {key});
    }
  }
  bool same = (nowSpec && thenSpec) ? *nowSpec == *thenSpec : nowSpec == thenSpec;
  if (!same) errs.push_back(k8s::Forbidden(FieldPath("spec"), "cannot be modified"));
  return hooks::Verdict(kMachine, metadata, errs);
}

Error OpenStackMachine::ValidateDelete() const { return {}; }

// --- OpenStackMachineTemplate ------------------------------------------------

Error OpenStackMachineTemplate::ValidateCreate() const {
  FieldErrors errs;
  if (spec.template_.spec.providerID) {
    errs.push_back(k8s::Forbidden(FieldPath("spec", {"template", "spec", "providerID"}), "cannot be set in templates"));
  }
  return hooks::Verdict("OpenStackMachineTemplate", metadata, errs);
}

Error OpenStackMachineTemplate::ValidateUpdate(const k8s::Object* old) const {
  return hooks::TemplateUpdate(*this, old, "OpenStackMachineTemplate", "an OpenStackMachineTemplate",
                               FieldPath("spec", {"template", "spec"}),
                               "OpenStackMachineTemplate spec.template.spec field is immutable. Please create a new "
                               "resource instead.");
}

Error OpenStackMachineTemplate::ValidateDelete() const { return {}; }

}  // namespace nerith::openstack::v1alpha6
