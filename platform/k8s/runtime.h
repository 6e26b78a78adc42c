// The Kubernetes object machinery beyond object metadata: type and list
// metadata, object references, durations and taints with their JSON forms,
// runtime objects, resource schemes keyed by group, version and kind, the
// scheme builder and named loggers of admission hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"
#include "platform/k8s/object_meta.h"

namespace nerith::k8s {

struct GroupVersion {
  std::string Group;
  std::string Version;
  // "group/version", or the version alone for the core group.
  std::string String() const;
  friend auto operator<=>(const GroupVersion&, const GroupVersion&) = default;
};

struct GroupVersionKind {
  std::string Group;
  std::string Version;
  std::string Kind;
  GroupVersion GroupVersionOf() const { return {Group, Version}; }
  friend auto operator<=>(const GroupVersionKind&, const GroupVersionKind&) = default;
};

// The inline `kind` and `apiVersion` of a document; both left out when empty.
struct TypeMeta {
  std::string Kind;
  std::string APIVersion;
  // Group, version and kind read from `apiVersion` and `kind`.
  GroupVersionKind GroupVersionKindOf() const;
  // Writes the two keys into an object being written.
  void WriteFields(json::ObjectWriter& o) const;
  Error ReadFields(const json::ObjectReader& r);
  friend bool operator==(const TypeMeta&, const TypeMeta&) = default;
};

struct ListMeta {
  std::string selfLink;
  std::string resourceVersion;
  std::string continue_;  // key "continue"
  std::optional<std::int64_t> remainingItemCount;
  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ListMeta&, const ListMeta&) = default;
};

struct ObjectReference {
  std::string kind;
  std::string namespace_;  // key "namespace"
  std::string name;
  std::string uid;
  std::string apiVersion;
  std::string resourceVersion;
  std::string fieldPath;
  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const ObjectReference&, const ObjectReference&) = default;
};

// A span of time in nanoseconds; JSON: a text such as "1h2m3.5s".
struct Duration {
  std::int64_t Nanos = 0;
  std::string String() const;
  static Result<Duration> Parse(std::string_view text);
  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Duration&, const Duration&) = default;
};

struct Taint {
  std::string key;
  std::string value;
  std::string effect;
  std::optional<Time> timeAdded;
  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const Taint&, const Taint&) = default;
};

// A document of a registered kind.
class Object {
 public:
  virtual ~Object() = default;
  virtual GroupVersionKind GetObjectKind() const = 0;
  virtual std::unique_ptr<Object> DeepCopyObject() const = 0;
  virtual void WriteJson(json::Writer& w) const = 0;
  virtual Error ReadJson(const json::Value& v) = 0;
  bool operator==(const Object&) const = default;
};

// A registry of the kinds that can be made, encoded and decoded.
class Scheme {
 public:
  using Factory = std::function<std::unique_ptr<Object>()>;
  // Adds a kind under the group/version; a second kind of the same name
  // replaces the first.
  void AddKnownType(const GroupVersion& gv, const std::string& kind, Factory make);
  // The watch event and the get, list, create, update, patch and delete
  // options under the group/version.
  void AddCommonMetaKinds(const GroupVersion& gv);
  bool Recognizes(const GroupVersionKind& gvk) const;
  // The kinds known under the group/version, by name.
  std::set<std::string> KnownTypes(const GroupVersion& gv) const;
  std::set<GroupVersion> GroupVersions() const;
  std::size_t Size() const { return kinds_.size(); }
  // A new empty object of the kind; an error when it is unknown or has no
  // record of its own (the meta kinds).
  Result<std::unique_ptr<Object>> New(const GroupVersionKind& gvk) const;

 private:
  std::map<GroupVersionKind, Factory> kinds_;
};

// The common meta kinds that AddCommonMetaKinds registers.
const std::vector<std::string>& CommonMetaKinds();

// The registration functions of one group/version, in the order appended.
class SchemeBuilder {
 public:
  using Func = std::function<Error(Scheme&)>;
  explicit SchemeBuilder(GroupVersion gv) : gv_(std::move(gv)) {}
  const GroupVersion& Group() const { return gv_; }
  void Register(Func f) { funcs_.push_back(std::move(f)); }
  std::size_t Size() const { return funcs_.size(); }
  // Runs every function in order; stops at and returns the first error.
  Error AddToScheme(Scheme& s) const;

 private:
  GroupVersion gv_;
  std::vector<Func> funcs_;
};

// A named logger of the controller framework: entries carry a message and
// key/value pairs and go to the process-wide sink, which is empty (entries
// are dropped) unless one is set.
struct LogEntry {
  std::string logger;
  std::string message;
  std::vector<std::pair<std::string, std::string>> values;
};
using LogSink = std::function<void(const LogEntry&)>;
void SetControllerLogSink(LogSink sink);

class NamedLogger {
 public:
  explicit NamedLogger(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void Info(std::string_view message, std::string_view key, std::string_view value) const;

 private:
  std::string name_;
};

}  // namespace nerith::k8s

namespace nerith::k8s {

// The admission webhooks that kinds set up with a manager. Nothing in this
// system serves them; the manager only records which kinds asked.
class Manager {
 public:
  Error AddWebhook(const GroupVersionKind& gvk) {
    webhooks_.push_back(gvk);
    return {};
  }
  const std::vector<GroupVersionKind>& Webhooks() const { return webhooks_; }

 private:
  std::vector<GroupVersionKind> webhooks_;
};

}  // namespace nerith::k8s

namespace nerith::k8s {

// The two object kinds that registry references read, and a client that
// reads one object by namespace and name.
struct Secret {
  ObjectMeta metadata;
  std::optional<std::map<std::string, std::string>> data;  // decoded bytes
};
struct ConfigMap {
  ObjectMeta metadata;
  std::optional<std::map<std::string, std::string>> data;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Secret> GetSecret(const std::string& ns, const std::string& name) = 0;
  virtual Result<ConfigMap> GetConfigMap(const std::string& ns, const std::string& name) = 0;
};

}  // namespace nerith::k8s
