/*
 * Turns template text into literal pieces and parsed pipelines once, then evaluates them against
 * data as often as needed. Template::Parse cuts the source at the left delimiters and hands each
 * action that is not a comment to an ActionParser, which tells it where to resume.
 * Template::Execute walks the pieces in order and lets an Executor run the pipelines. Function
 * names are checked while parsing, and the Executor relies on that when it looks them up, so the
 * function table must be in place before the first action is parsed.
 */
#include "platform/text/template.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace nerith::text {

namespace {

struct Pipeline;

struct Operand {
  enum Kind { Field, Literal, Ident, Sub } kind = Literal;
  bool from_root = false;              // Field: "$" rather than "."
  std::vector<std::string> path;       // Field: the names after the dot
  Value literal;                       // Literal
  std::string name;                    // Ident: a function name
  std::shared_ptr<const Pipeline> sub;  // Sub: a parenthesised pipeline
};

// One stage of a pipeline: a function name with its arguments, or a lone value. pos is an offset
// into the whole source, not into the action, so that errors can give a line and column.
struct Command {
  std::vector<Operand> operands;
  std::size_t pos = 0;
};

struct Pipeline {
  std::vector<Command> commands;
};

struct Piece {
  std::string text;        // literal text (when no action)
  std::optional<Pipeline> action;
};

// The value of an operand: nullopt when a field path finds no value.
using Maybe = std::optional<Value>;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

bool IsBuiltin(std::string_view n) { return n == "print" || n == "printf"; }

}  // namespace

struct Template::Impl {
  std::string name;
  std::vector<Piece> pieces;
  FuncMap funcs;
  std::string src;  // for positions in error messages
};

namespace {

// Reads one action's pipeline from src[pos..] up to the right delimiter.
class ActionParser {
 public:
  ActionParser(const Template::Impl& t, std::string_view src, std::size_t pos, std::string_view right)
      : t_(t), src_(src), pos_(pos), right_(right) {}

  // Parses up to and including the right delimiter; `trim_after` tells
  // whether the action ended with " -" before it.
  Result<Pipeline> Parse(bool& trim_after) {
    // Reads token by token instead of searching for the right delimiter, so "}}" inside a text
    // literal does not end the action.
    auto p = ParsePipeline(false);
    if (!p) return p;
    SkipSpace();
    // ParsePipeline stops before this dash. The blank in front is required: "{{1 -}}" trims what
    // follows, while "{{1-}}" is a bad number.
    if (src_.substr(pos_, 1) == "-" && pos_ > 0 && IsSpace(src_[pos_ - 1]) &&
        src_.substr(pos_ + 1, right_.size()) == right_) {
      trim_after = true;
      ++pos_;
    }
    if (src_.substr(pos_, right_.size()) != right_) {
      return Fail(pos_ >= src_.size() ? "unclosed action" : fmt::format("unexpected {} in action", Quote(src_.substr(pos_, 1))));
    }
    pos_ += right_.size();
    if (p->commands.empty()) return Fail("missing value for command");
    return p;
  }

  std::size_t pos() const { return pos_; }

