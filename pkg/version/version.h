// Build-time texts of the tool.
#pragma once

#include <string>

namespace nerith::version {

// The tool's version, e.g. "v4.6.21".
extern const char* const Version;
// The agent-mode version; the profile build replaces it at run time with the
// platform's value.
std::string& AgentModeVersion();
// "release", or "dev" in a development build.
extern const char* const BuildKind;

}  // namespace nerith::version
