// Runners for external programs.
//
// Children always get an argument vector, never a shell. `RunCommand` is for
// short tools whose standard error explains a failure; `StreamingOutput` is
// for long-running tools whose output belongs in the log as it arrives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::utils {

// A prepared child process. `path` is looked up on PATH when it holds no "/".
// `env` empty means the child inherits this process's environment.
struct Command {
  std::string path;
  std::vector<std::string> args;  // without the program name
  std::vector<std::string> env;   // "KEY=value" entries
};

// Resolves a program name the way the shell would: a name with a "/" is used
// as it is; otherwise the first executable regular file of that name on PATH.
// Fails with `exec: "<name>": executable file not found in $PATH`.
Result<std::string> LookPath(const std::string& name);

// Runs `executable` with `args`, waits for it without a time limit, and returns
// its failure ("exit status N", "signal: killed", a start failure), followed
// by ": " and the last line of the child's standard error when it wrote one
// (so "exit status 1: save x: denied"; the kind "exit" and the code stay).
// Standard output is not connected; standard input is `input` when given (a
// secret is handed over this way, never as an argument), else not connected.
// Standard error is collected and logged with the label when the child fails.
// The child's HOME is this process's HOME, or when that is unset or empty the
// current user's home directory from the account database.
Error RunCommand(const std::string& label, const std::string& executable, const std::vector<std::string>& args,
                 const std::optional<std::string>& input = std::nullopt);

// Runs the child and gives its standard output; standard error is discarded.
Result<std::string> CommandOutput(const Command& cmd);

// Runs the child with both its standard output and standard error streamed,
// line by line, into the log at info level by two reader threads. Gives the
// collected standard output (each line followed by "\n") and the child's exit
// error (empty on success). A line longer than kMaxLogLine is logged in pieces
// of that size; both streams are always read to their end, so the child never
// blocks on a full pipe.
inline constexpr size_t kMaxLogLine = 64 * 1024;
struct StreamingResult {
  std::string output;
  Error err;
};
StreamingResult StreamingOutput(const Command& cmd);

}  // namespace nerith::utils
