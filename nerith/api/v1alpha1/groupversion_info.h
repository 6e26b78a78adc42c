// The platform's cluster API group at version v1alpha1: its identifier, the
// scheme builder with one registration per kind, and the named loggers of
// the kinds' admission hooks.
#pragma once

#include <string>

#include "platform/k8s/runtime.h"

#define NERITH_V1ALPHA1_RECORD(T)                                \
  void WriteJson(json::Writer& w) const;                          \
  Error ReadJson(const json::Value& v);                           \
  template <class S, class F>                                     \
  static void Fields(S& self, F& f);                              \
  friend bool operator==(const T&, const T&) = default;

// The runtime-object part of a kind or list.
#define NERITH_V1ALPHA1_OBJECT(T)                                                         \
  k8s::GroupVersionKind GetObjectKind() const override { return TypeMeta.GroupVersionKindOf(); } \
  std::unique_ptr<k8s::Object> DeepCopyObject() const override { return DeepCopy(); }      \
  void DeepCopyInto(T& out) const { out = *this; }                                         \
  std::unique_ptr<T> DeepCopy() const { return std::make_unique<T>(*this); }               \
  void WriteJson(json::Writer& w) const override;                                          \
  Error ReadJson(const json::Value& v) override;                                           \
  template <class S, class F>                                                              \
  static void Fields(S& self, F& f);                                                       \
  friend bool operator==(const T&, const T&) = default;

// The admission hooks of a kind: they log and accept everything.
#define NERITH_V1ALPHA1_HOOKS()                               \
  void Hub() const {}                                         \
  void Default();                                             \
  Error ValidateCreate() const;                               \
  Error ValidateUpdate(const k8s::Object* old) const;         \
  Error ValidateDelete() const;                               \
  Error SetupWebhookWithManager(k8s::Manager& mgr) const;

namespace nerith::v1alpha1 {

// The maker's domain: the suffix of the group and the prefix of the
// platform's annotations.
inline constexpr const char* kDomain = "nerith.io";
inline constexpr const char* kGroup = "cluster.nerith.io";
inline constexpr const char* kVersion = "v1alpha1";

const k8s::GroupVersion& GroupVersion();
// "cluster.nerith.io/v1alpha1"
std::string APIVersion();

// The builder of the group. Filled by InitGroup (idempotent); runs its
// registrations in order.
k8s::SchemeBuilder& SchemeBuilder();
void InitGroup();
Error AddToScheme(k8s::Scheme& s);

// The named loggers of the kinds with admission hooks.
const k8s::NamedLogger& TarvoClusterLog();
const k8s::NamedLogger& EdgeNativeCloudConfigLog();

// Deep copy of an absent value: absent.
template <class T>
std::unique_ptr<T> DeepCopy(const T* p) {
  return p ? p->DeepCopy() : nullptr;
}

}  // namespace nerith::v1alpha1
