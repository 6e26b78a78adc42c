// What the webhook rules of the GCP kinds and of the managed kinds share.
#pragma once

#include <string_view>
#include <type_traits>

#include "platform/k8s/errors.h"
#include "platform/k8s/object_meta.h"
#include "platform/k8s/runtime.h"
#include "providers/gcp/api/v1beta1/groupversion_info.h"

namespace nerith::gcp::v1beta1::rules {

// An invalid value "field is immutable" at spec.<Field> (the upper-camel
// field name) when the new value differs from the old one; the new value is
// shown.
template <class T>
void Immutable(std::string_view field, const T& now, const T& was, k8s::FieldErrors& errs) {
  if (now == was) return;
  k8s::FieldPath path("spec", {field});
  if constexpr (std::is_constructible_v<k8s::Shown, const T&>) {
    errs.push_back(k8s::Invalid(path, k8s::Shown(now), "field is immutable"));
  } else {
    errs.push_back(k8s::Invalid(path, k8s::ShownJson(now), "field is immutable"));
  }
}

// The project, the region and the credentials reference of a cluster spec
// never change (two absent references are equal).
template <class Spec>
void ImmutableLocation(const Spec& now, const Spec& was, k8s::FieldErrors& errs) {
  Immutable("Project", now.project, was.project, errs);
  Immutable("Region", now.region, was.region, errs);
  Immutable("CredentialsRef", now.credentialsRef, was.credentialsRef, errs);
}

// The refusal for the errors found, under this group and the kind's name;
// none for no errors.
inline Error Verdict(const char* kind, const k8s::ObjectMeta& meta, const k8s::FieldErrors& errs) {
  if (errs.empty()) return {};
  return k8s::NewInvalid({kGroup, kind}, meta.name, errs);
}

}  // namespace nerith::gcp::v1beta1::rules
