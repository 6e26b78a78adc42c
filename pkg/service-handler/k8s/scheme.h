// The resource scheme of the agent's Kubernetes client: the built-in kinds,
// the upgrade-plan group, the cluster group, the certificate kinds and the
// pod-preset group, registered at start-up in that order.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/k8s/runtime.h"

namespace nerith::k8s_handler {

// The scheme, filled by InitScheme (idempotent; registration errors are
// ignored).
k8s::Scheme& Scheme();
void InitScheme();

// One group's registration into a scheme.
struct Registration {
  const char* name;
  Error (*add)(k8s::Scheme&);
};
// The registrations InitScheme runs, in order.
const std::vector<Registration>& Registrations();

// Registers kinds that carry no record of their own here (the scheme knows
// their names only): each of `kinds` with its list kind, then each of
// `single`, then the common meta kinds of the group version.
Error AddNamedKinds(k8s::Scheme& s, const k8s::GroupVersion& gv, std::initializer_list<const char*> kinds,
                    std::initializer_list<const char*> single = {});

// The built-in kinds of the Kubernetes API that the client knows, by group.
Error AddBuiltinKinds(k8s::Scheme& s);
// Single groups of the built-in set.
Error AddCoreV1(k8s::Scheme& s);
Error AddRbacV1(k8s::Scheme& s);
Error AddAdmissionRegistrationV1(k8s::Scheme& s);
Error AddDiscoveryV1(k8s::Scheme& s);
Error AddPolicyV1(k8s::Scheme& s);
Error AddBatchV1(k8s::Scheme& s);
// The certificate kinds of the certificate-management controller.
Error AddCertificatesV1(k8s::Scheme& s);

// The image extensions of the airgap file processor.
const std::vector<std::string>& ImageExtensions();

}  // namespace nerith::k8s_handler
