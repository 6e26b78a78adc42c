/*
 * Converts time stamps between text, Unix seconds and an internal count from year 1, and maps
 * object metadata records to and from JSON. Times built from numbers, clock readings or text pass
 * through FromUnix, which fixes the split between seconds and nanoseconds. Text is checked field
 * by field before any arithmetic. The record readers delegate each key to the JSON object reader
 * and report the first error in list order, so a failed read can leave a record partly updated.
 */
#include "platform/k8s/object_meta.h"

#include <fmt/format.h>

namespace nerith::k8s {

namespace {

using namespace std::chrono;

// Only quoted in parse error messages; the parser below checks positions itself and never
// interprets this text.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixToInternal = 62135596800LL;

// Days relative to 1970-01-01, negative before it: 1970-01-02 gives 1 and 1969-12-31 gives -1. The
// caller must pass a date already known to exist.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  return sys_days(year_month_day(year(static_cast<int>(y)), month(m), day(d))).time_since_epoch().count();
}

Error ParseError(std::string_view text, std::string_view why) {
  return Error::Format("parsing time \"{}\" as \"{}\": {}", text, kLayout, why);
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // The length check comes first, so callers may probe past the end of the text. When false is
  // returned, `out` may hold nothing useful.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// Keeps nanos_ within 0 to 999999999, whatever the sign or size of the argument. The defaulted
// equality relies on this, since each instant then has one representation. FromUnix(5,
// -1500000000) first carries -1 to get 4 s and -500000000 ns, then borrows a second to end at 3 s
// and 500000000 ns.
Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos) {
  Time t;
  seconds += nanos / 1000000000;
  nanos %= 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  t.seconds_ = seconds + kUnixToInternal;
  t.nanos_ = nanos;
  return t;
}

// Division truncates toward zero, so a time before 1970 yields a negative remainder; FromUnix
// borrows the second. For -1.5 s, the pair (-1, -500000000) becomes (-2, 500000000).
Time Time::FromTimePoint(system_clock::time_point tp) {
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t s = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  return FromUnix(s, static_cast<std::int32_t>(rem));
}

std::int64_t Time::UnixSeconds() const { return seconds_ - kUnixToInternal; }

std::string Time::RFC3339() const {
  std::int64_t unix = UnixSeconds();
  std::int64_t dayCount = unix / 86400;
  std::int64_t secs = unix % 86400;
  // The day must be rounded down, not toward zero, or times before 1970 would get a negative clock
  // part. Unix second -1 starts as day 0, second -1 and becomes day -1, second 86399, which prints
  // as 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --dayCount;
  }
  year_month_day ymd{sys_days(days(dayCount))};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                     secs / 60 % 60, secs % 60);
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // Checks the fixed 19-character part "YYYY-MM-DDThh:mm:ss". The size test must stay ahead of the
  // first direct index, because only Digits checks its own bounds. A lowercase "t" or a space as
  // separator is refused.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
      s[16] != ':' || !Digits(s, 17, 2, se)) {
    return Fail(ParseError(s, "cannot parse"));
  }
  if (mo < 1 || mo > 12) return Fail(ParseError(s, "month out of range"));
  // Second 60 is refused too, so leap seconds do not parse.
  if (h > 23 || mi > 59 || se > 59) return Fail(ParseError(s, "value out of range"));
  // Takes month lengths and leap years into account: 2024-02-29 passes, 2023-02-29 fails.
  if (!year_month_day(year(y), month(mo), day(d)).ok() || d < 1) return Fail(ParseError(s, "day out of range"));

  size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    size_t start = ++pos;
    // The first fraction digit is worth 100000000 ns, so ".5" gives 500000000 and ".05" gives
    // 50000000. After nine digits the scale reaches 0, and further digits are consumed but dropped
    // without rounding.
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) nanos += static_cast<std::int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Fail(ParseError(s, "cannot parse fraction"));
  }
  std::int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The explicit bound on pos + 3 protects the direct look at the colon; the digit pairs are
    // bounded inside Digits.
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return Fail(ParseError(s, "cannot parse time zone"));
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    // Skips the sign, two hour digits, the colon and two minute digits.
    pos += 6;
  } else {
    return Fail(ParseError(s, "cannot parse time zone"));
  }
  if (pos != s.size()) return Fail(ParseError(s, fmt::format("extra text: \"{}\"", s.substr(pos))));

  // The offset is subtracted to reach UTC: 12:00:00+02:00 has offset 7200 and becomes 10:00:00Z.
  // The original offset is not kept.
  std::int64_t unix = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  return FromUnix(unix, nanos);
}

