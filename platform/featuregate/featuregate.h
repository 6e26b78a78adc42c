// Named feature gates: a table of gates (default, locked to default,
// pre-release stage), settings that override the defaults, and the query
// whether a gate is on. One process-wide set is shared by the core cluster
// kinds and every provider that adds its own gates.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::featuregate {

struct FeatureSpec {
  bool defaultOn = false;
  bool lockToDefault = false;
  std::string preRelease;  // "ALPHA", "BETA", "" for a general one
  bool operator==(const FeatureSpec&) const = default;
};

class FeatureGate {
 public:
  // Adds the gates: an unknown name is added, a known one with an equal
  // specification is skipped; a known one with another specification, or a
  // set already bound to its flag, fails the whole call and adds nothing.
  Error Add(const std::map<std::string, FeatureSpec>& table);
  // Sets gates from "name=true,other=false"; unknown names, values other
  // than true and false, and changes to a locked gate are refused.
  Error Set(std::string_view settings);
  Error SetOne(std::string_view name, bool on);
  // The setting of the gate, else its default. A name never added is a
  // programming error: the process stops.
  bool Enabled(std::string_view name) const;
  bool Known(std::string_view name) const;
  std::size_t Size() const;
  std::map<std::string, FeatureSpec> Known() const;
  // From now on the table is fixed (the flag carrying the settings is bound).
  void Bind();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, FeatureSpec, std::less<>> known_;
  std::map<std::string, bool, std::less<>> set_;
  bool bound_ = false;
};

// The process-wide set; made with the core cluster gates already in it.
FeatureGate& SharedFeatureGates();

}  // namespace nerith::featuregate
