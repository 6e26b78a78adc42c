// The registry of named text formats used by model validation.
//
// Names are looked up with every "-" removed, so "date-time" finds the checker
// registered as "datetime". The process-wide default registry always knows
// "date-time" and "password" and guards its table with a lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace nerith::openapi {

class Formats {
 public:
  using Checker = bool (*)(std::string_view);

  // A registry with the standard formats.
  Formats();
  Formats(const Formats&) = delete;
  Formats& operator=(const Formats&) = delete;

  void Add(std::string_view name, Checker checker);
  // The checker for `name`, or nullptr when unknown.
  Checker Lookup(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Checker, std::less<>> checkers_;
};

// The process-wide registry used when a caller passes none.
Formats& DefaultFormats();

// The "date-time" format: see the model conventions.
bool IsDateTime(std::string_view s);
// A real calendar date of the form YYYY-MM-DD with a four-digit year.
bool IsDate(std::string_view s);

}  // namespace nerith::openapi
