#include "pkg/services/tarvo-cli/cmd/root.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>

#include <yaml-cpp/yaml.h>

#include "pkg/fs/fs.h"
#include "pkg/log/log.h"
#include "pkg/utils/cleanup.h"
#include "pkg/version/version.h"
#include "platform/logging/logger.h"

extern char** environ;

namespace nerith::cmd {

namespace {

constexpr const char* kConfigName = ".nerith-edge-cli";
constexpr const char* kEnvPrefix = "TARVO_EDGE";
// The configuration reader's usual extensions, tried in this order.
constexpr const char* kConfigExtensions[] = {"json", "toml", "yaml", "yml", "properties", "props", "prop",
                                             "hcl", "tfvars", "dotenv", "env", "ini"};

// What the configuration reader found. Nothing reads it: the tool binds no
// option to the configuration.
struct ConfigStore {
  YAML::Node file;
  std::map<std::string, std::string> env;
};
ConfigStore& configStore() {
  static ConfigStore s;
  return s;
}

bool isRegularFile(const std::string& path) {
  auto info = fs::OSFS().Stat(path);
  return info && !info->IsDir();
}

}  // namespace

RootFlags& rootFlags() {
  static RootFlags f;
  return f;
}

cli::Command& RootCmd() {
  static cli::Command* root = [] {
    auto* c = new cli::Command("nerith-edge");
    c->version = version::Version;
    return c;
  }();
  return *root;
}

Error initConfig() {
  auto& flags = rootFlags();
  std::string file;
  if (!flags.cfgFile.empty()) {
    file = flags.cfgFile;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Error::New("$HOME is not defined");
    std::string dir = home;
    for (const char* ext : kConfigExtensions) {
      std::string candidate = fs::Join(dir, std::string(kConfigName) + "." + ext);
      if (isRegularFile(candidate)) {
        file = candidate;
        break;
      }
    }
    // The type is known, so a file without an extension counts too.
    if (file.empty() && isRegularFile(fs::Join(dir, kConfigName))) file = fs::Join(dir, kConfigName);
  }

  auto& store = configStore();
  std::string prefix = std::string(kEnvPrefix) + "_";
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.substr(0, prefix.size()) != prefix) continue;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    store.env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }

  if (file.empty()) return {};
  auto content = fs::OSFS().ReadFile(file);
  if (!content) return {};
  try {
    store.file = YAML::Load(*content);
  } catch (const std::exception&) {
    return {};
  }
  logging::Info("Using config file: ", file);
  return {};
}

void rootPersistentPreRun(cli::Command&, const cli::Args&) {
  auto& flags = rootFlags();
  auto& logger = logging::StandardLogger();
  if (flags.debug) logger.SetLevel(logging::Level::Debug);
  if (flags.trace) logger.SetLevel(logging::Level::Trace);
  if (!flags.logFile.empty()) log::InitLogger(flags.logFile, false, false);
}

void fatalWithUsage(cli::Command& cmd, const std::string& message) {
  // The usage stays out of the log entry, where its line ends would turn
  // into "\n" and the entry into one line of thousands of characters.
  cmd.Err() << cmd.UsageString();
  cmd.Err().flush();
  logging::Fatal(message);
}

void initRoot() {
  auto& root = RootCmd();
  auto& flags = rootFlags();
  root.OnInitialize(initConfig);
  auto& pf = root.PersistentFlags();
  pf.BoolVar(&flags.debug, "debug", "", false, "set to enable debug logging [default: false]");
  pf.BoolVar(&flags.trace, "trace", "", false, "set to enable trace logging [default: false]");
  pf.StringVar(&flags.cfgFile, "config", "", "", "config file (default is $HOME/.nerith-edge-cli.yaml)");
  pf.StringVar(&flags.logFile, "logfile", "", "", "log file name");
  root.persistent_pre_run = rootPersistentPreRun;
  // The framework's completion command is hidden from the help listing.
}

int Execute(const std::vector<std::string>& args) {
  // Standard output is written through and checked before the run ends; a
  // reader that went away ends the run as SIGPIPE does (cleanup.h).
  static auto* out = new cli::OutputStream(STDOUT_FILENO, [] { utils::EndOnBrokenPipe(); });
  return Execute(args, *out, std::cerr);
}

int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RootCmd().Execute(args, out, err).Status();
}

}  // namespace nerith::cmd
