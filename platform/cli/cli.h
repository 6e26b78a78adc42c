// A small command-line framework: a tree of commands, long and short flags,
// persistent flags inherited by sub-commands, argument-count rules, pre-run
// hooks, generated help and usage, and "Error: " reporting.
//
// Unlike the common libraries, a flag that takes a value always takes the next
// word, even when it begins with "--": `--outfile --x` stores "--x". Callers
// that want to refuse such values check them themselves.
//
// Flags are bound to caller-owned variables. Registering a flag stores its
// default into the variable at once, so when two commands bind one variable
// the later registration's default is the one in force.
//
// Order of one invocation (Command::Execute on the root):
//   find the command; parse its flags; --help prints help; --version on the
//   root prints the version; a command without a run step prints its help;
//   otherwise: initialisation steps, values of flags from their environment
//   variables, argument rule, nearest persistent pre-run, pre-run, required
//   flags, run. Whatever ends well, the output stream is then flushed and
//   checked: output that could not be written fails the run (CheckOutput).
#pragma once

#include <functional>
#include <iosfwd>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::cli {

class Command;

enum class FlagKind { Bool, String, StringSlice, Int };

class Flag {
 public:
  using Target = std::variant<bool*, std::string*, std::vector<std::string>*, int*>;

  Flag(std::string name, std::string shorthand, std::string usage, Target target, std::string def_value);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  // The default as registered, as text ("false", "tarvo-content", "[a,b]").
  const std::string& DefValue() const { return def_value_; }
  FlagKind Kind() const;
  // "bool", "string", "strings" or "int".
  std::string_view Type() const;
  // The current value of the bound variable, as text.
  std::string Value() const;
  // Parses and stores a value; marks the flag as changed.
  Error Set(std::string_view text);
  // True once the command line set the flag.
  bool Changed() const { return changed_; }

  bool hidden = false;
  bool required = false;
  // An environment variable that gives the value when the command line does
  // not: a non-empty value is stored before the command's steps run, and the
  // help says so. The command line wins. Meant for secrets, which a command
  // line shows to every local user.
  std::string env;

 private:
  friend class Command;
  std::string name_, shorthand_, usage_;
  Target target_;
  std::string def_value_;
  bool changed_ = false;
  bool slice_set_ = false;  // the first set of a slice replaces, later ones append
};

// An ordered set of flags with stable addresses.
class FlagSet {
 public:
  Flag& BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& StringVar(std::string* p, std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& StringSliceVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  Flag& IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(std::string_view shorthand) const;
  // Flags in registration order.
  std::vector<Flag*> All() const;
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& Add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

using Args = std::vector<std::string>;
using RunFunc = std::function<void(Command&, const Args&)>;
using RunEFunc = std::function<Error(Command&, const Args&)>;
using ArgsRule = std::function<Error(const Command&, const Args&)>;
using InitFunc = std::function<Error()>;

// Argument-count rules.
ArgsRule ArbitraryArgs();
ArgsRule NoArgs();
ArgsRule ExactArgs(int n);           // "accepts %d arg(s), received %d"
ArgsRule MinimumNArgs(int n);        // "requires at least %d arg(s), only received %d"
ArgsRule MaximumNArgs(int n);        // "accepts at most %d arg(s), received %d"
ArgsRule RangeArgs(int min, int max);

// The standard output of a run of the tree: a stream that writes straight
// through to a file descriptor (nothing waits in a buffer when the process
// ends early) and remembers the first write that failed, so that the run can
// end with its cause. `on_broken_pipe`, when set, is called after a write
// failed with EPIPE; it may end the process.
class OutputStream : public std::ostream {
 public:
  explicit OutputStream(int fd, std::function<void()> on_broken_pipe = {});
  ~OutputStream() override;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  // The errno of the first failed write; 0 while none failed.
  int Errno() const;

 private:
  class Buf;
  std::unique_ptr<Buf> buf_;
};

// The kind of the error of a command output that could not be written. The
// framework reports it as one "Error: " line, without the usage.
inline constexpr std::string_view kOutputKind = "cli.output";

// Flushes `out`. When it or any earlier write to it failed: an error of kind
// kOutputKind, "cannot write standard output: <cause>" (the cause as an
// OutputStream knows it, else "write error"). None otherwise.
Error CheckOutput(std::ostream& out);

// What one run of the tree ended with. `error` is empty on success; it has
// already been reported on the error stream.
struct Outcome {
  Error error;
  Command* command = nullptr;  // the command that ran or failed, when known
  int Status() const { return error ? 1 : 0; }
};

class Command {
 public:
  // `use` is the one-line usage: the name first, e.g. "upload <host>".
  explicit Command(std::string use);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  std::string use;
  std::string short_desc;
  std::string long_desc;
  std::string example;
  std::vector<std::string> aliases;
  // Served as --version/-v when set on the root.
  std::string version;
  bool hidden = false;
  // Every word after the command's name goes to its steps unparsed.
  bool disable_flag_parsing = false;
  // Unset: any arguments for a sub-command; on the root, a word that is not
  // a command is refused as an unknown command.
  ArgsRule args;

  // Steps; an *_e form takes precedence over the plain one and may fail.
  RunFunc persistent_pre_run, pre_run, run;
  RunEFunc persistent_pre_run_e, pre_run_e, run_e;

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run) || static_cast<bool>(run_e); }

  // Flags of this command only.
  FlagSet& Flags() { return local_; }
  // Flags of this command that its sub-commands inherit.
  FlagSet& PersistentFlags() { return persistent_; }
  // A flag by name as this command sees it: its own flags, then those
  // inherited from its ancestors.
  Flag* LookupFlag(std::string_view name);
  Flag* LookupShortFlag(std::string_view shorthand);
  // Every flag the command sees (own and inherited), sorted by name.
  void VisitAllFlags(const std::function<void(Flag&)>& fn);
  // Marks a flag of this command as required; an error when there is none.
  Error MarkFlagRequired(std::string_view name);

  // Adds a sub-command; the child must outlive this command.
  void AddCommand(Command& child);
  Command* Parent() const { return parent_; }
  Command& Root();
  // Sub-commands sorted by name.
  std::vector<Command*> Commands() const;
  bool HasSubCommands() const { return !children_.empty(); }

  // Registers a step run before the argument check of every runnable command
  // of this tree (call it on the root). A failing step is reported as
  // "Error: <message>" without usage.
  void OnInitialize(InitFunc fn);

  std::string UsageString();
  std::string HelpString();

  // Streams of the run in progress (standard output and error otherwise).
  std::ostream& Out();
  std::ostream& Err();

  // Runs the tree on the words after the program name. Call on the root.
  Outcome Execute(const Args& args, std::ostream& out, std::ostream& err);
  // Same on the process's standard streams.
  Outcome Execute(const Args& args);

 private:
  struct Impl;
  Command* FindChild(std::string_view name) const;
  Error ExecuteFound(const Args& args);
  Error ParseFlags(const Args& args, Args& positional);
  std::vector<Flag*> InheritedFlags();
  std::vector<Flag*> OwnFlags();
  void InitDefaultFlags();
  void InitDefaultCommands();
  std::string FlagUsages(const std::vector<Flag*>& flags);

  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  FlagSet local_;
  FlagSet persistent_;
  std::unique_ptr<Impl> impl_;
  friend struct Internal;
};

// The bash completion script for a tree (also what `completion bash` prints).
std::string BashCompletionScript(Command& root);

}  // namespace nerith::cli
