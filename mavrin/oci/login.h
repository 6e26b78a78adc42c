// Registry login: credentials stored in the container client's
// configuration, through its credential helper for the server when one is
// configured.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::moci {

struct Options {
  // Directory of the container client's configuration; empty: the client's
  // default directory.
  std::string dockerConfig;
};
using Option = std::function<void(Options&)>;

// Defaults (dockerConfig from DOCKER_CONFIG), then the options in order.
Options makeOptions(const std::vector<Option>& opts);
Option WithDockerConfig(std::string dir);

// Stores the credentials for the server. The file is written with mode 0600
// by replacing it atomically; its other content is kept.
Error RegistryLogin(const std::string& server, const std::string& username, const std::string& password,
                    const std::vector<Option>& opts = {});

// The entry key of a server: the public default registry's index address for
// its index host, else the server text.
std::string EntryKey(const std::string& server);

}  // namespace nerith::moci