 private:
  std::unexpected<Error> Fail(std::string msg) const {
    return std::unexpected(Error::New(fmt::format("template: {}:{}: {}", t_.name, LineOf(pos_), msg)));
  }
  std::size_t LineOf(std::size_t p) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < p && i < src_.size(); ++i) line += src_[i] == '\n';
    return line;
  }

  void SkipSpace() {
    while (pos_ < src_.size() && IsSpace(src_[pos_])) ++pos_;
  }
  // Also true at the end of the source, so ParsePipeline can index src_[pos_] after it returns
  // false.
  bool AtEnd() const {
    if (pos_ >= src_.size()) return true;
    if (src_.compare(pos_, right_.size(), right_) == 0) return true;
    // " -}}"
    return src_[pos_] == '-' && src_.compare(pos_ + 1, right_.size(), right_) == 0 && pos_ > 0 && IsSpace(src_[pos_ - 1]);
  }

  // Reads commands separated by bars and stops at whatever ends the last one. For .n | printf
  // "%v-%v" 1 it gives two commands, of one and three operands; Run later adds the value of .n
  // after the 1. ParseOperand calls it again for each parenthesised pipeline.
  Result<Pipeline> ParsePipeline(bool in_parens) {
    Pipeline p;
    for (;;) {
      SkipSpace();
      Command cmd;
      cmd.pos = pos_;
      for (;;) {
        SkipSpace();
        if (AtEnd() || src_[pos_] == '|' || (src_[pos_] == ')')) break;
        auto op = ParseOperand();
        if (!op) return std::unexpected(op.error());
        cmd.operands.push_back(std::move(*op));
      }
      // An empty command next to a bar, as in ".a |", fails here. A wholly empty pipeline is left
      // to the checks for a missing value.
      if (cmd.operands.empty()) {
        if (!p.commands.empty() || (pos_ < src_.size() && src_[pos_] == '|')) return Fail("missing command in pipeline");
        break;
      }
      if (cmd.operands.size() > 1 && cmd.operands[0].kind != Operand::Ident) {
        return Fail("can't give argument to non-function");
      }
      p.commands.push_back(std::move(cmd));
      if (pos_ < src_.size() && src_[pos_] == '|') {
        ++pos_;
        continue;
      }
      break;
    }
    // The nested call must consume its own closing paren; the outer loop would otherwise stop at
    // it and report it as unexpected.
    if (in_parens) {
      if (pos_ >= src_.size() || src_[pos_] != ')') return Fail("unclosed left paren");
      ++pos_;
      if (p.commands.empty()) return Fail("missing value for parenthesized pipeline");
    } else if (pos_ < src_.size() && src_[pos_] == ')') {
      return Fail("unexpected right paren");
    }
    return p;
  }

  // Reads ".a.b" as the names a and b. A lone "." gives an empty path, meaning the data itself; a
  // trailing dot, as in ".a.", is an error.
  Result<std::vector<std::string>> ParsePath() {
    std::vector<std::string> path;
    while (pos_ < src_.size() && src_[pos_] == '.') {
      std::size_t start = ++pos_;
      while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_')) ++pos_;
      if (pos_ == start) {
        if (!path.empty()) return Fail("unexpected . after term");
        break;  // the bare "."
      }
      path.emplace_back(src_.substr(start, pos_ - start));
    }
    return path;
  }

  Result<Operand> ParseOperand() {
    Operand op;
    char c = src_[pos_];
    if (c == '.') {
      op.kind = Operand::Field;
      auto path = ParsePath();
      if (!path) return std::unexpected(path.error());
      op.path = std::move(*path);
      return op;
    }
    if (c == '$') {
      ++pos_;
      if (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_')) {
        return Fail("variables are not supported");
      }
      op.kind = Operand::Field;
      op.from_root = true;
      auto path = ParsePath();
      if (!path) return std::unexpected(path.error());
      op.path = std::move(*path);
      return op;
    }
    if (c == '"' || c == '`') return ParseString();
    if (c == '(') {
      ++pos_;
      // Bounded, so that no template text can exhaust the stack.
      if (++depth_ > kMaxDepth) return Fail("max expression depth exceeded");
      auto p = ParsePipeline(true);
      // Lowered again on the way out, so the limit applies to nesting and not to the number of
      // parens in an action: 100 levels pass, the next fails.
      --depth_;
      if (!p) return std::unexpected(p.error());
      op.kind = Operand::Sub;
      op.sub = std::make_shared<const Pipeline>(std::move(*p));
      return op;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') return ParseNumber();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = pos_;
      while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_')) ++pos_;
      std::string word(src_.substr(start, pos_ - start));
      if (word == "true" || word == "false") {
        op.literal = Value(word == "true");
        return op;
      }
      if (word == "nil") return op;
      // Settled while parsing so that Call can look the name up unchecked. The words true, false
      // and nil are matched earlier and never name a function.
      if (!t_.funcs.contains(word) && !IsBuiltin(word)) {
        static constexpr std::string_view kKeywords[] = {"if", "else", "end", "range", "with", "define",
                                                          "template", "block", "break", "continue"};
        for (auto k : kKeywords) {
          if (word == k) return Fail(fmt::format("action {} is not supported", Quote(word)));
        }
        return Fail(fmt::format("function {} not defined", Quote(word)));
      }
      op.kind = Operand::Ident;
      op.name = std::move(word);
      return op;
    }
    return Fail(fmt::format("unexpected {} in command", Quote(src_.substr(pos_, 1))));
  }

  // Reads both quote forms and leaves pos_ after the closing quote. Backquotes keep backslashes
  // and newlines as they are; in double quotes a raw newline is an error.
  Result<Operand> ParseString() {
    Operand op;
    char quote = src_[pos_++];
    std::string out;
    for (;;) {
      if (pos_ >= src_.size() || (quote == '"' && src_[pos_] == '\n')) return Fail("unterminated quoted string");
      char c = src_[pos_++];
      if (c == quote) break;
      if (c != '\\' || quote == '`') {
        out += c;
        continue;
      }
      if (pos_ >= src_.size()) return Fail("unterminated quoted string");
      char e = src_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
          unsigned v = 0;
          auto r = std::from_chars(src_.data() + pos_, src_.data() + std::min(pos_ + 2, src_.size()), v, 16);
          // from_chars stops at the first character that is not a hex digit, so comparing the
          // pointer demands exactly two digits.
          if (r.ptr != src_.data() + pos_ + 2) return Fail("invalid syntax in quoted string");
          pos_ += 2;
          out += static_cast<char>(v);
          break;
        }
        case 'u': {
          unsigned v = 0;
          auto r = std::from_chars(src_.data() + pos_, src_.data() + std::min(pos_ + 4, src_.size()), v, 16);
          // Surrogates have no UTF-8 form, so a character above ffff cannot be written as a pair
          // of escapes.
          if (r.ptr != src_.data() + pos_ + 4 || (v >= 0xd800 && v < 0xe000)) return Fail("invalid syntax in quoted string");
          pos_ += 4;
          if (v < 0x80) {
            out += static_cast<char>(v);
          } else if (v < 0x800) {
            out += static_cast<char>(0xc0 | (v >> 6));
            out += static_cast<char>(0x80 | (v & 0x3f));
          } else {
            out += static_cast<char>(0xe0 | (v >> 12));
            out += static_cast<char>(0x80 | ((v >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (v & 0x3f));
          }
          break;
        }
        default: return Fail("invalid syntax in quoted string");
      }
    }
    op.literal = Value(std::move(out));
    return op;
  }

  // Collects the whole run before converting it, so "12ab" fails instead of splitting into two
  // operands. Integers are tried first: "42" gives an int, while "1.5" stops the integer read at
  // the dot and becomes floating point.
  Result<Operand> ParseNumber() {
    Operand op;
    std::size_t start = pos_;
    if (src_[pos_] == '-' || src_[pos_] == '+') ++pos_;
    // A sign continues the run only straight after e or E, which keeps "1e-5" in one piece.
    while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '.' ||
                                  ((src_[pos_] == '-' || src_[pos_] == '+') && (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E')))) {
      ++pos_;
    }
    std::string_view text = src_.substr(start, pos_ - start);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      // from_chars accepts no "+", and a minus would hide the "0x" prefix, so the sign is taken
      // off first: "-0x1f" is read as 1f in base 16, 31, then negated.
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    std::int64_t n = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    // The pointer shows that all digits were used, the error code that the value fitted. A decimal
    // integer too large for 64 bits falls through and becomes floating point.
    if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      op.literal = Value::SignedOf(Type::Int, negative ? -n : n);
      return op;
    }
    double f = 0;
    auto rf = std::from_chars(digits.data(), digits.data() + digits.size(), f);
    if (base == 10 && !digits.empty() && rf.ec == std::errc() && rf.ptr == digits.data() + digits.size()) {
      op.literal = Value(negative ? -f : f);
      return op;
    }
    return Fail(fmt::format("bad number syntax: {}", Quote(text)));
  }

  static constexpr int kMaxDepth = 100;

  const Template::Impl& t_;
  std::string_view src_;
  std::size_t pos_;
  std::string_view right_;
  int depth_ = 0;
};

