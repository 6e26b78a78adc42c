// A small text-template engine.
//
// A template is text with actions between two delimiters ("{{" and "}}"
// unless others are given). An action is a pipeline: commands separated by
// "|", where the result of each command is passed as the last argument of
// the next. A command is a function call (a name from the function table,
// or "print"/"printf", followed by its arguments) or a single operand.
// Operands: "." (the data), field paths ".a.b" (and "$.a.b" from the data
// at the top), text literals "..." and `...`, numbers (42, -1.5, 0x1f),
// true, false, nil, and a parenthesised pipeline. "{{- " and " -}}" trim
// the blanks before and after the action; "{{/* ... */}}" is a comment.
//
// A field path reads entries of tables and fields of records. A key that a
// table lacks (and any path below it) has no value, which prints as
// "<no value>" and reaches a function as null. Values print in their
// default text form (format.h). Control structures (if, range, with, ...)
// are not part of this engine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/text/value.h"

namespace nerith::text {

// A template function: the arguments of the call, in order; an error stops
// the template with "error calling <name>: <error text>".
using Func = std::function<Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

class Template {
 public:
  // Parses `src`. Function names are resolved against `funcs` (which is
  // copied) and the built-ins; an unknown name is a parse error. Empty
  // delimiters stand for "{{" and "}}".
  static Result<Template> Parse(std::string_view name, std::string_view src, const FuncMap* funcs = nullptr,
                                std::string_view left_delim = {}, std::string_view right_delim = {});

  // Runs the template against `data`.
  Result<std::string> Execute(const Value& data) const;

  const std::string& Name() const;

  struct Impl;

 private:
  explicit Template(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace nerith::text
