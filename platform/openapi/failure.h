// Validation failures of the generated models.
//
// A Failure is empty (no failure), a single failure (one broken rule: a name,
// the location, the offending value, for an enumeration the allowed values, a
// code and a message that begins with the name), or a composite (code 422,
// message "validation failure list", entries that are single failures or
// composites). A composite's text is its message, ":", and each entry's text
// on a line of its own.
//
// Codes: 601 wrong type or format, 602 required, 606 enumeration, 608 maximum,
// 609 minimum, 610 duplicates, 422 composite.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::openapi {

inline constexpr int kCompositeCode = 422;
inline constexpr int kInvalidTypeCode = 601;
inline constexpr int kRequiredCode = 602;
inline constexpr int kEnumCode = 606;
inline constexpr int kMaxCode = 608;
inline constexpr int kMinCode = 609;
inline constexpr int kUniqueCode = 610;
// Kind of the nerith::Error a failure converts to.
inline constexpr std::string_view kValidationKind = "validation";

class Failure {
 public:
  Failure() = default;

  static Failure Single(int code, std::string name, std::string in, std::string message, std::string value = {},
                        std::vector<std::string> values = {});
  // A composite holding `entries` (empty ones are dropped); empty when none remain.
  static Failure Composite(std::vector<Failure> entries);

  explicit operator bool() const { return static_cast<bool>(d_); }
  bool IsComposite() const;
  int Code() const;
  const std::string& Name() const;
  const std::string& In() const;
  const std::string& Message() const;
  const std::string& Value() const;
  const std::vector<std::string>& Values() const;
  const std::vector<Failure>& Entries() const;
  // The text described above.
  std::string Text() const;

  // The failure as if made under the name P (see the naming rules): a single
  // failure without a name takes P as its name and P in front of its message;
  // one with a name takes P, ".", and the old name and message. Composites and
  // an empty P change nothing.
  Failure Prefixed(std::string_view p) const;

  // As the program's error: the text, kind "validation", the failure's code.
  operator Error() const;  // NOLINT(google-explicit-constructor)

 private:
  struct Data {
    bool composite = false;
    int code = 0;
    std::string name;
    std::string in;
    std::string message;
    std::string value;
    std::vector<std::string> values;
    std::vector<Failure> entries;
  };
  explicit Failure(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

// The single checks of the runtime. Each returns an empty Failure when the
// rule holds.
Failure Required(std::string_view name, std::string_view in, bool present);
Failure EnumOf(std::string_view name, std::string_view in, std::string_view value,
               const std::vector<std::string>& allowed, bool case_sensitive = true);
Failure DuplicateItems(std::string_view name, std::string_view in);
// Whole numbers are compared with the bound exactly, over the whole signed and
// unsigned 64-bit ranges (a bound with a fraction lies between two of them).
Failure MinimumInt(std::string_view name, std::string_view in, std::int64_t v, double min, bool exclusive);
Failure MinimumInt(std::string_view name, std::string_view in, std::uint64_t v, double min, bool exclusive);
Failure MaximumInt(std::string_view name, std::string_view in, std::int64_t v, double max, bool exclusive);
Failure MaximumInt(std::string_view name, std::string_view in, std::uint64_t v, double max, bool exclusive);
Failure Minimum(std::string_view name, std::string_view in, double v, double min, bool exclusive);
Failure Maximum(std::string_view name, std::string_view in, double v, double max, bool exclusive);

class Formats;
// Checks `value` against the named format of `formats` (the default registry
// when null). An unknown format name gives a failure of its own.
Failure FormatOf(std::string_view name, std::string_view in, std::string_view format, std::string_view value,
                 const Formats* formats);

}  // namespace nerith::openapi
