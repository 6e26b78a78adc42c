// The root command `nerith-edge`, its persistent flags, the configuration
// reader and the ordered registration of every command.
//
// A command lives in a file of its own in this folder, defines its
// initialiser (declared in commands.h) and hangs itself under RootCmd() there;
// InitCommands() in commands.cc calls the initialisers in their fixed order.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

// Values of the root's persistent flags.
struct RootFlags {
  bool debug = false;
  bool trace = false;
  std::string cfgFile;
  std::string logFile;
};
RootFlags& rootFlags();

// The root command; it carries the tool's version.
cli::Command& RootCmd();

// Registers the persistent flags, the configuration reader and the pre-run hook.
void initRoot();

// The configuration reader, run before every runnable command. Fails only
// when neither --config is given nor a home directory is known.
Error initConfig();

// Sets the log level (--debug, --trace) and the log file (--logfile).
void rootPersistentPreRun(cli::Command& cmd, const cli::Args& args);

// Ends a run whose flags do not allow it: the command's usage as lines on
// standard error, then the fatal log entry with the message (status 1).
[[noreturn]] void fatalWithUsage(cli::Command& cmd, const std::string& message);

// Runs the tree on the words after the program name; returns the exit status
// (1 when the framework reported an error).
int Execute(const std::vector<std::string>& args);
int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace nerith::cmd
