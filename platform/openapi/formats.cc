/*
 * Keeps a locked table from format names to checker functions and implements the date and
 * date-time checkers. Names pass through Normalize both when added and when looked up, so the two
 * sides agree whatever dashes they use. IsDateTime cuts the text apart and leaves the calendar
 * part to IsDate.
 */
#include "platform/openapi/formats.h"

#include <string>

namespace nerith::openapi {

namespace {

std::string Normalize(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '-') out += c;
  }
  return out;
}

// Accepts ASCII digits only and refuses an empty text.
bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// Expects text that passed Digits; the callers give at most four characters, so the int cannot
// overflow.
int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Accepts every text: the name has to be known to Lookup, or validation would report an invalid
// type name.
bool IsPassword(std::string_view) { return true; }

}  // namespace

Formats::Formats() {
  Add("date-time", &IsDateTime);
  Add("password", &IsPassword);
}

void Formats::Add(std::string_view name, Checker checker) {
  std::lock_guard<std::mutex> lock(mu_);
  // Adding a name again replaces its checker, and "date-time" and "datetime" are the same entry.
  checkers_[Normalize(name)] = checker;
}

// Returns a plain function pointer, so the checker runs after the lock is released.
Formats::Checker Formats::Lookup(std::string_view name) const {
  std::string key = Normalize(name);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = checkers_.find(key);
  return it == checkers_.end() ? nullptr : it->second;
}

Formats& DefaultFormats() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static Formats* f = new Formats();
  return *f;
}

bool IsDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!Digits(s.substr(0, 4)) || !Digits(s.substr(5, 2)) || !Digits(s.substr(8, 2))) return false;
  int y = Num(s.substr(0, 4)), m = Num(s.substr(5, 2)), d = Num(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[m - 1];
  // Leap years: 2024 and 2000 give February 29 days, 1900 does not.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

// The text, with capital letters made small, is cut at every "t": the first
// piece must be a date, the second hh:mm:ss, an optional fraction (any one
// character and digits) and "z" or a signed hh:mm offset.
bool IsDateTime(std::string_view str) {
  if (str.size() < 4) return false;
  std::string low(str);
  // Lowering the letters by hand covers ASCII only and lets "T" and "Z" match like "t" and "z".
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::size_t t1 = low.find('t');
  if (t1 == std::string::npos) return false;
  std::string_view date = std::string_view(low).substr(0, t1);
  std::string_view rest = std::string_view(low).substr(t1 + 1);
  std::size_t t2 = rest.find('t');
  std::string_view time = rest.substr(0, t2);
  if (!IsDate(date)) return false;
  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return false;
  std::string_view hh = time.substr(0, 2), mm = time.substr(3, 2), ss = time.substr(6, 2);
  if (!Digits(hh) || !Digits(mm) || !Digits(ss)) return false;
  auto zone_ok = [](std::string_view zone) {
    if (zone == "z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && Digits(zone.substr(1, 2)) &&
           Digits(zone.substr(4, 2));
  };
  // Tries the zone right after the seconds. In "12:30:45.5z" that fails on ".5z", so the loop
  // below skips the "." and the digit 5, stops at 10 and finds "z". A time without a zone is
  // refused.
  bool ok = zone_ok(time.substr(8));
  if (!ok && time.size() > 9) {
    // Any one character followed by one or more digits, then the zone.
    std::size_t j = 9;
    while (j < time.size() && time[j] >= '0' && time[j] <= '9') ++j;
    ok = j > 9 && zone_ok(time.substr(j));
  }
  if (!ok) return false;
  // All three are two digits long, so comparing them as text gives their numeric order. A leap
  // second, 60, is refused.
  return hh <= "23" && mm <= "59" && ss <= "59";
}

}  // namespace nerith::openapi