// Fractions are lost here, so a time with nonzero nanoseconds does not compare equal after being
// written and read back.
void Time::WriteJson(json::Writer& w) const {
  if (IsZero()) {
    w.Null();
  } else {
    w.String(RFC3339());
  }
}

// Null resets to the zero time, mirroring WriteJson. On a wrong type or bad text the current value
// stays unchanged.
Error Time::ReadJson(const json::Value& v) {
  if (v.IsNull()) {
    *this = Time();
    return {};
  }
  if (!v.IsString()) return json::TypeError(v, "Go value", "string");
  auto t = ParseRFC3339(v.Text());
  if (!t) return t.error();
  *this = *t;
  return {};
}

void OwnerReference::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .Field("apiVersion", apiVersion)
      .Field("kind", kind)
      .Field("name", name)
      .Field("uid", uid)
      .FieldOmitEmpty("controller", controller)
      .FieldOmitEmpty("blockOwnerDeletion", blockOwnerDeletion);
}

Error OwnerReference::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "OwnerReference");
  if (!r) return r.error();
  // The braced list performs every read before the loop looks at the first result. Members after a
  // failing key are therefore still read, and the earliest error in this order is returned.
  for (auto e : {r->Read("apiVersion", apiVersion), r->Read("kind", kind), r->Read("name", name),
                 r->Read("uid", uid), r->Read("controller", controller),
                 r->Read("blockOwnerDeletion", blockOwnerDeletion)}) {
    if (e) return e;
  }
  return {};
}

void ManagedFieldsEntry::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("manager", manager)
      .FieldOmitEmpty("operation", operation)
      .FieldOmitEmpty("apiVersion", apiVersion)
      .FieldOmitEmpty("time", time)
      .FieldOmitEmpty("fieldsType", fieldsType)
      .FieldOmitEmpty("fieldsV1", fieldsV1)
      .FieldOmitEmpty("subresource", subresource);
}

Error ManagedFieldsEntry::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ManagedFieldsEntry");
  if (!r) return r.error();
  for (auto e : {r->Read("manager", manager), r->Read("operation", operation), r->Read("apiVersion", apiVersion),
                 r->Read("time", time), r->Read("fieldsType", fieldsType), r->Read("fieldsV1", fieldsV1),
                 r->Read("subresource", subresource)}) {
    if (e) return e;
  }
  return {};
}

void ObjectMeta::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("name", name)
      .FieldOmitEmpty("generateName", generateName)
      .FieldOmitEmpty("namespace", namespace_)
      .FieldOmitEmpty("selfLink", selfLink)
      .FieldOmitEmpty("uid", uid)
      .FieldOmitEmpty("resourceVersion", resourceVersion)
      .FieldOmitEmpty("generation", generation)
      .Field("creationTimestamp", creationTimestamp)
      .FieldOmitEmpty("deletionTimestamp", deletionTimestamp)
      .FieldOmitEmpty("deletionGracePeriodSeconds", deletionGracePeriodSeconds)
      .FieldOmitEmpty("labels", labels)
      .FieldOmitEmpty("annotations", annotations)
      .FieldOmitEmpty("ownerReferences", ownerReferences)
      .FieldOmitEmpty("finalizers", finalizers)
      .FieldOmitEmpty("managedFields", managedFields);
}

// A bad creation time stamp returns before any other member is touched; an absent one keeps the
// current value. The remaining keys are all read before their errors are examined.
Error ObjectMeta::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ObjectMeta");
  if (!r) return r.error();
  // The time stamp decodes null itself (as the zero time).
  if (const json::Value* ts = r->Get("creationTimestamp")) {
    if (auto e = creationTimestamp.ReadJson(*ts)) return e;
  }
  for (auto e : {r->Read("name", name), r->Read("generateName", generateName), r->Read("namespace", namespace_),
                 r->Read("selfLink", selfLink), r->Read("uid", uid), r->Read("resourceVersion", resourceVersion),
                 r->Read("generation", generation), r->Read("deletionTimestamp", deletionTimestamp),
                 r->Read("deletionGracePeriodSeconds", deletionGracePeriodSeconds), r->Read("labels", labels),
                 r->Read("annotations", annotations), r->Read("ownerReferences", ownerReferences),
                 r->Read("finalizers", finalizers), r->Read("managedFields", managedFields)}) {
    if (e) return e;
  }
  return {};
}

}  // namespace nerith::k8s
