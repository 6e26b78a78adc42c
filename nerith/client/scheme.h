// The platform library's resource scheme: the built-in kinds, the cluster
// group, the infrastructure providers' groups, the pod-preset group and the
// certificate kinds, registered at start-up in a fixed order.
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
