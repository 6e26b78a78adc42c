/*
 * Provides the shared runtime of API objects: type identity, common records, duration text, a
 * registry that creates objects by group, version and kind, named logging, and path access into
 * JSON documents. Scheme builders run their registration functions against a scheme, which then
 * maps each kind to a factory. Loggers share one process-wide sink and one list of names, both
 * guarded by a single mutex. The record readers here stop at the first failing key and keep what
 * was read before it.
 */
#include "platform/k8s/runtime.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

namespace nerith::k8s {

std::string GroupVersion::String() const { return Group.empty() ? Version : Group + "/" + Version; }

// Splits at the first slash and never fails: "apps/v1" gives group "apps" and version "v1", while
// "v1" gives an empty group. Anything after a second slash stays in the version.
GroupVersionKind TypeMeta::GroupVersionKindOf() const {
  GroupVersionKind g;
  g.Kind = Kind;
  auto slash = APIVersion.find('/');
  if (slash == std::string::npos) {
    g.Version = APIVersion;
  } else {
    g.Group = APIVersion.substr(0, slash);
    g.Version = APIVersion.substr(slash + 1);
  }
  return g;
}

void TypeMeta::WriteFields(json::ObjectWriter& o) const {
  o.FieldOmitEmpty("kind", Kind).FieldOmitEmpty("apiVersion", APIVersion);
}

Error TypeMeta::ReadFields(const json::ObjectReader& r, bool* found) {
  // The flag is only ever raised, never cleared, so several inline parts can share it. It is
  // raised before the reads and so stays set even if one fails.
  if (found && (r.Get("kind") || r.Get("apiVersion"))) *found = true;
  if (auto e = r.Read("kind", Kind)) return e;
  return r.Read("apiVersion", APIVersion);
}

void ListMeta::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("selfLink", selfLink)
      .FieldOmitEmpty("resourceVersion", resourceVersion)
      .FieldOmitEmpty("continue", continue_)
      .FieldOmitEmpty("remainingItemCount", remainingItemCount);
}

Error ListMeta::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ListMeta");
  if (!r) return r.error();
  if (auto e = r->Read("selfLink", selfLink)) return e;
  if (auto e = r->Read("resourceVersion", resourceVersion)) return e;
  if (auto e = r->Read("continue", continue_)) return e;
  return r->Read("remainingItemCount", remainingItemCount);
}

void ObjectReference::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("kind", kind)
      .FieldOmitEmpty("namespace", namespace_)
      .FieldOmitEmpty("name", name)
      .FieldOmitEmpty("uid", uid)
      .FieldOmitEmpty("apiVersion", apiVersion)
      .FieldOmitEmpty("resourceVersion", resourceVersion)
      .FieldOmitEmpty("fieldPath", fieldPath);
}

Error ObjectReference::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "ObjectReference");
  if (!r) return r.error();
  // Each read happens inside the loop, so keys after a failing one are not touched.
  for (auto [k, p] : {std::pair<const char*, std::string*>{"kind", &kind},
                      {"namespace", &namespace_},
                      {"name", &name},
                      {"uid", &uid},
                      {"apiVersion", &apiVersion},
                      {"resourceVersion", &resourceVersion},
                      {"fieldPath", &fieldPath}})
    if (auto e = r->Read(k, *p)) return e;
  return {};
}

