/*
 * Runs a command tree and writes its help, errors and completions. Execute points the root at the
 * run's streams, adds the built-in commands, clears the previous run's parse marks, lets
 * Internal::Find choose the command and passes the remaining words to ExecuteFound. That parses
 * the flags, runs the steps and leaves a report mode in the root's Impl, from which Execute
 * decides whether an error becomes help, a single line or a line with usage. Streams,
 * initialisation steps and report mode are thus read from the root, whichever command runs.
 * CheckOutput finally turns a failed write into an error.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "platform/cli/cli.h"
#include "platform/errors/errno_text.h"
#include "platform/logging/mask.h"

namespace nerith::cli {

namespace {

// How a failed run is reported.
enum class Report { ErrorAndUsage, ErrorOnly, ErrorAndHint, Help };

// A request for help travels up as an error of this kind, but Execute recognises it by
// Report::Help.
const std::string kHelpKind = "cli.help";

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Edit distance without regard to case, kept in two rows: prev[j] is the distance from the first
// i-1 characters of `a` to the first j of `b`. A swap of neighbours costs two, so "lsit" is 2 away
// from "list".
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string FlagDisplayName(const Flag& f) {
  if (!f.Shorthand().empty()) return "-" + f.Shorthand() + ", --" + f.Name();
  return "--" + f.Name();
}

// Compares the default's text with the zero text of its kind, so that help leaves out defaults
// that say nothing. An empty list is spelled "[]".
bool DefaultIsZero(const Flag& f) {
  switch (f.Kind()) {
    case FlagKind::Bool: return f.DefValue() == "false";
    case FlagKind::String: return f.DefValue().empty();
    case FlagKind::StringSlice: return f.DefValue() == "[]";
    case FlagKind::Int: return f.DefValue() == "0";
  }
  return true;
}

}  // namespace

// State kept per command, although `init`, `out`, `err` and `report` are read from the root's copy
// only.
struct Command::Impl {
  bool help = false;
  bool version_flag = false;
  // These two marks let the set-up functions be called repeatedly while adding their flags and
  // commands once.
  bool defaults_added = false;
  bool commands_added = false;
  std::vector<InitFunc> init;
  // Keeps the built-in commands alive, since `children_` holds plain pointers and owns nothing.
  std::vector<std::unique_ptr<Command>> owned;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  Report report = Report::ErrorAndUsage;
};

// Internal helpers that need access to private members.
struct Internal {
  struct Found {
    Command* cmd = nullptr;
    Args rest;
    Error err;
  };

  // Index of the first word of `args` that is not a flag or a flag's value,
  // as `cmd` sees its flags; -1 when there is none.
  static int FirstWord(Command& cmd, const Args& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      // What follows "--" is an argument, so no command name is looked for there.
      if (s == "--") return -1;
      if (StartsWith(s, "--")) {
        if (s.find('=') != std::string::npos) continue;
        Flag* f = cmd.LookupFlag(std::string_view(s).substr(2));
        // Skips the flag's value. An unknown flag is assumed to take one as well, so in `--nope x
        // upload` the first word found is "upload".
        if (!f || f->Kind() != FlagKind::Bool) ++i;
        continue;
      }
      if (StartsWith(s, "-") && s.size() > 1) {
        // A longer group such as `-ofile` is taken to carry its value itself, so no word is
        // skipped after it.
        if (s.size() == 2) {
          Flag* f = cmd.LookupShortFlag(std::string_view(s).substr(1));
          if (!f || f->Kind() != FlagKind::Bool) ++i;
        }
        continue;
      }
      if (!s.empty()) return static_cast<int>(i);
    }
    return -1;
  }

  // Collects the plain words by searching again in what follows each hit; `args` is a copy that is
  // used up on the way.
  static std::vector<std::string> Words(Command& cmd, Args args) {
    std::vector<std::string> out;
    while (true) {
      int i = FirstWord(cmd, args);
      if (i < 0) break;
      out.push_back(args[static_cast<size_t>(i)]);
      args.erase(args.begin(), args.begin() + i + 1);
    }
    return out;
  }

  static std::string Suggestions(Command& cmd, std::string_view typed) {
    std::string out;
    for (Command* c : cmd.Commands()) {
      if (c->hidden) continue;
      std::string lname = c->Name(), ltyped(typed);
      std::transform(lname.begin(), lname.end(), lname.begin(), ::tolower);
      std::transform(ltyped.begin(), ltyped.end(), ltyped.begin(), ::tolower);
      // Offers names at most two edits away, or names that begin with what was typed: "up" is four
      // edits from "upload" but still suggests it as a prefix.
      if (Levenshtein(typed, c->Name()) <= 2 || StartsWith(lname, ltyped)) out += "\t" + c->Name() + "\n";
    }
    if (out.empty()) return out;
    return "\n\nDid you mean this?\n" + out;
  }

  static Found Find(Command& root, const Args& args) {
    Found r;
    r.cmd = &root;
    r.rest = args;
    // Goes down one level per command word. Only that word is removed, so flags written before it
    // stay for the chosen command: with a switch `--debug`, `--debug upload host` leaves `--debug
    // host` for "upload". Each level searches with its own view of the flags, because a flag's
    // kind decides whether the next word is its value.
    while (r.cmd->HasSubCommands()) {
      int i = FirstWord(*r.cmd, r.rest);
      if (i < 0) break;
      Command* child = r.cmd->FindChild(r.rest[static_cast<size_t>(i)]);
      if (!child) break;
      r.rest.erase(r.rest.begin() + i);
      r.cmd = child;
    }
    // Only a root that has sub-commands and no argument rule refuses stray words here; elsewhere
    // they remain for the command's own rule.
    if (!r.cmd->args && !r.cmd->Parent() && r.cmd->HasSubCommands()) {
      auto words = Words(*r.cmd, r.rest);
      if (!words.empty()) {
        r.err = Error::Format("unknown command \"{}\" for \"{}\"{}", words[0], r.cmd->CommandPath(),
                              Suggestions(*r.cmd, words[0]));
      }
    }
    return r;
  }

};

Command::Command(std::string u) : use(std::move(u)), impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the full Impl, which the header only
// declares.
Command::~Command() = default;

// The name is cut from `use` on every call: "upload <host>" gives "upload".
std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

// Adds "[flags]" when the command has flags or inherits persistent ones, unless `use` already
// places that text itself.
std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  bool has_flags = !local_.Empty() || !persistent_.Empty();
  for (Command* p = parent_; p && !has_flags; p = p->parent_) has_flags = !p->persistent_.Empty();
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

void Command::AddCommand(Command& child) {
  // A command that is its own parent would make Root() loop forever.
  if (&child == this) {
    std::fprintf(stderr, "command-line framework misuse: command can't be a child of itself\n");
    std::abort();
  }
  child.parent_ = this;
  children_.push_back(&child);
}

std::vector<Command*> Command::Commands() const {
  // Sorts a copy, so `children_` keeps its registration order, which FindChild depends on.
  auto out = children_;
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// Names and aliases are compared exactly, case included; when two commands share one, the command
// added first wins.
Command* Command::FindChild(std::string_view name) const {
  for (Command* c : children_) {
    if (c->Name() == name) return c;
    for (auto& a : c->aliases) {
      if (a == name) return c;
    }
  }
  return nullptr;
}

void Command::OnInitialize(InitFunc fn) { impl_->init.push_back(std::move(fn)); }

std::ostream& Command::Out() {
  // Execute stores the streams in the root, so every command of the tree writes to the same pair;
  // before a first run the process's own streams serve.
  auto* o = Root().impl_->out;
  return o ? *o : std::cout;
}
std::ostream& Command::Err() {
  auto* e = Root().impl_->err;
  return e ? *e : std::cerr;
}

// The nearest definition wins: local flags, then persistent ones from this command up to the root.
// Local flags of an ancestor are not seen.
Flag* Command::LookupFlag(std::string_view name) {
  if (Flag* f = local_.Lookup(name)) return f;
  for (Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupShortFlag(std::string_view shorthand) {
  if (Flag* f = local_.LookupShort(shorthand)) return f;
  for (Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_.LookupShort(shorthand)) return f;
  }
  return nullptr;
}

// A local flag hides a persistent one of the same name, matching the order in which LookupFlag
// searches.
std::vector<Flag*> Command::OwnFlags() {
  auto out = local_.All();
  for (Flag* f : persistent_.All()) {
    if (!local_.Lookup(f->Name())) out.push_back(f);
  }
  return out;
}

std::vector<Flag*> Command::InheritedFlags() {
  std::vector<Flag*> out;
  std::set<std::string> seen;
  // Starting from the command's own names keeps out ancestor flags that it redefines. The walk
  // goes upwards, so of two ancestors the nearer one supplies the flag.
  for (Flag* f : OwnFlags()) seen.insert(f->Name());
  for (Command* c = parent_; c; c = c->parent_) {
    for (Flag* f : c->persistent_.All()) {
      if (seen.insert(f->Name()).second) out.push_back(f);
    }
  }
  return out;
}

void Command::VisitAllFlags(const std::function<void(Flag&)>& fn) {
  auto all = OwnFlags();
  auto inh = InheritedFlags();
  all.insert(all.end(), inh.begin(), inh.end());
  std::stable_sort(all.begin(), all.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  for (Flag* f : all) fn(*f);
}

// Searches this command's own two sets only, so an inherited flag must be marked on the command
// that registered it.
Error Command::MarkFlagRequired(std::string_view name) {
  Flag* f = local_.Lookup(name);
  if (!f) f = persistent_.Lookup(name);
  if (!f) return Error::Format("no such flag -{}", name);
  f->required = true;
  return {};
}

// Runs late, when a command is executed or its usage is printed, so that flags registered by the
// program are already there and take precedence.
void Command::InitDefaultFlags() {
  if (impl_->defaults_added) return;
  impl_->defaults_added = true;
  // A shorthand counts as taken when an ancestor's persistent flag uses it too. If `-h` belongs to
  // another flag, help is offered as `--help` alone.
  auto short_free = [&](std::string_view s) {
    if (local_.LookupShort(s) || persistent_.LookupShort(s)) return false;
    for (Command* c = parent_; c; c = c->parent_) {
      if (c->persistent_.LookupShort(s)) return false;
    }
    return true;
  };
  if (!LookupFlag("help")) {
    local_.BoolVar(&impl_->help, "help", short_free("h") ? "h" : "", false, "help for " + Name());
  }
  if (!parent_ && !version.empty() && !LookupFlag("version")) {
    local_.BoolVar(&impl_->version_flag, "version", short_free("v") ? "v" : "", false, "version for " + Name());
  }
}

// ---- help and usage ----

std::string Command::FlagUsages(const std::vector<Flag*>& in) {
  // Works in two passes: the first builds the left column and finds its widest entry, the second
  // pads every line to that width.
  std::vector<Flag*> flags;
  for (Flag* f : in) {
    if (!f->hidden) flags.push_back(f);
  }
  std::stable_sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (Flag* f : flags) {
    // The six spaces stand for "  -x, ", so long names line up whether or not there is a
    // shorthand.
    std::string left = f->Shorthand().empty() ? "      --" + f->Name() : "  -" + f->Shorthand() + ", --" + f->Name();
    if (f->Kind() != FlagKind::Bool) left += " " + std::string(f->Type());
    width = std::max(width, left.size());
    std::string right = f->Usage();
    if (!f->env.empty()) right += fmt::format(" (read from {} when the flag is not given)", f->env);
    if (!DefaultIsZero(*f)) {
      if (f->Kind() == FlagKind::String) {
        right += fmt::format(" (default \"{}\")", f->DefValue());
      } else {
        right += fmt::format(" (default {})", f->DefValue());
      }
    }
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    // The right column starts three past the widest entry: with a width of 20, a left part of 12
    // gets 11 spaces. Further lines of a usage text are indented by width + 3 = 23 to meet the
    // same column.
    std::string pad(width - left.size() + 3, ' ');
    std::string cont = "\n" + std::string(width + 3, ' ');
    std::string body;
    for (char c : right) {
      if (c == '\n') {
        body += cont;
      } else {
        body += c;
      }
    }
    out += left + pad + body + "\n";
  }
  return out;
}

std::string Command::UsageString() {
  InitDefaultFlags();
  // A command is listed when it can run itself, or when a visible child can run or has children;
  // an empty group is left out.
  auto available = [](Command* c) {
    if (c->hidden) return false;
    if (c->Runnable()) return true;
    for (Command* k : c->children_) {
      if (!k->hidden && (k->Runnable() || k->HasSubCommands())) return true;
    }
    return false;
  };
  std::vector<Command*> subs;
  for (Command* c : Commands()) {
    if (available(c) || c->Name() == "help") subs.push_back(c);
  }
  bool has_subs = false;
  for (Command* c : subs) has_subs = has_subs || available(c);

  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (has_subs) out += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (auto& a : aliases) out += ", " + a;
  }
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (has_subs) {
    // The name column is at least 11 wide and grows with the longest listed name.
    size_t pad = 11;
    for (Command* c : subs) pad = std::max(pad, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (Command* c : subs) {
      std::string name = c->Name();
      name.resize(pad, ' ');
      // Trimming removes the padding after a name that has no description; the leading newline
      // stays, as only the end is cut.
      out += TrimRight("\n  " + name + " " + c->short_desc);
    }
  }
  std::string local = TrimRight(FlagUsages(OwnFlags()));
  if (!local.empty()) out += "\n\nFlags:\n" + local;
  std::string inherited = TrimRight(FlagUsages(InheritedFlags()));
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + inherited;
  if (has_subs) out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  out += "\n";
  return out;
}

std::string Command::HelpString() {
  std::string out;
  std::string text = TrimRight(long_desc.empty() ? short_desc : long_desc);
  if (!text.empty()) out += text + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

// ---- parsing and running ----

Error Command::ParseFlags(const Args& args, Args& positional) {
  auto lookup_short = [&](std::string_view s) { return LookupShortFlag(s); };
  // Wraps a refused value in a message naming the flag and the text given. The first error ends
  // parsing, and flags set before it keep their new values.
  auto set = [](Flag& f, std::string_view v) -> Error {
    if (auto e = f.Set(v)) {
      return Error::Format("invalid argument \"{}\" for \"{}\" flag: {}", v, FlagDisplayName(f), e.Message());
    }
    return {};
  };
  // Flags and arguments may be mixed in any order until "--", after which the rest is copied
  // unparsed.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (StartsWith(s, "--")) {
      std::string_view body = std::string_view(s).substr(2);
      // Refuses forms such as `---x` and `--=x`, which have no usable name.
      if (body.empty() || body[0] == '-' || body[0] == '=') return Error::Format("bad flag syntax: {}", s);
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = LookupFlag(name);
      if (!f) return Error::Format("unknown flag: --{}", name);
      // An "=" gives the value directly, even an empty one: `--outfile=` stores "".
      if (eq != std::string_view::npos) {
        if (auto e = set(*f, body.substr(eq + 1))) return e;
      } else if (f->Kind() == FlagKind::Bool) {
        // A switch never takes the next word: `--debug false` sets it to true and leaves "false"
        // as an argument.
        if (auto e = set(*f, "true")) return e;
      } else if (i + 1 < args.size()) {
        // The next word is the value, whatever it looks like.
        if (auto e = set(*f, args[++i])) return e;
      } else {
        return Error::Format("flag needs an argument: --{}", name);
      }
      continue;
    }
    if (StartsWith(s, "-") && s.size() > 1) {
      std::string_view shorts = std::string_view(s).substr(1);
      // Reads a group letter by letter. With a switch `v` and a string flag `o`, `-vofile` sets
      // `v` and then stores "file" in `o`; a flag that takes a value ends the group.
      while (!shorts.empty()) {
        std::string_view c = shorts.substr(0, 1);
        Flag* f = lookup_short(c);
        if (!f) return Error::Format("unknown shorthand flag: '{}' in {}", c, s);
        // Tested before the attached form below, so that `-o=x` stores "x" and not "=x".
        if (shorts.size() > 1 && shorts[1] == '=') {
          if (auto e = set(*f, shorts.substr(2))) return e;
          break;
        }
        if (f->Kind() == FlagKind::Bool) {
          if (auto e = set(*f, "true")) return e;
          shorts.remove_prefix(1);
          continue;
        }
        if (shorts.size() > 1) {
          if (auto e = set(*f, shorts.substr(1))) return e;
        } else if (i + 1 < args.size()) {
          if (auto e = set(*f, args[++i])) return e;
        } else {
          return Error::Format("flag needs an argument: '{}' in {}", c, s);
        }
        break;
      }
      continue;
    }
    // A lone "-" and an empty word are arguments too, since neither matched as a flag.
    positional.push_back(s);
  }
  return {};
}

Error Command::ExecuteFound(const Args& words) {
  Impl& root = *Root().impl_;
  // Set anew on each run, because the mode chosen by an earlier run would still be in the root.
  root.report = Report::ErrorAndUsage;
  InitDefaultFlags();
  Args positional;
  if (disable_flag_parsing) {
    // Here even `--help` is passed on as an ordinary word.
    positional = words;
  } else if (auto e = ParseFlags(words, positional)) {
    return e;
  }
  // Comes before the argument rule, the hooks and the required flags, so help is available on an
  // otherwise incomplete command line. A word that fails to parse is still reported first.
  if (impl_->help) {
    root.report = Report::Help;
    return Error::New("help requested", kHelpKind);
  }
  if (!parent_ && !version.empty() && impl_->version_flag) {
    Out() << Name() << " version " << version << "\n";
    return {};
  }
  if (!Runnable()) {
    root.report = Report::Help;
    return Error::New("help requested", kHelpKind);
  }
  for (auto& fn : root.init) {
    if (auto e = fn()) {
      root.report = Report::ErrorOnly;
      return e;
    }
  }
  // Visiting cannot be stopped midway, so the first failure is kept here and makes the remaining
  // visits return at once.
  Error from_env;
  VisitAllFlags([&](Flag& f) {
    if (f.env.empty() || f.Changed() || from_env) return;
    const char* v = std::getenv(f.env.c_str());
    // A variable that is set but empty counts as not given.
    if (!v || !*v) return;
    if (auto e = f.Set(v)) {
      from_env = Error::Format("invalid value in {} for \"{}\" flag: {}", f.env, FlagDisplayName(f), e.Message());
    }
  });
  if (from_env) return from_env;
  // Without a rule any number of arguments is accepted.
  if (args) {
    if (auto e = this->args(*this, positional)) return e;
  }
  // Only the nearest hook runs: one on a sub-command replaces its parent's, so shared work must be
  // called from there as well. The hook receives the command being run, not the one it was
  // registered on.
  for (Command* p = this; p; p = p->parent_) {
    if (p->persistent_pre_run_e) {
      if (auto e = p->persistent_pre_run_e(*this, positional)) return e;
      break;
    }
    if (p->persistent_pre_run) {
      p->persistent_pre_run(*this, positional);
      break;
    }
  }
  if (pre_run_e) {
    if (auto e = pre_run_e(*this, positional)) return e;
  } else if (pre_run) {
    pre_run(*this, positional);
  }
  // Checked after the hooks, so a value that a hook or the environment stored through Set counts.
  // A default does not, as it leaves the flag unchanged.
  std::vector<std::string> missing;
  VisitAllFlags([&](Flag& f) {
    if (f.required && !f.Changed()) missing.push_back(f.Name());
  });
  if (!missing.empty()) {
    std::string names;
    // The separator closes and reopens the quotes that the message puts around the list: "a" and
    // "b" appear as "a", "b".
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
    return Error::Format("required flag(s) \"{}\" not set", names);
  }
  // Runnable() held above, so when `run_e` is empty `run` is set.
  if (run_e) return run_e(*this, positional);
  run(*this, positional);
  return {};
}

Outcome Command::Execute(const Args& args) { return Execute(args, std::cout, std::cerr); }

Outcome Command::Execute(const Args& args, std::ostream& out, std::ostream& err) {
  Command& root = Root();
  root.impl_->out = &out;
  root.impl_->err = &err;
  // Must come before the search, or `help` and `completion` would be unknown commands.
  root.InitDefaultCommands();
  // A tree may run more than once in one process (tests): what the previous
  // run parsed is forgotten, the values of the variables are not.
  std::function<void(Command&)> reset = [&](Command& c) {
    c.impl_->help = false;
    c.impl_->version_flag = false;
    for (FlagSet* set : {&c.local_, &c.persistent_}) {
      // Clearing `slice_set_` makes the next run's first value replace the list instead of adding
      // to it.
      for (Flag* f : set->All()) f->changed_ = f->slice_set_ = false;
    }
    for (Command* k : c.children_) reset(*k);
  };
  reset(root);

  Outcome outcome;
  auto found = Internal::Find(root, args);
  outcome.command = found.cmd;
  // Reported here because no command was settled on; the user gets a pointer to --help in place of
  // the full usage.
  if (found.err) {
    err << "Error: " << logging::MaskUrlPasswords(found.err.Message()) << "\n";
    err << "Run '" << found.cmd->CommandPath() << " --help' for usage.\n";
    err.flush();
    outcome.error = found.err;
    return outcome;
  }
  Command& cmd = *found.cmd;
  Error e = cmd.ExecuteFound(found.rest);
  if (!e || root.impl_->report == Report::Help) {
    if (e) out << cmd.HelpString();
    // Replaces the help request, so printing help ends in success. If the output could not be
    // written, `e` now holds that error and falls through to the report below.
    e = CheckOutput(out);
    if (!e) return outcome;
  }
  // No URL password is shown in clear.
  const std::string shown = logging::MaskUrlPasswords(e.Message());
  // Output that could not be written is told in one line: the usage would
  // only hide it.
  switch (e.Is(kOutputKind) ? Report::ErrorOnly : root.impl_->report) {
    case Report::Help:
    case Report::ErrorOnly:
      err << "Error: " << shown << "\n";
      break;
    case Report::ErrorAndHint:
      err << "Error: " << shown << "\n";
      err << "Run '" << cmd.CommandPath() << " --help' for usage.\n";
      break;
    case Report::ErrorAndUsage:
      err << "Error: " << shown << "\n";
      err << cmd.UsageString() << "\n";
      break;
  }
  err.flush();
  outcome.error = e;
  return outcome;
}

// ---- standard output ----

class OutputStream::Buf final : public std::streambuf {
 public:
  Buf(int fd, std::function<void()> on_broken_pipe) : fd_(fd), on_broken_pipe_(std::move(on_broken_pipe)) {}
  int Errno() const { return errno_; }

 protected:
  // The buffer has no put area, so single characters arrive here and longer runs in xsputn, and
  // both are written at once.
  int_type overflow(int_type c) override {
    // Called with end-of-file there is no character to write, and not_eof() reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return Write(&ch, 1) ? c : traits_type::eof();
  }
  // Gives 0 even when part of the text was written: any count short of `n` makes the stream mark
  // itself as failed.
  std::streamsize xsputn(const char* s, std::streamsize n) override { return Write(s, static_cast<size_t>(n)) ? n : 0; }
  // Nothing is waiting to be written, so a flush only repeats whether an earlier write failed.
  int sync() override { return errno_ == 0 ? 0 : -1; }

 private:
  // Writes all of it; after a failure nothing more is written.
  bool Write(const char* p, size_t n) {
    // The first error sticks: later text would follow a gap, and its own errno could hide the
    // cause.
    if (errno_ != 0) return false;
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write that returns 0 sets no errno, so EIO stands in; otherwise the loop could spin
        // without progress.
        errno_ = w < 0 ? errno : EIO;
        // `errno_` is stored before the call, so the callback can already read it through Errno().
        if (errno_ == EPIPE && on_broken_pipe_) on_broken_pipe_();
        return false;
      }
      // A short write is normal on pipes; the loop carries on with the rest.
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  int fd_;
  std::function<void()> on_broken_pipe_;
  int errno_ = 0;
};

OutputStream::OutputStream(int fd, std::function<void()> on_broken_pipe)
    : std::ostream(nullptr), buf_(std::make_unique<Buf>(fd, std::move(on_broken_pipe))) {
  // The base class is constructed before `buf_` exists, so it starts with a null buffer and in a
  // failed state. Setting the buffer here also clears that state.
  rdbuf(buf_.get());
}
OutputStream::~OutputStream() = default;
int OutputStream::Errno() const { return buf_->Errno(); }

Error CheckOutput(std::ostream& out) {
  out.flush();
  int errnum = 0;
  // Only an OutputStream knows the errno; for another stream the state bits alone tell of a
  // failure, without its cause.
  if (auto* o = dynamic_cast<OutputStream*>(&out)) errnum = o->Errno();
  if (out && errnum == 0) return {};
  const std::string cause = errnum != 0 ? ErrnoText(errnum) : "write error";
  return Error::New("cannot write standard output: " + cause, std::string(kOutputKind));
}

// ---- the framework's own commands ----

namespace {

void Complete(Command& self, const Args& words_in) {
  Command& root = self.Root();
  Args words = words_in;
  std::string cur;
  // The last word is the one being typed, possibly empty; the words before it select the command.
  // For "upload" and "--ou", the flags of "upload" are listed.
  if (!words.empty()) {
    cur = words.back();
    words.pop_back();
  }
  auto found = Internal::Find(root, words);
  if (found.err || !found.cmd) return;
  Command& cmd = *found.cmd;
  std::ostream& out = self.Out();
  if (!words.empty()) {
    const std::string& prev = words.back();
    if (StartsWith(prev, "-") && prev.find('=') == std::string::npos && prev != "--") {
      Flag* f = nullptr;
      if (StartsWith(prev, "--")) {
        f = cmd.LookupFlag(std::string_view(prev).substr(2));
      } else if (prev.size() == 2) {
        f = cmd.LookupShortFlag(std::string_view(prev).substr(1));
      }
      // A value is expected: leave it to the shell's own completion.
      if (f && f->Kind() != FlagKind::Bool) return;
    }
  }
  // The choices are not narrowed by `cur`: its leading dash only selects flags over sub-commands.
  if (StartsWith(cur, "-")) {
    bool has_help = false;
    cmd.VisitAllFlags([&](Flag& f) {
      if (f.hidden) return;
      has_help = has_help || f.Name() == "help";
      out << "--" << f.Name() << "\n";
    });
    // The command's default flags may not have been added yet, since that happens when it runs or
    // prints usage, so --help is listed by hand.
    if (!has_help) out << "--help\n";
    return;
  }
  for (Command* c : cmd.Commands()) {
    if (c->hidden) continue;
    out << c->Name() << "\n";
  }
}

}  // namespace

void Command::InitDefaultCommands() {
  // A program that is one runnable command without sub-commands gets none of these, so its
  // arguments cannot be mistaken for them.
  if (impl_->commands_added || (!HasSubCommands() && Runnable())) return;
  impl_->commands_added = true;
  std::string name = Name();

  // A command of the program with this name or alias is kept, and the built-in one is not added.
  if (!FindChild("help")) {
    auto help = std::make_unique<Command>("help [command]");
    help->short_desc = "Help about any command";
    help->long_desc = "Help provides help for any command in the application.\nSimply type " + name +
                      " help [path to command] for full details.";
    help->run = [](Command& c, const Args& args) {
      // Searches from the root as a normal run does, so `help upload` finds the command that
      // `upload` would run.
      auto found = Internal::Find(c.Root(), args);
      if (!found.cmd || found.err) {
        std::string topics;
        for (size_t i = 0; i < args.size(); ++i) topics += (i ? " " : "") + ("`" + args[i] + "`");
        c.Out() << "Unknown help topic [" << topics << "]\n" << c.Root().UsageString();
        return;
      }
      found.cmd->InitDefaultFlags();
      c.Out() << found.cmd->HelpString();
    };
    AddCommand(*help);
    // Moving the unique_ptr leaves the command where it is, so the pointer stored by AddCommand
    // stays valid.
    impl_->owned.push_back(std::move(help));
  }

  if (!FindChild("completion")) {
    auto comp = std::make_unique<Command>("completion");
    comp->short_desc = "Generate the autocompletion script for the specified shell";
    comp->long_desc = "Generate the autocompletion script for " + name +
                      " for the specified shell.\nSee each sub-command's help for details on how to use the "
                      "generated script.";
    comp->hidden = true;
    comp->args = NoArgs();
    auto bash = std::make_unique<Command>("bash");
    bash->short_desc = "Generate the autocompletion script for bash";
    bash->long_desc = "Generate the autocompletion script for the bash shell.\n\n"
                      "To load completions in your current shell session:\n\n"
                      "\tsource <(" + name + " completion bash)\n\n"
                      "To load completions for every new session, execute once:\n\n"
                      "\t" + name + " completion bash > /etc/bash_completion.d/" + name + "\n";
    bash->args = NoArgs();
    bash->run = [](Command& c, const Args&) { c.Out() << BashCompletionScript(c.Root()); };
    comp->AddCommand(*bash);
    impl_->owned.push_back(std::move(bash));
    AddCommand(*comp);
    impl_->owned.push_back(std::move(comp));
  }

  if (!FindChild("__complete")) {
    auto complete = std::make_unique<Command>("__complete");
    complete->short_desc = "Request shell completion choices for the specified command-line";
    complete->hidden = true;
    // The line being completed may hold unfinished flags such as `--ou`, which ParseFlags would
    // refuse as unknown.
    complete->disable_flag_parsing = true;
    complete->run = Complete;
    AddCommand(*complete);
    impl_->owned.push_back(std::move(complete));
  }
}

// ---- argument rules ----

ArgsRule ArbitraryArgs() {
  return [](const Command&, const Args&) { return Error(); };
}

ArgsRule NoArgs() {
  return [](const Command& c, const Args& a) {
    // Worded as an unknown command, because a stray word after such a command is often a mistyped
    // sub-command.
    if (!a.empty()) return Error::Format("unknown command \"{}\" for \"{}\"", a[0], c.CommandPath());
    return Error();
  };
}

ArgsRule ExactArgs(int n) {
  return [n](const Command&, const Args& a) {
    if (static_cast<int>(a.size()) != n) return Error::Format("accepts {} arg(s), received {}", n, a.size());
    return Error();
  };
}

ArgsRule MinimumNArgs(int n) {
  return [n](const Command&, const Args& a) {
    if (static_cast<int>(a.size()) < n) {
      return Error::Format("requires at least {} arg(s), only received {}", n, a.size());
    }
    return Error();
  };
}

ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const Args& a) {
    if (static_cast<int>(a.size()) > n) return Error::Format("accepts at most {} arg(s), received {}", n, a.size());
    return Error();
  };
}

ArgsRule RangeArgs(int min, int max) {
  // Both bounds are included: RangeArgs(1, 2) accepts one or two arguments and refuses none or
  // three. They are captured by value, so the rule outlives this call.
  return [min, max](const Command&, const Args& a) {
    int n = static_cast<int>(a.size());
    if (n < min || n > max) return Error::Format("accepts between {} and {} arg(s), received {}", min, max, n);
    return Error();
  };
}

}  // namespace nerith::cli
