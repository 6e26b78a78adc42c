// The catalogue sweep's table (generated with the constructors; linked into
// tests only): every row of kinds.table with what its record must show, and a
// call of its index entry with sample arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/vexerr/index.h"
#include "ostrel/base/vexerr/vexerr.h"

namespace ostrel::base::vexerr::sweep {

// The sample arguments: each text argument is "<key>-sample", a secret is
// kSecret, a cause is one plain error and a cause list two.
struct Samples {
  static constexpr std::string_view kSecret = "s3cr3t-t0ken-value";
  std::string_view Text(std::string_view key) const;
  std::string_view Secret() const { return kSecret; }
  AnyError Cause() const;
  std::vector<AnyError> Causes() const;
  DataMap Filter() const;
  std::vector<std::string> List() const { return {"a", "b"}; }
  Value Any() const { return Value("any-sample"); }

 private:
  mutable std::deque<std::string> texts_;  // stable views
};

struct Case {
  std::string_view name, group, domain;
  bool function;  // a function of the catalogue, not a kind
  bool hand;      // written by hand
  std::string_view code, response, component;
  bool retry, append, has_data;
  int cause_arg;  // 0: none, 1: one cause (or a list merged into one), 2: a cause list
  std::vector<std::string_view> keys, secrets;
  ErrorPtr (*call)(const KindFunc&, const Samples&);
};

const std::vector<Case>& Cases();

}  // namespace ostrel::base::vexerr::sweep
