// Kubernetes object metadata and its time stamp, with their JSON forms.
//
// Keys and rules are the standard ones of the Kubernetes API: every key but
// the owner references' four identity keys is left out when empty, except
// `creationTimestamp`, which is always written (as null when unset).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"

namespace nerith::k8s {

// A point in time with nanoseconds. The default value is the zero time
// (0001-01-01T00:00:00Z). JSON: null for the zero time, else a text in
// RFC 3339 form, in UTC, to the second.
class Time {
 public:
  Time() = default;
  static Time FromUnix(std::int64_t seconds, std::int32_t nanos = 0);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);
  static Time Now() { return FromTimePoint(std::chrono::system_clock::now()); }

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  std::int64_t UnixSeconds() const;
  std::int32_t Nanos() const { return nanos_; }

  // "2006-01-02T15:04:05Z" (UTC, seconds; fractions dropped).
  std::string RFC3339() const;
  // RFC 3339 with optional fraction and a "Z" or "+hh:mm" offset.
  static Result<Time> ParseRFC3339(std::string_view text);

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);

  friend bool operator==(const Time&, const Time&) = default;

 private:
  // Seconds since 0001-01-01T00:00:00Z.
  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;
};

struct OwnerReference {
  std::string apiVersion;
  std::string kind;
  std::string name;
  std::string uid;
  std::optional<bool> controller;
  std::optional<bool> blockOwnerDeletion;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const OwnerReference&, const OwnerReference&) = default;
};

struct ManagedFieldsEntry {
  std::string manager;
  std::string operation;
  std::string apiVersion;
  std::optional<Time> time;
  std::string fieldsType;
  // The field set, kept as the JSON it was read as.
  std::optional<json::Value> fieldsV1;
  std::string subresource;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ManagedFieldsEntry&, const ManagedFieldsEntry&) = default;
};

struct ObjectMeta {
  std::string name;
  std::string generateName;
  std::string namespace_;  // key "namespace"
  std::string selfLink;
  std::string uid;
  std::string resourceVersion;
  std::int64_t generation = 0;
  Time creationTimestamp;
  std::optional<Time> deletionTimestamp;
  std::optional<std::int64_t> deletionGracePeriodSeconds;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<OwnerReference> ownerReferences;
  std::vector<std::string> finalizers;
  std::vector<ManagedFieldsEntry> managedFields;

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

}  // namespace nerith::k8s
