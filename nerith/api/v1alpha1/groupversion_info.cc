#include "nerith/api/v1alpha1/groupversion_info.h"

#include <mutex>

#include "nerith/api/v1alpha1/edgenativecloudconfig_types.h"
#include "nerith/api/v1alpha1/tarvocluster_types.h"

namespace nerith::v1alpha1 {

const k8s::GroupVersion& GroupVersion() {
  static const k8s::GroupVersion gv{kGroup, kVersion};
  return gv;
}

std::string APIVersion() { return GroupVersion().String(); }

k8s::SchemeBuilder& SchemeBuilder() {
  static k8s::SchemeBuilder b(GroupVersion());
  return b;
}

const k8s::NamedLogger& TarvoClusterLog() {
  static const k8s::NamedLogger l("tarvocluster-resource");
  return l;
}
const k8s::NamedLogger& EdgeNativeCloudConfigLog() {
  static const k8s::NamedLogger l("edgenativecloudconfig-resource");
  return l;
}

namespace {

template <class Kind, class List>
void registerKind(const char* kind, const char* list) {
  SchemeBuilder().Register([kind, list](k8s::Scheme& s) -> Error {
    s.AddKnownType(GroupVersion(), kind, [] { return std::make_unique<Kind>(); });
    s.AddKnownType(GroupVersion(), list, [] { return std::make_unique<List>(); });
    s.AddCommonMetaKinds(GroupVersion());
    return {};
  });
}

}  // namespace

void InitGroup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The loggers are made with the group, before any registration.
    TarvoClusterLog();
    EdgeNativeCloudConfigLog();
    // Registrations in the group's order; the kinds of the other clouds,
    // profiles and packs take their places when they exist here.
    registerKind<EdgeNativeCloudConfig, EdgeNativeCloudConfigList>("EdgeNativeCloudConfig",
                                                                   "EdgeNativeCloudConfigList");
    registerKind<TarvoCluster, TarvoClusterList>("TarvoCluster", "TarvoClusterList");
  });
}

Error AddToScheme(k8s::Scheme& s) {
  InitGroup();
  return SchemeBuilder().AddToScheme(s);
}

}  // namespace nerith::v1alpha1