class Executor {
 public:
  // Null data counts as no value, so "{{.}}" prints "<no value>" and paths from it find nothing
  // rather than fail.
  Executor(const Template::Impl& t, const Value& data) : t_(t), root_(data.IsNull() ? Maybe() : Maybe(data)) {}

  Result<Maybe> Run(const Pipeline& p) {
    Maybe last;
    bool have_last = false;
    for (const auto& cmd : p.commands) {
      // A later command gets a non-null pointer even when the previous result is empty; otherwise
      // a missing value would vanish from a function's arguments instead of arriving as null.
      auto r = RunCommand(cmd, have_last ? &last : nullptr);
      if (!r) return r;
      last = std::move(*r);
      have_last = true;
    }
    return last;
  }

 private:
  // Lines count from 1, columns from 0 in bytes. With "ab" on the first line and "{{.x.y}}" on the
  // second, the command is reported at 2:2.
  Error Fail(const Command& cmd, std::string_view at, std::string_view msg) const {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < cmd.pos && i < t_.src.size(); ++i) {
      if (t_.src[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return Error::New(fmt::format("template: {}:{}:{}: executing {} at <{}>: {}", t_.name, line, col, Quote(t_.name), at, msg));
  }

  static std::string PathText(const Operand& op) {
    std::string s = op.from_root ? "$" : "";
    if (op.path.empty()) return op.from_root ? s : ".";
    for (const auto& n : op.path) s += "." + n;
    return s;
  }

  // Follows the path name by name. A missing key or a null on the way gives no value, but a field
  // of a plain value, or one an object does not offer, is an error: for a table holding only a =
  // 1, ".b.c" finds nothing and ".a.c" fails.
  Result<Maybe> Field(const Command& cmd, const Operand& op) {
    Maybe cur = root_;
    for (const auto& name : op.path) {
      if (!cur) return Maybe();
      const Value& v = *cur;
      if (v.IsNull()) return Maybe();
      if (v.IsTable()) {
        auto it = v.AsTable().find(name);
        cur = it == v.AsTable().end() ? Maybe() : Maybe(it->second);
      } else if (v.IsAnyTable()) {
        Maybe found;
        // Keys may be of other kinds, so the string keys are searched one by one. The match is
        // kept in found because cur owns the table being walked.
        for (const auto& [k, e] : v.AsAnyTable()) {
          if (k.IsString() && k.AsString() == name) {
            found = e;
            break;
          }
        }
        cur = std::move(found);
      } else if (const Object* o = v.AsObject()) {
        auto f = o->Field(name);
        if (!f) return std::unexpected(Fail(cmd, PathText(op), fmt::format("can't evaluate field {} in type {}", name, v.TypeName())));
        cur = std::move(f);
      } else {
        return std::unexpected(Fail(cmd, PathText(op), fmt::format("can't evaluate field {} in type {}", name, v.TypeName())));
      }
    }
    return cur;
  }

  Result<Maybe> Eval(const Command& cmd, const Operand& op) {
    switch (op.kind) {
      case Operand::Field: return Field(cmd, op);
      case Operand::Literal: return Maybe(op.literal);
      case Operand::Sub: return Run(*op.sub);
      // A function name used as an argument is called with no arguments; giving it some takes
      // parentheses.
      case Operand::Ident: return Call(cmd, op.name, {}, nullptr);
    }
    return Maybe();
  }

  // Evaluates arguments from left to right, and the first error stops the call before the function
  // runs. The piped value goes last: "5 | f 1" calls f with 1 and 5.
  Result<Maybe> Call(const Command& cmd, const std::string& name, std::span<const Operand> arg_ops, const Maybe* piped) {
    std::vector<Value> args;
    args.reserve(arg_ops.size() + 1);
    for (const auto& a : arg_ops) {
      auto v = Eval(cmd, a);
      if (!v) return v;
      args.push_back(v->value_or(Value()));
    }
    if (piped) args.push_back(piped->value_or(Value()));
    if (name == "print" || name == "printf") return Maybe(Builtin(name, args));
    // The lookup cannot miss: the parser admitted only names in this table and the built-ins,
    // which have returned above.
    const auto& fn = t_.funcs.find(name)->second;
    auto r = fn ? fn(args) : Result<Value>(Value());
    if (!r) return std::unexpected(Fail(cmd, name, fmt::format("error calling {}: {}", name, r.error().Message())));
    return Maybe(std::move(*r));
  }

  static Value Builtin(const std::string& name, const std::vector<Value>& args) {
    if (name == "printf") {
      if (args.empty()) return Value("");
      return Value(Sprintf(ToText(args[0]), std::span<const Value>(args).subspan(1)));
    }
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // A blank separates two neighbours only when neither is text: 1, 2, "a", 3 prints as "1
      // 2a3".
      if (i > 0 && !args[i].IsString() && !args[i - 1].IsString()) out += ' ';
      out += ToText(args[i]);
    }
    return Value(std::move(out));
  }

  Result<Maybe> RunCommand(const Command& cmd, const Maybe* piped) {
    // There is a first operand because ParsePipeline never stores an empty command.
    const Operand& first = cmd.operands.front();
    if (first.kind == Operand::Ident) {
      return Call(cmd, first.name, std::span<const Operand>(cmd.operands).subspan(1), piped);
    }
    // Found only when running: "{{1 | 2}}" parses, since each command has a single operand, and
    // fails here.
    if (piped) return std::unexpected(Fail(cmd, PathText(first), "can't give argument to non-function"));
    return Eval(cmd, first);
  }

  const Template::Impl& t_;
  Maybe root_;
};

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view src, const FuncMap* funcs,
                                 std::string_view left_delim, std::string_view right_delim) {
  auto impl = std::make_shared<Impl>();
  impl->name = std::string(name);
  impl->src = std::string(src);
  if (funcs) impl->funcs = *funcs;
  std::string_view left = left_delim.empty() ? "{{" : left_delim;
  std::string_view right = right_delim.empty() ? "}}" : right_delim;
  // Views the stored copy, so the offsets kept in commands match the text that Executor::Fail
  // counts through.
  std::string_view s = impl->src;
  std::size_t pos = 0;
  bool trim_next = false;
  // After an action that ends the source, pos equals its size; one more turn finds no delimiter
  // and leaves.
  while (pos <= s.size()) {
    std::size_t open = s.find(left, pos);
    std::string_view text = s.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    // One text can be trimmed at both ends: "{{1 -}} x {{- 2}}" loses the left blank here and the
    // right one below, giving "1x2".
    if (trim_next) text = TrimLeft(text);
    trim_next = false;
    if (open == std::string_view::npos) {
      if (!text.empty()) impl->pieces.push_back({std::string(text), std::nullopt});
      break;
    }
    std::size_t inner = open + left.size();
    // "{{- " trims the text before the action.
    if (s.compare(inner, 1, "-") == 0 && inner + 1 < s.size() && IsSpace(s[inner + 1])) {
      // The blank after the dash is required so that "{{-1}}" stays a negative number.
      text = TrimRight(text);
      ++inner;
    }
    if (!text.empty()) impl->pieces.push_back({std::string(text), std::nullopt});
    std::size_t body = inner;
    while (body < s.size() && IsSpace(s[body])) ++body;
    if (s.compare(body, 2, "/*") == 0) {
      std::size_t close = s.find("*/", body + 2);
      // npos is passed on unchanged, since adding 2 would wrap it round to offset 1; the check
      // below then reports the unclosed comment.
      std::size_t after = close == std::string_view::npos ? close : close + 2;
      while (after != std::string_view::npos && after < s.size() && IsSpace(s[after])) ++after;
      bool trimmed = after != std::string_view::npos && s.compare(after, 1, "-") == 0 &&
                     s.compare(after + 1, right.size(), right) == 0;
      if (trimmed) ++after;
      if (after == std::string_view::npos || s.compare(after, right.size(), right) != 0) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < open; ++i) line += s[i] == '\n';
        return std::unexpected(Error::New(fmt::format("template: {}:{}: unclosed comment", impl->name, line)));
      }
      trim_next = trimmed;
      pos = after + right.size();
      continue;
    }
    ActionParser parser(*impl, s, inner, right);
    bool trim_after = false;
    auto p = parser.Parse(trim_after);
    if (!p) return std::unexpected(p.error());
    impl->pieces.push_back({{}, std::move(*p)});
    trim_next = trim_after;
    pos = parser.pos();
  }
  return Template(std::move(impl));
}

// Each call has its own Executor and only reads impl_. On an error the output gathered so far is
// dropped.
Result<std::string> Template::Execute(const Value& data) const {
  std::string out;
  Executor ex(*impl_, data);
  for (const auto& piece : impl_->pieces) {
    if (!piece.action) {
      out += piece.text;
      continue;
    }
    auto v = ex.Run(*piece.action);
    if (!v) return std::unexpected(v.error());
    // Only a missing value gets the fixed text; a null one still goes through ToText.
    out += *v ? ToText(**v) : "<no value>";
  }
  return out;
}

const std::string& Template::Name() const { return impl_->name; }

}  // namespace nerith::text
