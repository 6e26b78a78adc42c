/*
 * Converts date-time text to a point in time and back, and supplies the function table through
 * which the runtime handles such fields. Parse tries the entries of kForms in order; TryForm walks
 * the text with a Cursor and fills a Parsed, which FromCivil turns into seconds by way of the day
 * arithmetic and FromUnix stores. String runs the same path backwards, adding the offset first so
 * that the fields show local time. The stored seconds are UTC, and the offset affects only
 * display, equality and hashing. JSON reading goes through OpsDecode both for the table and for
 * UnmarshalJSON, so the two accept the same input.
 */
#include "ostapi/models/v1_time.h"

#include <cstdlib>
#include <optional>

#include "platform/json/json.h"
#include "platform/openapi/formats.h"
#include "platform/openapi/model.h"

namespace nerith::models {

namespace {

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixToInternal = 62135596800;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306; that
  // makes day 719468, and subtracting the constant gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Five months from March on always span 153 days, so this yields the days before the month
  // without a table. For May the shifted month is 2 and (306 + 2) / 5 is 61, the length of March
  // plus April.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil; the two must keep the same March-based year and the same 719468 shift.
void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take the leap days out before dividing by 365. On the last day of an era,
  // 146096, they give 145999 / 365 = 399, where a plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

// Built-in division rounds toward zero, which would put times before the epoch on the wrong day.
// Here -1 over 86400 gives -1, leaving 86399 seconds, so one second before the epoch is 23:59:59
// of the previous day. The divisor must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The month must already be known to be 1 to 12, since it indexes the table. February has 29 days
// in 2000 but 28 in 1900.
int DaysIn(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// --- reading ----------------------------------------------------------------

enum class Frac { kExact6, kExact3, kAny, kNone };
enum class Zone { kColon, kNoColon, kLiteralZ, kNone };
// With kNone the fraction and zone of a form are not looked at either, as TryForm reads them only
// after a clock.
enum class Clock { kSeconds, kMinutes, kNone };

struct Form {
  const char* layout;  // for messages
  char sep;            // between date and time
  Clock clock;
  Frac frac;
  Zone zone;
};

// The order decides which form wins and, through the last entry, which reason Parse reports. A
// zone without a colon is accepted only together with exactly three or six fraction digits.
constexpr Form kForms[] = {
    {"2006-01-02T15:04:05.000000Z07:00", 'T', Clock::kSeconds, Frac::kExact6, Zone::kColon},
    {"2006-01-02T15:04:05.000000Z0700", 'T', Clock::kSeconds, Frac::kExact6, Zone::kNoColon},
    {"2006-01-02T15:04:05.000Z07:00", 'T', Clock::kSeconds, Frac::kExact3, Zone::kColon},
    {"2006-01-02T15:04:05.000Z0700", 'T', Clock::kSeconds, Frac::kExact3, Zone::kNoColon},
    {"2006-01-02T15:04:05Z07:00", 'T', Clock::kSeconds, Frac::kAny, Zone::kColon},
    {"2006-01-02T15:04:05.999999999Z07:00", 'T', Clock::kSeconds, Frac::kAny, Zone::kColon},
    {"2006-01-02T15:04:05", 'T', Clock::kSeconds, Frac::kAny, Zone::kNone},
    {"2006-01-02T15:04Z", 'T', Clock::kMinutes, Frac::kNone, Zone::kLiteralZ},
    {"2006-01-02T15:04", 'T', Clock::kMinutes, Frac::kNone, Zone::kNone},
    {"2006-01-02 15:04:05", ' ', Clock::kSeconds, Frac::kAny, Zone::kNone},
    {"2006-01-02", 0, Clock::kNone, Frac::kNone, Zone::kNone},
};

// A reading position over text it does not own, so the text must outlive it. Copying one is cheap
// and serves as a way to look ahead.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool Done() const { return i_ >= s_.size(); }
  std::string_view Rest() const { return s_.substr(i_); }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  // Exactly n digits.
  bool Fixed(int n, int& out) {
    // On failure neither the position nor the output changes, so a caller may try something else
    // from the same place.
    if (i_ + n > s_.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  // One or two digits.
  bool Hour(int& out) {
    if (!Fixed(1, out)) return false;
    int second;
    std::size_t save = i_;
    if (Fixed(1, second)) {
      out = out * 10 + second;
    } else {
      i_ = save;
    }
    return true;
  }
  // Digits after a fraction mark: nanoseconds (the first nine digits count).
  bool Fraction(int min_digits, int max_digits, std::int32_t& nanos) {
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && static_cast<int>(i_ - start) < max_digits) ++i_;
    int n = static_cast<int>(i_ - start);
    if (n < min_digits) return false;
    std::int64_t v = 0;
    // Short fractions are padded with zeros and digits past the ninth are dropped: "5" gives
    // 500000000.
    for (int k = 0; k < 9; ++k) v = v * 10 + (k < n ? s_[start + k] - '0' : 0);
    nanos = static_cast<std::int32_t>(v);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The defaults fill in what a form does not mention: a date alone stays at midnight with offset 0.
struct Parsed {
  std::int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
};

// Reads `text` in one form; the reason on failure.
std::string TryForm(const Form& f, std::string_view text, Parsed& p) {
  // An empty reason means success. After a failure the fields read so far remain in the output, so
  // each attempt needs its own Parsed.
  Cursor c(text);
  int y, mo, d;
  if (!c.Fixed(4, y) || !c.Eat('-') || !c.Fixed(2, mo) || !c.Eat('-') || !c.Fixed(2, d)) {
    return fmt::format("cannot parse \"{}\" as \"2006-01-02\"", text);
  }
  p.year = y;
  p.month = mo;
  p.day = d;
  if (f.clock != Clock::kNone) {
    if (!c.Eat(f.sep)) return fmt::format("cannot parse \"{}\" as \"{}\"", c.Rest(), f.sep == 'T' ? "T" : " ");
    if (!c.Hour(p.hour) || !c.Eat(':') || !c.Fixed(2, p.minute)) {
      return fmt::format("cannot parse \"{}\" as \"15:04\"", c.Rest());
    }
    if (f.clock == Clock::kSeconds) {
      if (!c.Eat(':') || !c.Fixed(2, p.second)) return fmt::format("cannot parse \"{}\" as \":05\"", c.Rest());
      char mark = c.Peek();
      switch (f.frac) {
        case Frac::kExact6:
        case Frac::kExact3: {
          int n = f.frac == Frac::kExact6 ? 6 : 3;
          // At most n digits are consumed, so a seventh digit after six is left over and the zone
          // check below rejects it. Such text is picked up by a later form that takes a fraction
          // of any length.
          if ((mark != '.' && mark != ',') || !(c.Eat(mark), c.Fraction(n, n, p.nanos))) {
            return fmt::format("cannot parse \"{}\" as \".{}\"", c.Rest(), std::string(n, '0'));
          }
          break;
        }
        case Frac::kAny:
          if ((mark == '.' || mark == ',') && text.size() > 0) {
            // The mark is consumed on a copy and kept only if a digit follows. Otherwise the mark
            // stays unread and fails the zone or end check.
            Cursor probe = c;
            probe.Eat(mark);
            std::int32_t nanos;
            if (probe.Fraction(1, 1 << 20, nanos)) {
              c = probe;
              p.nanos = nanos;
            }
          }
          break;
        case Frac::kNone: break;
      }
    }
    if (p.hour > 23) return "hour out of range";
    if (p.minute > 59) return "minute out of range";
    if (p.second > 59) return "second out of range";
    switch (f.zone) {
      case Zone::kLiteralZ:
        if (!c.Eat('Z')) return fmt::format("cannot parse \"{}\" as \"Z\"", c.Rest());
        break;
      case Zone::kColon:
      case Zone::kNoColon: {
        // Z leaves the offset at its default of 0.
        if (c.Eat('Z')) break;
        char sign = c.Peek();
        int hh, mm;
        if ((sign != '+' && sign != '-') || !(c.Eat(sign), c.Fixed(2, hh)) ||
            (f.zone == Zone::kColon && !c.Eat(':')) || !c.Fixed(2, mm)) {
          return fmt::format("cannot parse \"{}\" as \"{}\"", c.Rest(), f.zone == Zone::kColon ? "Z07:00" : "Z0700");
        }
        if (hh > 24 || mm > 59) return "time zone offset out of range";
        // East is positive: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
        p.offset = (sign == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
        break;
      }
      case Zone::kNone: break;
    }
  }
  if (!c.Done()) return fmt::format("extra text: \"{}\"", c.Rest());
  // The month is checked first because DaysIn indexes its table with it.
  if (p.month < 1 || p.month > 12) return "month out of range";
  if (p.day < 1 || p.day > DaysIn(p.year, p.month)) return "day out of range";
  return {};
}

openapi::Failure OpsValidate(const void* slot, const openapi::Formats& formats) {
  return static_cast<const V1Time*>(slot)->Validate(&formats);
}

// A null or a failed parse leaves the slot untouched. The "json-type" code matters: UnmarshalJSON
// looks for it to swap in its own type error.
Error OpsDecode(const json::Value& v, void* slot) {
  auto* t = static_cast<V1Time*>(slot);
  if (v.IsNull()) return {};
  if (!v.IsString()) return Error::New("json: a date-time must be a string", "json-type");
  if (v.Text().empty()) {
    *t = V1Time::FromUnix(0);
    return {};
  }
  auto r = V1Time::Parse(v.Text());
  if (!r) return r.error();
  *t = *r;
  return {};
}

void OpsEncode(const void* slot, json::Writer& w) { w.String(static_cast<const V1Time*>(slot)->String()); }
// The offset does not count here, although equality does compare it.
bool OpsIsZero(const void* slot) { return static_cast<const V1Time*>(slot)->IsZero(); }
std::string OpsText(const void* slot) { return static_cast<const V1Time*>(slot)->String(); }

// What equality compares: the instant to the nanosecond and the offset. (The
// text form holds milliseconds only: times apart by less would share a hash.)
std::uint64_t OpsHash(const void* slot) {
  const auto* t = static_cast<const V1Time*>(slot);
  // Unsigned arithmetic makes times before 1970 wrap around in a defined way instead of
  // overflowing.
  const std::uint64_t nanos =
      static_cast<std::uint64_t>(t->UnixSeconds()) * 1000000000u + static_cast<std::uint64_t>(t->Nanos());
  return nanos ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t->OffsetSeconds())) * 0x9e3779b97f4a7c15ULL);
}

// A nullable date-time is a std::optional<V1Time>.
const void* OptValue(const void* slot) {
  const auto& o = *static_cast<const std::optional<V1Time>*>(slot);
  return o ? &*o : nullptr;
}
// A value already present is kept rather than reset, so decoding a null into it afterwards changes
// nothing.
void* OptEmplace(void* slot) {
  auto& o = *static_cast<std::optional<V1Time>*>(slot);
  if (!o) o.emplace();
  return &*o;
}
void OptReset(void* slot) { static_cast<std::optional<V1Time>*>(slot)->reset(); }

}  // namespace

// The initializers are positional and must follow the member order of CustomOps. The last three
// functions expect a slot holding an optional, the others one holding a plain V1Time; the casts
// check neither.
const openapi::CustomOps kV1TimeOps{"V1Time",  &OpsDecode, &OpsEncode,  &OpsIsZero, &OpsValidate,
                                    &OpsText,  &OpsHash,   &OptValue,   &OptEmplace, &OptReset};

V1Time V1Time::FromUnix(std::int64_t unix_seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  V1Time t;
  // Whole seconds move out of the nanoseconds so that the stored part stays within 0 to 999999999.
  // With -1 the seconds drop by one and 999999999 remains. The seconds must be adjusted first,
  // while nanos still has its original value.
  unix_seconds += FloorDiv(nanos, 1000000000);
  nanos = static_cast<std::int32_t>(nanos - FloorDiv(nanos, 1000000000) * 1000000000);
  t.sec_ = unix_seconds + kUnixToInternal;
  t.nsec_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

V1Time V1Time::FromCivil(std::int64_t year, int month, int day, int hour, int minute, int second, std::int32_t nanos,
                         std::int32_t offset_seconds) {
  // The fields are not range-checked here; TryForm does that for parsed text. At offset 7200,
  // 1970-01-01 02:00 gives 7200 local seconds and so Unix time 0.
  std::int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return FromUnix(local - offset_seconds, nanos, offset_seconds);
}

Result<V1Time> V1Time::Parse(std::string_view text) {
  std::string reason;
  for (const Form& f : kForms) {
    Parsed p;
    reason = TryForm(f, text, p);
    if (reason.empty()) {
      return FromCivil(p.year, p.month, p.day, p.hour, p.minute, p.second, p.nanos, p.offset);
    }
  }
  // The failure of the last form tried.
  return Fail(Error::Format("parsing time \"{}\" as \"2006-01-02\": {}", text, reason));
}

std::int64_t V1Time::UnixSeconds() const { return sec_ - kUnixToInternal; }

std::string V1Time::String() const {
  std::int64_t local = UnixSeconds() + offset_;
  std::int64_t days = FloorDiv(local, 86400);
  std::int64_t secs = local - days * 86400;
  std::int64_t y;
  int m, d;
  CivilFromDays(days, y, m, d);
  std::string out;
  if (y < 0) {
    out = fmt::format("-{:04}", -y);
  } else {
    out = fmt::format("{:04}", y);
  }
  // Milliseconds are cut, not rounded, so a time with finer precision does not compare equal after
  // a round trip through text.
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", m, d, secs / 3600, (secs / 60) % 60, secs % 60,
                     nsec_ / 1000000);
  if (offset_ == 0) {
    out += 'Z';
  } else {
    int a = std::abs(offset_);
    // The sign is written separately because the parts come from the absolute value. Seconds of an
    // offset are dropped: 5430 prints as "+01:30".
    out += fmt::format("{}{:02}:{:02}", offset_ < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  }
  return out;
}

Result<std::string> V1Time::MarshalJSON() const {
  std::string out;
  json::AppendQuoted(out, String());
  return out;
}

Error V1Time::UnmarshalJSON(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return v.error();
  // Starting from a copy lets null keep the current value, and an error leaves the object as it
  // was.
  V1Time tmp = *this;
  Error e = OpsDecode(*v, &tmp);
  if (e && e.Is("json-type")) return json::TypeError(*v, "value", "V1Time");
  if (e) return e;
  *this = tmp;
  return {};
}

// What gets checked is the text String produces, not the spelling the value was read from.
openapi::Failure V1Time::Validate(const openapi::Formats* formats) const {
  return openapi::FormatOf("", "body", "date-time", String(), formats);
}

Error V1Time::UnmarshalBinary(std::string_view data) {
  while (!data.empty() && data.front() == '\0') data.remove_prefix(1);
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  // Decoding into a new value rather than a copy is what makes null give the zero time here,
  // unlike in UnmarshalJSON.
  V1Time fresh;
  if (Error e = fresh.UnmarshalJSON(data)) return e;
  *this = fresh;
  return {};
}

}  // namespace nerith::models
