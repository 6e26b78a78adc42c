// What the webhook rules of the OpenStack kinds share (internal).
#pragma once

#include <optional>
#include <string>

#include "platform/json/json.h"
#include "platform/k8s/errors.h"
#include "providers/openstack/groupversion_info.h"
#include "providers/openstack/openstackmachine_types.h"

namespace nerith::openstack::v1alpha6::hooks {

inline constexpr const char* kSecret = "Secret";

// A value as a field error shows it: its compact JSON form.
template <class T>
k8s::Shown Shown(const T& v) {
  return k8s::Shown::Raw(json::Marshal(v).value_or("null"));
}

// Gives a present identity reference without a kind the kind "Secret".
inline void DefaultIdentity(std::optional<OpenStackIdentityReference>& ref) {
  if (ref && ref->kind.empty()) ref->kind = kSecret;
}

// Creation refuses an identity reference of any kind but "Secret" (exact
// text).
inline void ForbidOtherIdentity(const std::optional<OpenStackIdentityReference>& ref, const k8s::FieldPath& path,
                                k8s::FieldErrors& errs) {
  if (ref && ref->kind != kSecret) errs.push_back(k8s::Forbidden(path.Child("kind"), "must be a Secret"));
}

// The refusal for the errors found, under this group and the kind's own
// name (whatever the object's type metadata says); none for no errors.
inline Error Verdict(const char* kind, const k8s::ObjectMeta& meta, const k8s::FieldErrors& errs) {
  if (errs.empty()) return {};
  return k8s::NewInvalid({kGroup, kind}, meta.name, errs);
}

// The update rule of both templates: spec.template.spec never changes; an
// old object of another kind is refused as a bad request.
template <class T>
Error TemplateUpdate(const T& now, const k8s::Object* old, const char* kind, const char* expected,
                     const k8s::FieldPath& path, const char* detail) {
  const auto* was = dynamic_cast<const T*>(old);
  if (!was) return k8s::WrongKind(expected, old);
  k8s::FieldErrors errs;
  if (now.spec.template_.spec != was->spec.template_.spec) errs.push_back(k8s::Invalid(path, Shown(now), detail));
  return Verdict(kind, now.metadata, errs);
}

}  // namespace nerith::openstack::v1alpha6::hooks
