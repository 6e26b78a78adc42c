// The webhook rules of the address manager's kinds: what creation requires
// and what an update may not change. Defaulting does nothing, deletion is
// always accepted, and nothing is logged.
#include <string>
#include <utility>
#include <vector>

#include "platform/k8s/errors.h"
#include "providers/ipam/ipaddress_types.h"
#include "providers/ipam/ipclaim_types.h"
#include "providers/ipam/ippool_types.h"
#include "providers/ipam/pool.h"

namespace nerith::ipam::v1alpha1 {

namespace {

using k8s::FieldErrors;
using k8s::FieldPath;

// Creation and update checks gather field errors in a list that becomes a single answer at the
// end, so broken rules are reported together instead of stopping at the first. An update first
// casts the old object to the receiver's kind and ends there on a mismatch; only then are old and
// new compared. Pools go one step further and hold recorded addresses against the new ranges by
// way of isAddressInBonds.
constexpr const char* kEmpty = "cannot be empty";
constexpr const char* kModified = "cannot be modified";

// A reference as a field error shows it: its JSON form.
k8s::Shown shownRef(const k8s::ObjectReference& r) { return k8s::Shown::Raw(json::Marshal(r).value_or("{}")); }

// References count as the same when they name the same object.
bool sameTarget(const k8s::ObjectReference& a, const k8s::ObjectReference& b) {
  // A difference in any other field of the reference is no change. The match is exact, so an empty
  // namespace differs from one written out.
  return a.name == b.name && a.namespace_ == b.namespace_ && a.kind == b.kind;
}

// An empty list gives an empty Error, which means accepted, so callers hand over their list
// without testing it.
Error verdict(const char* kind, const k8s::ObjectMeta& meta, const FieldErrors& errs) {
  if (errs.empty()) return {};
  return k8s::NewInvalid({kGroup, kind}, meta.name, errs);
}

// The old object of an update, when it is of the receiver's kind.
template <class T>
const T* oldOf(const k8s::Object* old) {
  // Gives null for a null `old` as well as for another kind, so callers must test the result
  // before reading from it.
  return dynamic_cast<const T*>(old);
}

Error notConvertible() { return k8s::NewInternalError(Error::New("unable to convert existing object")); }

}  // namespace

// --- IPAddress ---------------------------------------------------------------

void IPAddress::Default() {}

// The tests are independent: an object lacking both pool name and address gets two errors. Only
// emptiness counts here; the address is not parsed.
Error IPAddress::ValidateCreate() const {
  FieldErrors errs;
  if (spec.pool.name.empty()) errs.push_back(k8s::Invalid(FieldPath("spec", {"pool", "name"}), spec.pool.name, kEmpty));
  if (spec.claim.name.empty()) errs.push_back(k8s::Invalid(FieldPath("spec", {"claim", "name"}), spec.claim.name, kEmpty));
  if (spec.address.empty()) errs.push_back(k8s::Invalid(FieldPath("spec", {"address"}), spec.address, kEmpty));
  return verdict("IPAddress", metadata, errs);
}

Error IPAddress::ValidateUpdate(const k8s::Object* old) const {
  const IPAddress* was = oldOf<IPAddress>(old);
  if (!was) return notConvertible();
  FieldErrors errs;
  // Compared as written, so another spelling of the same address counts as a change.
  if (spec.address != was->spec.address) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"address"}), spec.address, kModified));
  }
  if (!sameTarget(spec.pool, was->spec.pool)) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"pool"}), shownRef(spec.pool), kModified));
  }
  if (!sameTarget(spec.claim, was->spec.claim)) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"claim"}), shownRef(spec.claim), kModified));
  }
  return verdict("IPAddress", metadata, errs);
}

Error IPAddress::ValidateDelete() const { return {}; }

// --- IPClaim -----------------------------------------------------------------

void IPClaim::Default() {}

Error IPClaim::ValidateCreate() const {
  FieldErrors errs;
  if (spec.pool.name.empty()) errs.push_back(k8s::Invalid(FieldPath("spec", {"pool", "name"}), spec.pool.name, kEmpty));
  return verdict("IPClaim", metadata, errs);
}

Error IPClaim::ValidateUpdate(const k8s::Object* old) const {
  const IPClaim* was = oldOf<IPClaim>(old);
  if (!was) return notConvertible();
  FieldErrors errs;
  // The pool is the only part of a claim held fixed; other changes to the spec pass.
  if (!sameTarget(spec.pool, was->spec.pool)) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"pool"}), shownRef(spec.pool), kModified));
  }
  return verdict("IPClaim", metadata, errs);
}

Error IPClaim::ValidateDelete() const { return {}; }

// --- IPPool ------------------------------------------------------------------

void IPPool::Default() {}

Error IPPool::validate() const { return {}; }

Error IPPool::ValidateCreate() const { return validate(); }

std::pair<std::vector<IPAddressStr>, std::vector<IPAddressStr>> IPPool::checkPoolBonds(const IPPool& old) const {
  std::pair<std::vector<IPAddressStr>, std::vector<IPAddressStr>> out;
  for (const auto& [key, address] : spec.preAllocations) {
    if (!isAddressInBonds(address)) out.first.push_back(address);
  }
  // Read from the old status, so an update that drops the entry from its own status is still
  // refused.
  for (const auto& [key, address] : old.status.allocations) {
    if (!isAddressInBonds(address)) out.second.push_back(address);
  }
  return out;
}

Error IPPool::ValidateUpdate(const k8s::Object* old) const {
  const IPPool* was = oldOf<IPPool>(old);
  if (!was) return notConvertible();
  FieldErrors errs;
  if (spec.namePrefix != was->spec.namePrefix) {
    // The path names the field, not its key.
    errs.push_back(k8s::Invalid(FieldPath("spec", {IPPoolSpec::FieldName("namePrefix")}), spec.namePrefix, kModified));
  }
  auto [preAllocated, inUse] = checkPoolBonds(*was);
  for (const IPAddressStr& a : preAllocated) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"preAllocations"}), a, "is out of bonds of the pools given"));
  }
  // Blamed on the pools, since the ranges no longer cover the address. One that is also
  // pre-allocated gets an error under each field.
  for (const IPAddressStr& a : inUse) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"pools"}), a, "is in use but out of bonds of the pools given"));
  }
  return verdict("IPPool", metadata, errs);
}

Error IPPool::ValidateDelete() const { return {}; }

}  // namespace nerith::ipam::v1alpha1
