// What the admission rules of every AWS kind package share: the SSH key name
// check, the IOPS volume types, the instance-state sets, the refusal that
// carries field errors, and the externally-managed test.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/k8s/errors.h"
#include "platform/k8s/object_meta.h"
#include "platform/k8s/runtime.h"

namespace nerith::aws::v1beta1 {

// Exact membership sets of instance states and volume types.
const std::set<std::string, std::less<>>& RunningInstanceStates();
const std::set<std::string, std::less<>>& OperationalInstanceStates();
const std::set<std::string, std::less<>>& KnownInstanceStates();
const std::set<std::string, std::less<>>& FastVolumeTypes();
const std::set<std::string, std::less<>>& IopsVolumeTypes();

// The SSH key name pattern: printable ASCII, neither beginning nor ending in
// a blank.
bool MatchesSSHKeyName(std::string_view name);
// An invalid value at sshKeyName for a present, non-empty name that does not
// match the pattern.
k8s::FieldErrors validateSSHKeyName(const std::optional<std::string>& name);

// The annotation that marks an object as managed outside the provider.
inline constexpr std::string_view kManagedByAnnotation = "cluster.x-k8s.io/managed-by";
bool IsExternallyManaged(const k8s::ObjectMeta& meta);

namespace rules {

// The refusal for the errors found, under the group and kind of the object's
// type metadata and its name; none for no errors.
Error Verdict(const k8s::TypeMeta& type, const k8s::ObjectMeta& meta, const k8s::FieldErrors& errs);

// A single field error returned as the error itself.
Error AsError(const k8s::FieldError& fe);

inline void Append(k8s::FieldErrors& to, const k8s::FieldErrors& more) { to.insert(to.end(), more.begin(), more.end()); }

// Shows an optional text as a field error shows it (null when absent).
k8s::Shown ShownOpt(const std::optional<std::string>& v);

}  // namespace rules
}  // namespace nerith::aws::v1beta1
