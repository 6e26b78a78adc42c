/*
 * Copies ZORVIK_ROOT into one static string, so later changes to the environment show only after
 * another Init.
 */
#include "pkg/utils/init.h"

#include <cstdlib>

namespace nerith::utils {

namespace {
std::string& zorvikRoot() {
  static std::string value;
  return value;
}
}  // namespace

void Init() {
  const char* v = std::getenv("ZORVIK_ROOT");
  zorvikRoot() = v ? v : "";
}

const std::string& ZorvikRoot() { return zorvikRoot(); }

}  // namespace nerith::utils
