/*
 * Builds one record of component tables, compiled patterns, error values and the environment's
 * FIPS switch, and hands out const references into it. Every accessor goes through T(), which
 * makes the record on its first call, and a namespace-scope reference forces that call during
 * static initialisation. The environment variable is therefore read once, and later changes to it
 * have no effect.
 */
#include "nerith/pkg/utils/utils.h"

#include <re2/re2.h>

#include <cstdlib>
#include <string_view>

namespace nerith::libutils {

namespace {

constexpr const char* kAutoscaler = "autoscaler";
constexpr const char* kClusterAutoscaler = "cluster-autoscaler";

struct Tables {
  Component cert_manager{"cert-manager",
                         {{"cert-manager-webhook", "cert-manager"},
                          {"cert-manager", "cert-manager"},
                          {"cert-manager-cainjector", "cert-manager"}},
                         {}};
  Component autoscaler{kAutoscaler, {}, {{kClusterAutoscaler, kClusterAutoscaler}}};
  Component capi{"capi",
                 {{"capi-controller-manager", "capi-webhook-system"},
                  {"capi-kubeadm-bootstrap-controller-manager", "capi-webhook-system"},
                  {"capi-kubeadm-control-plane-controller-manager", "capi-webhook-system"}},
                 {{"capi-controller-manager", ""},
                  {"capi-kubeadm-bootstrap-controller-manager", ""},
                  {"capi-kubeadm-control-plane-controller-manager", ""}}};
  // Members are initialised in declaration order, so cert_manager and capi must stay above the
  // pairs that copy from them.
  std::pair<Component, Component> with_capi{{"cert-manager", cert_manager.first, {}}, capi};
  std::pair<Component, Component> with_microk8s{
      {"cert-manager", cert_manager.first, {}},
      {"microk8s",
       {{"capi-controller-manager", "capi-webhook-system"}},
       {{"capi-microk8s-bootstrap-controller-manager", ""},
        {"capi-microk8s-control-plane-controller-manager", ""},
        {"capi-controller-manager", ""}}}};
  RE2 label{"[a-z0-9]([-a-z0-9]*[a-z0-9])?"};
  RE2 whole_label{"^[a-z0-9]([-a-z0-9]*[a-z0-9])?$"};
  RE2 non_alnum{"[^a-zA-Z0-9]+"};
  RE2 non_name{"[^a-zA-Z0-9-_]+"};
  RE2 non_lower{"[^-a-z0-9.]+"};
  Error not_found = Error::New("unable to find value");
  Error nil_item = Error::New("nil value item");
  text::Table empty;
  bool fips = FipsEndpointFrom(std::getenv("AWS_USE_FIPS_ENDPOINT"));
};

const Tables& T() {
  // The record is never deleted, so references handed out stay valid even in destructors that run
  // at exit. A function-local static also lets a static initialiser in another source file call an
  // accessor before kAtStart is set.
  static const Tables* t = new Tables();
  return *t;
}

// Made at start-up.
[[maybe_unused]] const Tables& kAtStart = T();

}  // namespace

const Component& CertManager() { return T().cert_manager; }
const Component& Autoscaler() { return T().autoscaler; }
const Component& Capi() { return T().capi; }
const std::pair<Component, Component>& CertManagerWithCapi() { return T().with_capi; }
const std::pair<Component, Component>& CertManagerWithMicroK8s() { return T().with_microk8s; }

const re2::RE2& LabelPattern() { return T().label; }
const re2::RE2& WholeLabelPattern() { return T().whole_label; }
const re2::RE2& NonAlphanumericPattern() { return T().non_alnum; }
const re2::RE2& NonNameCharacterPattern() { return T().non_name; }
const re2::RE2& NonLowerNamePattern() { return T().non_lower; }

const Error& ErrValueNotFound() { return T().not_found; }
const Error& ErrNilValueItem() { return T().nil_item; }
const text::Table& EmptyTable() { return T().empty; }

bool UseFipsEndpoint() { return T().fips; }
// The match is exact: "TRUE" and "1" give false. The null test has to come first, because a
// string_view cannot be made from a null pointer.
bool FipsEndpointFrom(const char* value) { return value != nullptr && std::string_view(value) == "true"; }

}  // namespace nerith::libutils
