/*
 * Compares taints by effect, key and value, and searches a list with that comparison. Two null
 * taints are equal, but a list never contains null.
 */
#include "providers/aws/exp/api/v1beta1/awsmanagedmachinepool_types.h"

namespace nerith::aws::exp::v1beta1 {

bool Taint::Equals(const Taint* a, const Taint* b) {
  if (!a || !b) return !a && !b;
  return a->effect == b->effect && a->key == b->key && a->value == b->value;
}

bool Taints::Contains(const Taint* t) const {
  if (!t) return false;
  for (const Taint& x : *this) {
    if (Taint::Equals(&x, t)) return true;
  }
  return false;
}

}  // namespace nerith::aws::exp::v1beta1
