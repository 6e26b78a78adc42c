#include <string>
#include <vector>

#include "cmd/nerith-edge-cli/startup.h"
#include "nerith/client/scheme.h"
#include "ostrel/base/vexerr/index.h"
#include "ostapi/models/init.h"
#include "pkg/service-handler/k8s/scheme.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/utils/init.h"
#include "platform/logging/logger.h"

// Bytes of the image tool, placed by the build's generated assembler file.
extern "C" const char nerith_image_tool_start[];
extern "C" const char nerith_image_tool_end[];

int main(int argc, char** argv) {
  // Process-wide set-up, in a fixed order: package values, the value lists of
  // the API models, the resource schemes and the error index, then the command tree with every flag and its default.
  nerith::utils::Init();
  if (auto err = nerith::models::Init()) {
    // A value list that does not decode is a broken build, not a user error.
    nerith::logging::Fatal(err);
  }
  // The resource scheme of the agent's Kubernetes client.
  nerith::k8s_handler::InitScheme();
  // The platform library's scheme, with the infrastructure providers, and
  // the back end's error index.
  nerith::client::InitScheme();
  ostrel::base::vexerr::Init();
  nerith::cmd::InitCommands();
  const nerith::entry::EmbeddedFile files[] = {
      {"binary/cosign",
       std::string_view(nerith_image_tool_start, static_cast<size_t>(nerith_image_tool_end - nerith_image_tool_start))},
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  return nerith::entry::Main(args, files);
}
