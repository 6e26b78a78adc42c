/*
 * Binds named command-line flags to variables that the caller owns. Each registration method
 * writes the default through the caller's pointer, builds a flag around that pointer and hands it
 * to Add, which checks it before storing it. Later Set turns argument text into the type behind
 * the pointer, and Value reads the same variable back as text. Bad argument text comes back as an
 * error, whereas a mistake in registering a flag aborts the process. The variables must outlive
 * the flags, because only pointers to them are kept.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/cli/cli.h"

namespace nerith::cli {

namespace {

// Renders a list in the syntax ParseCsv reads, plus brackets. An item with a comma, quote or
// newline is quoted and its inner quotes doubled, so the items a,b and c give ["a,b",c].
std::string SliceText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    const std::string& s = v[i];
    if (s.find_first_of(",\"\n") != std::string::npos) {
      out += '"';
      for (char c : s) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    } else {
      out += s;
    }
  }
  out += "]";
  return out;
}

// Comma-separated values; a field may be double-quoted, "" inside quotes is
// one quote character.
Result<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::string> out;
  // Without this return, the push after the loop would turn empty text into a list holding one
  // empty field.
  if (text.empty()) return out;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Looks one character ahead: a doubled quote adds one quote and skips its partner, while a
        // lone one ends the quoted part.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == ',') {
      out.push_back(std::move(field));
      field.clear();
      was_quoted = false;
    } else if (c == '"' && field.empty() && !was_quoted) {
      // A quote is special only at the start of a field; in a"b it is kept as an ordinary
      // character.
      quoted = was_quoted = true;
    } else {
      field += c;
    }
  }
  if (quoted) return Fail(Error::New("extraneous or missing \" in quoted-field"));
  // No comma follows the last field, so it is added here. The text "a," therefore gives two
  // fields, the second empty.
  out.push_back(std::move(field));
  return out;
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(Error::Format("parsing \"{}\": invalid syntax", s));
}

Result<int> ParseInt(std::string_view s) {
  std::string text(s);
  if (text.empty()) return Fail(Error::Format("parsing \"{}\": invalid syntax", s));
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: 0x1F gives 31 and 010 gives 8.
  long long v = std::strtoll(text.c_str(), &end, 0);
  // strtoll skips leading white space and stops at the first character it can't use, so both cases
  // are rejected here: " 5" and "5x" fail alike.
  if (end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return Fail(Error::Format("parsing \"{}\": invalid syntax", s));
  }
  // ERANGE covers values too big for long long, the two comparisons those that merely don't fit an
  // int.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
    return Fail(Error::Format("parsing \"{}\": value out of range", s));
  }
  return static_cast<int>(v);
}

[[noreturn]] void Misuse(const std::string& what) {
  std::fprintf(stderr, "command-line framework misuse: %s\n", what.c_str());
  std::abort();
}

}  // namespace

Flag::Flag(std::string name, std::string shorthand, std::string usage, Target target, std::string def_value)
    : name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)),
      target_(target),
      def_value_(std::move(def_value)) {}

// The kind is the index of the alternative held in target_, so the order of FlagKind must match
// the order of the types in Target. If they differ, the std::get calls below throw.
FlagKind Flag::Kind() const { return static_cast<FlagKind>(target_.index()); }

std::string_view Flag::Type() const {
  switch (Kind()) {
    case FlagKind::Bool: return "bool";
    case FlagKind::String: return "string";
    case FlagKind::StringSlice: return "strings";
    case FlagKind::Int: return "int";
  }
  return "";
}

std::string Flag::Value() const {
  switch (Kind()) {
    case FlagKind::Bool: return *std::get<bool*>(target_) ? "true" : "false";
    case FlagKind::String: return *std::get<std::string*>(target_);
    case FlagKind::StringSlice: return SliceText(*std::get<std::vector<std::string>*>(target_));
    case FlagKind::Int: return std::to_string(*std::get<int*>(target_));
  }
  return {};
}

// Parses into a temporary first, so text that fails to parse leaves both the variable and changed_
// as they were.
Error Flag::Set(std::string_view text) {
  switch (Kind()) {
    case FlagKind::Bool: {
      auto v = ParseBool(text);
      if (!v) return v.error();
      *std::get<bool*>(target_) = *v;
      break;
    }
    case FlagKind::String:
      *std::get<std::string*>(target_) = std::string(text);
      break;
    case FlagKind::StringSlice: {
      auto v = ParseCsv(text);
      if (!v) return v.error();
      auto& dst = *std::get<std::vector<std::string>*>(target_);
      // The first successful use replaces the default and later uses append. With default x,
      // setting a,b and then c leaves a, b, c.
      if (!slice_set_) {
        dst = std::move(*v);
        slice_set_ = true;
      } else {
        dst.insert(dst.end(), v->begin(), v->end());
      }
      break;
    }
    case FlagKind::Int: {
      auto v = ParseInt(text);
      if (!v) return v.error();
      *std::get<int*>(target_) = *v;
      break;
    }
  }
  changed_ = true;
  return {};
}

// Takes ownership and returns a reference that stays valid as more flags are added, since the
// vector moves only the owning pointers. The checks run before the push; otherwise Lookup would
// find the new flag itself.
Flag& FlagSet::Add(std::unique_ptr<Flag> f) {
  if (f->Name().empty()) Misuse("a flag needs a name");
  if (Lookup(f->Name())) Misuse("flag redefined: " + f->Name());
  if (f->Shorthand().size() > 1) Misuse("shorthand is more than one character: " + f->Shorthand());
  if (!f->Shorthand().empty() && LookupShort(f->Shorthand())) {
    Misuse("shorthand " + f->Shorthand() + " of " + f->Name() + " already used");
  }
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage) {
  *p = def;
  return Add(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), p,
                                    def ? "true" : "false"));
}

Flag& FlagSet::StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                         std::string usage) {
  *p = def;
  return Add(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), p, std::move(def)));
}

Flag& FlagSet::StringSliceVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                              std::vector<std::string> def, std::string usage) {
  // The text form must be taken before def is moved into the caller's variable.
  std::string text = SliceText(def);
  *p = std::move(def);
  return Add(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), p, std::move(text)));
}

Flag& FlagSet::IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  *p = def;
  return Add(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage), p,
                                    std::to_string(def)));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(std::string_view shorthand) const {
  // Flags without a shorthand store an empty one, so an empty search would otherwise match the
  // first of them.
  if (shorthand.empty()) return nullptr;
  for (auto& f : flags_) {
    if (f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  for (auto& f : flags_) out.push_back(f.get());
  return out;
}

}  // namespace nerith::cli
