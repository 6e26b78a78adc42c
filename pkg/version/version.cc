/*
 * Holds the build's version texts, each replaceable by defining its macro at compile time; the
 * agent-mode text alone can also be changed at run time.
 */
#include "pkg/version/version.h"

#ifndef NERITH_VERSION
#define NERITH_VERSION "v4.6.21"
#endif
#ifndef NERITH_AGENT_MODE_VERSION
#define NERITH_AGENT_MODE_VERSION "v4.6.19"
#endif
#ifndef NERITH_BUILD_KIND
#define NERITH_BUILD_KIND "release"
#endif

namespace nerith::version {

const char* const Version = NERITH_VERSION;
const char* const BuildKind = NERITH_BUILD_KIND;

std::string& AgentModeVersion() {
  static std::string v = NERITH_AGENT_MODE_VERSION;
  return v;
}

}  // namespace nerith::version
