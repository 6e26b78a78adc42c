// V1Time: the date-time value of every date-time field of the management API.
//
// A point in time to the nanosecond with the offset of its zone. Its JSON form
// is one string: the time in its own zone, "YYYY-MM-DDThh:mm:ss.mmm" (three
// fraction digits, cut off) and "Z" for a zero offset or "+hh:mm"/"-hh:mm".
// The default value is the zero time, 0001-01-01T00:00:00.000Z, the value of
// a field that was never set.
//
// Reading accepts, in this order (the first form that fits the whole text
// wins; no zone means UTC):
//   1. date "T" time ".ffffff" zone-with-colon   2. the same, zone "+hhmm"
//   3. date "T" time ".fff" zone-with-colon      4. the same, zone "+hhmm"
//   5. date "T" time zone-with-colon (a fraction of any length after "." or ",")
//   6. the same with an optional fraction        7. date "T" time (fraction allowed)
//   8. date "T" hh:mm "Z"                        9. date "T" hh:mm
//  10. date " " time (fraction allowed)         11. the date alone (midnight UTC)
// The empty text reads as the Unix epoch; JSON null leaves the value unchanged
// (UnmarshalJSON) or sets the zero time (UnmarshalBinary).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/openapi/failure.h"

namespace nerith::openapi {
class Formats;
struct CustomOps;
}  // namespace nerith::openapi

namespace nerith::models {

class V1Time {
 public:
  V1Time() = default;

  // The time `unix_seconds` + `nanos` after the Unix epoch, shown at an offset
  // of `offset_seconds` east of UTC.
  static V1Time FromUnix(std::int64_t unix_seconds, std::int32_t nanos = 0, std::int32_t offset_seconds = 0);
  // A civil time at the given offset.
  static V1Time FromCivil(std::int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          std::int32_t nanos = 0, std::int32_t offset_seconds = 0);
  // Reads one of the text forms above (not the empty text).
  static Result<V1Time> Parse(std::string_view text);

  std::int64_t UnixSeconds() const;
  std::int32_t Nanos() const { return nsec_; }
  std::int32_t OffsetSeconds() const { return offset_; }
  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // The writing form, without quotes.
  std::string String() const;

  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view json);
  // The text form checked as "date-time": a single failure with an empty name.
  openapi::Failure Validate(const openapi::Formats* formats = nullptr) const;
  Result<std::string> MarshalBinary() const { return MarshalJSON(); }
  Error UnmarshalBinary(std::string_view data);

  bool operator==(const V1Time&) const = default;

 private:
  std::int64_t sec_ = 0;  // seconds since 0001-01-01T00:00:00Z
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
};

// The runtime's view of V1Time as a field type.
extern const openapi::CustomOps kV1TimeOps;

}  // namespace nerith::models