namespace {

constexpr std::int64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli, kMinute = 60 * kSecond,
                       kHour = 60 * kMinute;

// The fraction of v/unit without trailing zeros, "" when none.
std::string fraction(std::uint64_t v, std::uint64_t unit) {
  // `unit` must be a power of ten. Digits are taken from the highest place down, which keeps
  // leading zeros: v = 1050 with unit 1000 leaves 50, collects "050" and returns ".05".
  std::uint64_t f = v % unit;
  if (f == 0) return "";
  std::string digits;
  for (std::uint64_t d = unit / 10; d > 0; d /= 10) {
    digits.push_back(char('0' + (f / d) % 10));
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

}  // namespace

// Below one second a single unit is used, so 1500000 ns prints "1.5ms". From one second up, hours
// are not folded into days and lower units are shown even when zero: 5400000000000 ns gives
// "1h30m0s".
std::string Duration::String() const {
  if (Nanos == 0) return "0s";
  bool neg = Nanos < 0;
  // Negating the smallest 64-bit value directly would overflow. Adding 1 first and restoring it
  // after the unsigned conversion covers that case; -5 goes to -4, 4 and then 5.
  std::uint64_t u = neg ? std::uint64_t(-(Nanos + 1)) + 1 : std::uint64_t(Nanos);
  std::string out;
  if (u < std::uint64_t(kSecond)) {
    if (u < std::uint64_t(kMicro)) {
      out = fmt::format("{}ns", u);
    } else if (u < std::uint64_t(kMilli)) {
      out = fmt::format("{}{}µs", u / kMicro, fraction(u, kMicro));
    } else {
      out = fmt::format("{}{}ms", u / kMilli, fraction(u, kMilli));
    }
  } else {
    std::uint64_t h = u / kHour, m = (u / kMinute) % 60;
    std::uint64_t secPart = u % kMinute;
    std::string s = fmt::format("{}{}s", secPart / kSecond, fraction(secPart, kSecond));
    if (h > 0) {
      out = fmt::format("{}h{}m{}", h, m, s);
    } else if (m > 0) {
      out = fmt::format("{}m{}", m, s);
    } else {
      out = s;
    }
  }
  return neg ? "-" + out : out;
}

// Sums number and unit pairs as a magnitude and applies the sign at the end, so "-1h30m" is minus
// 90 minutes. Units may repeat and come in any order. A sign is accepted only at the front.
Result<Duration> Duration::Parse(std::string_view text) {
  std::string_view s = text;
  auto bad = [&] { return Fail(Error::Format("time: invalid duration \"{}\"", text)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, also when signed. A lone sign leaves nothing
  // and is refused by the next check.
  if (s == "0") return Duration{};
  if (s.empty()) return bad();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (i == 0 || s.substr(0, i) == ".") return bad();
    long double num = std::stold(std::string(s.substr(0, i)));
    s.remove_prefix(i);
    size_t j = 0;
    while (j < s.size() && !std::isdigit(static_cast<unsigned char>(s[j])) && s[j] != '.') ++j;
    // The unit is everything up to the next digit or dot, which takes the multi-byte micro signs
    // whole. It also means "1h 30m" fails, as its first unit is read as "h" plus a space.
    std::string_view unit = s.substr(0, j);
    s.remove_prefix(j);
    long double mul;
    if (unit == "ns") mul = 1;
    else if (unit == "us" || unit == "µs" || unit == "μs") mul = kMicro;
    else if (unit == "ms") mul = kMilli;
    else if (unit == "s") mul = kSecond;
    else if (unit == "m") mul = kMinute;
    else if (unit == "h") mul = kHour;
    else return bad();
    total += num * mul;
  }
  // The range check must precede llround, whose result is unspecified for values that do not fit.
  // Rounding is to the nearest nanosecond, with halves away from zero: "1.4ns" gives 1 and "0.5ns"
  // gives 1.
  if (total > 9.2233720368547758e18L) return bad();
  auto n = static_cast<std::int64_t>(std::llround(total));
  return Duration{neg ? -n : n};
}

void Duration::WriteJson(json::Writer& w) const { w.String(String()); }

Error Duration::ReadJson(const json::Value& v) {
  // Null is refused here as a non-string, unlike in Time::ReadJson. The current value changes only
  // after a successful parse.
  if (!v.IsString()) return json::TypeError(v, "Duration", "string");
  auto d = Parse(v.Text());
  if (!d) return d.error();
  *this = *d;
  return {};
}

void Taint::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .Field("key", key)
      .FieldOmitEmpty("value", value)
      .Field("effect", effect)
      .FieldOmitEmpty("timeAdded", timeAdded);
}

Error Taint::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Taint");
  if (!r) return r.error();
  if (auto e = r->Read("key", key)) return e;
  if (auto e = r->Read("value", value)) return e;
  if (auto e = r->Read("effect", effect)) return e;
  return r->Read("timeAdded", timeAdded);
}

const std::vector<std::string>& CommonMetaKinds() {
  static const std::vector<std::string> kinds = {"WatchEvent",    "GetOptions",   "ListOptions", "CreateOptions",
                                                 "UpdateOptions", "PatchOptions", "DeleteOptions"};
  return kinds;
}

void Scheme::AddKnownType(const GroupVersion& gv, const std::string& kind, Factory make) {
  GroupVersionKind gvk{gv.Group, gv.Version, kind};
  // Registering a kind again replaces its factory but adds no second entry to order_. The key is
  // copied into the map, so moving gvk afterwards is fine.
  auto [it, added] = kinds_.insert_or_assign(gvk, std::move(make));
  if (added) order_.push_back(std::move(gvk));
}

// Registers the kinds with an empty factory: Recognizes and KnownTypes report them, but New
// refuses them. Kinds already present keep their factory, and a later AddKnownType can still
// supply one.
void Scheme::AddCommonMetaKinds(const GroupVersion& gv) {
  for (const auto& k : CommonMetaKinds()) {
    GroupVersionKind gvk{gv.Group, gv.Version, k};
    if (kinds_.try_emplace(gvk, Factory()).second) order_.push_back(std::move(gvk));
  }
}

bool Scheme::Recognizes(const GroupVersionKind& gvk) const { return kinds_.contains(gvk); }

std::set<std::string> Scheme::KnownTypes(const GroupVersion& gv) const {
  std::set<std::string> out;
  for (const auto& [k, f] : kinds_)
    if (k.Group == gv.Group && k.Version == gv.Version) out.insert(k.Kind);
  return out;
}

std::set<GroupVersion> Scheme::GroupVersions() const {
  std::set<GroupVersion> out;
  for (const auto& [k, f] : kinds_) out.insert(k.GroupVersionOf());
  return out;
}

Result<std::unique_ptr<Object>> Scheme::New(const GroupVersionKind& gvk) const {
  auto it = kinds_.find(gvk);
  // A kind without a factory gives the same error as an unknown kind, so Recognizes returning true
  // does not guarantee that New succeeds.
  if (it == kinds_.end() || !it->second)
    return Fail(Error::Format("no kind \"{}\" is registered for version \"{}\"", gvk.Kind,
                              GroupVersion{gvk.Group, gvk.Version}.String()));
  return it->second();
}

void SchemeBuilder::RegisterTypes(std::vector<KnownType> types) {
  // The lambda owns its copies of the group version and the type list, so it does not depend on
  // the caller's data when it runs. It returns no error of its own.
  Register([gv = gv_, types = std::move(types)](Scheme& s) -> Error {
    for (const auto& t : types) s.AddKnownType(gv, t.kind, t.make);
    s.AddCommonMetaKinds(gv);
    return {};
  });
}

// Runs the functions in order and stops at the first error; whatever earlier ones added stays in
// the scheme.
Error SchemeBuilder::AddToScheme(Scheme& s) const {
  for (const auto& f : funcs_)
    if (auto e = f(s)) return e;
  return {};
}

namespace {
// These three are function-local statics, so a logger constructed during static initialization of
// another source file finds them ready. Hold this mutex while using sink() or createdLoggers().
std::mutex& sinkMu() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
std::vector<std::string>& createdLoggers() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

// Affects later entries only: an Emit that has already copied the previous sink may still call it
// after this returns. An empty sink makes Emit drop entries.
void SetControllerLogSink(LogSink s) {
  std::lock_guard lock(sinkMu());
  sink() = std::move(s);
}

NamedLogger::NamedLogger(std::string name) : name_(std::move(name)) {
  std::lock_guard lock(sinkMu());
  // Names are appended without a duplicate check, so two loggers of the same name appear twice in
  // CreatedLoggers.
  createdLoggers().push_back(name_);
}

std::vector<std::string> CreatedLoggers() {
  std::lock_guard lock(sinkMu());
  return createdLoggers();
}

void NamedLogger::Emit(std::string_view level, std::string_view message, std::string error,
                       std::vector<std::pair<std::string, std::string>> values) const {
  // Works on a copy, so replacing the sink meanwhile cannot destroy the one being called. Several
  // threads may be inside the sink at once, so it must do its own locking.
  LogSink out;
  {
    std::lock_guard lock(sinkMu());
    out = sink();
  }
  // The sink runs outside the lock, so it may log itself.
  if (out) out(LogEntry{name_, std::string(level), std::string(message), std::move(error), std::move(values)});
}

// Returns a copy of the value at the path, or a default-constructed value when a key is missing or
// a step meets a non-object. For {"a":{"b":1}}, the path {"a","b"} gives 1. An empty path returns
// the whole document.
json::Value FieldAt(const json::Value& doc, std::initializer_list<std::string_view> path) {
  const json::Value* v = &doc;
  for (std::string_view key : path) {
    if (!v->IsObject()) return {};
    const json::Value* next = nullptr;
    // The scan does not stop at a match, so the last of duplicate keys wins.
    for (const auto& m : v->Members())
      if (m.key == key) next = &m.value;
    if (!next) return {};
    v = next;
  }
  return *v;
}

// Walks to the parent of the last key and erases there, returning whether anything was removed. A
// parent left empty stays in the document, and an empty path removes nothing and returns false.
bool RemoveField(json::Value& doc, std::initializer_list<std::string_view> path) {
  json::Value* v = &doc;
  auto it = path.begin();
  for (; it != path.end(); ++it) {
    if (!v->IsObject()) return false;
    auto& ms = v->MutableMembers();
    if (std::next(it) == path.end()) {
      // Erases every member with this key, so no duplicate survives; on the way down, only the
      // last duplicate is followed.
      auto n = std::erase_if(ms, [&](const json::Member& m) { return m.key == *it; });
      return n > 0;
    }
    json::Value* next = nullptr;
    for (auto& m : ms)
      if (m.key == *it) next = &m.value;
    if (!next) return false;
    v = next;
  }
  return false;
}

}  // namespace nerith::k8s
