/*
 * Keeps a table of declared gates and a separate map of explicit settings behind one reader-writer
 * lock. Settings are checked against the table on their way in, so a gate has to be added before
 * it can be set, and a lookup prefers the setting to the declared default. Binding closes the
 * table to additions but leaves settings open to change.
 */
#include "platform/featuregate/featuregate.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace nerith::featuregate {

Error FeatureGate::Add(const std::map<std::string, FeatureSpec>& table) {
  std::unique_lock lock(mu_);
  if (bound_) return Error::Format("cannot add a feature gate after adding it to the flag set");
  // The whole table is checked before the first insert, so a conflict in the last entry leaves
  // known_ as it was.
  for (const auto& [name, spec] : table) {
    auto it = known_.find(name);
    if (it != known_.end() && !(it->second == spec)) {
      return Error::Format("feature gate {:?} with different spec already exists", name);
    }
  }
  for (const auto& [name, spec] : table) known_.emplace(name, spec);
  return {};
}

Error FeatureGate::SetOne(std::string_view name, bool on) {
  std::unique_lock lock(mu_);
  auto it = known_.find(name);
  if (it == known_.end()) return Error::Format("unrecognized feature gate: {}", name);
  // A gate locked with default false still accepts false and refuses only true.
  if (it->second.lockToDefault && it->second.defaultOn != on) {
    return Error::Format("cannot set feature gate {} to {}, feature is locked to {}", name, on, it->second.defaultOn);
  }
  set_[std::string(name)] = on;
  return {};
}

Error FeatureGate::Set(std::string_view settings) {
  // Items take effect one by one: in "a=true,,b=maybe" the empty item is skipped and a stays set
  // when b is refused.
  while (!settings.empty()) {
    std::size_t comma = settings.find(',');
    std::string_view item = settings.substr(0, comma);
    settings = comma == std::string_view::npos ? std::string_view() : settings.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return Error::Format("missing bool value for {}", item);
    std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
    if (value != "true" && value != "false") {
      return Error::Format("invalid value of {}={}, err: invalid syntax", name, value);
    }
    // SetOne takes mu_ itself and the mutex is not recursive, so this loop must run without
    // holding it.
    if (Error e = SetOne(name, value == "true")) return e;
  }
  return {};
}

bool FeatureGate::Enabled(std::string_view name) const {
  std::shared_lock lock(mu_);
  if (auto s = set_.find(name); s != set_.end()) return s->second;
  auto it = known_.find(name);
  if (it == known_.end()) {
    std::fprintf(stderr, "feature %.*s is not registered in FeatureGate\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return it->second.defaultOn;
}

bool FeatureGate::Known(std::string_view name) const {
  std::shared_lock lock(mu_);
  return known_.find(name) != known_.end();
}

std::size_t FeatureGate::Size() const {
  std::shared_lock lock(mu_);
  return known_.size();
}

std::map<std::string, FeatureSpec> FeatureGate::Known() const {
  std::shared_lock lock(mu_);
  return {known_.begin(), known_.end()};
}

void FeatureGate::Bind() {
  std::unique_lock lock(mu_);
  bound_ = true;
}

FeatureGate& SharedFeatureGates() {
  // Built once on first use and not deleted, so gates can still be queried while static objects
  // are being destroyed.
  static FeatureGate* g = [] {
    auto* set = new FeatureGate;
    // The core cluster kinds' own gate, shared with the providers.
    (void)set->Add({{"MachinePool", {false, false, "ALPHA"}}});
    return set;
  }();
  return *g;
}

}  // namespace nerith::featuregate
