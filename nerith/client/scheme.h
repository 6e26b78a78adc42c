// The platform library's resource scheme: the built-in kinds, the cluster
// group, the Cluster API groups, the infrastructure providers' groups, the
// bootstrap and control-plane providers, the address manager, the pod-preset
// group and the certificate kinds: 25 registrations at start-up in a fixed
// order. Published libraries this tool holds no records for register their
// kinds by name.
#pragma once

#include <vector>

#include "pkg/service-handler/k8s/scheme.h"
#include "platform/k8s/runtime.h"

namespace nerith::client {

// The scheme, filled by InitScheme (idempotent; registration errors are
// ignored and the next group registers).
k8s::Scheme& Scheme();
void InitScheme();

// The registrations InitScheme runs, in order.
const std::vector<k8s_handler::Registration>& Registrations();

}  // namespace nerith::client
