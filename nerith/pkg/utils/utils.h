// The platform library's shared tables, made once at start-up and read-only
// afterwards: the add-on components it knows by workload, five name
// patterns, two error values, an empty table and the AWS FIPS-endpoint
// switch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/text/value.h"

namespace re2 {
class RE2;
}

namespace nerith::libutils {

// A workload by name and namespace (an empty namespace leaves it open).
struct Workload {
  std::string name;
  std::string ns;
  friend bool operator==(const Workload&, const Workload&) = default;
};

// An add-on component and the two lists of workloads it runs.
struct Component {
  std::string name;
  std::vector<Workload> first;
  std::vector<Workload> second;
  friend bool operator==(const Component&, const Component&) = default;
};

const Component& CertManager();
const Component& Autoscaler();
const Component& Capi();
// The pairs: cert-manager with capi, cert-manager with microk8s.
const std::pair<Component, Component>& CertManagerWithCapi();
const std::pair<Component, Component>& CertManagerWithMicroK8s();

// A DNS-1123 label anywhere in a text; a text that is one label; runs of
// characters other than ASCII letters and digits; other than those, "-" and
// "_"; other than lower-case letters, digits, "-" and ".".
const re2::RE2& LabelPattern();
const re2::RE2& WholeLabelPattern();
const re2::RE2& NonAlphanumericPattern();
const re2::RE2& NonNameCharacterPattern();
const re2::RE2& NonLowerNamePattern();

// "unable to find value" and "nil value item".
const Error& ErrValueNotFound();
const Error& ErrNilValueItem();

const text::Table& EmptyTable();

// Whether AWS FIPS endpoints are used: "AWS_USE_FIPS_ENDPOINT" held exactly
// "true" at start-up.
bool UseFipsEndpoint();
// The switch for a value of that variable (nullptr when unset).
bool FipsEndpointFrom(const char* value);

}  // namespace nerith::libutils
