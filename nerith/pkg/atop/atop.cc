/*
 * Reads the NAMESPACE environment variable once and shares that one string for the life of the
 * process.
 */
#include "nerith/pkg/atop/atop.h"

#include <cstdlib>

namespace nerith::atop {

std::string NamespaceFrom(const char* value) { return value ? value : ""; }

const std::string& Namespace() {
  // Never freed, so the reference stays valid even during static destruction.
  static const std::string* ns = new std::string(NamespaceFrom(std::getenv("NAMESPACE")));
  return *ns;
}

namespace {
// Read at start-up.
[[maybe_unused]] const std::string& kAtStart = Namespace();
}  // namespace

}  // namespace nerith::atop
