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
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"
#include "platform/k8s/errors.h"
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
  // Reads the two keys; sets *found when either is there.
  Error ReadFields(const json::ObjectReader& r, bool* found = nullptr);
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
  // The type's name as "%T" shows it: package and kind, "v1alpha1.Pack".
  virtual std::string_view TypeName() const = 0;
  // The object metadata of a kind; nullptr for a list.
  virtual const ObjectMeta* GetObjectMeta() const { return nullptr; }
  bool operator==(const Object&) const = default;
};

// Deep copy of an absent value: absent.
template <class T>
std::unique_ptr<T> DeepCopy(const T* p) {
  return p ? p->DeepCopy() : nullptr;
}

// The object as a generic document keyed by its JSON keys (what its JSON
// text reads back as), for checks that compare two objects as documents.
template <json::SelfWriting T>
Result<json::Value> ToDocument(const T& v) {
  auto text = json::Marshal(v);
  if (!text) return Fail(text.error());
  return json::Parse(*text);
}
// Removes the member at the path of keys (exact keys); false when absent.
bool RemoveField(json::Value& doc, std::initializer_list<std::string_view> path);
// The member at the path of keys (exact keys); null when absent.
json::Value FieldAt(const json::Value& doc, std::initializer_list<std::string_view> path);

// A value as a field error shows it where it is no text, number or flag: its
// compact JSON form (an absent optional as null).
template <class T>
Shown ShownJson(const T& v) {
  auto r = json::Marshal(v);
  return Shown::Raw(r ? *r : "null");
}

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
  // Every kind in the order of its first registration.
  const std::vector<GroupVersionKind>& KindsInOrder() const { return order_; }
  // The kinds known under the group/version, by name.
  std::set<std::string> KnownTypes(const GroupVersion& gv) const;
  std::set<GroupVersion> GroupVersions() const;
  std::size_t Size() const { return kinds_.size(); }
  // A new empty object of the kind; an error when it is unknown or has no
  // record of its own (the meta kinds).
  Result<std::unique_ptr<Object>> New(const GroupVersionKind& gvk) const;

 private:
  std::map<GroupVersionKind, Factory> kinds_;
  std::vector<GroupVersionKind> order_;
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
  // A kind or list under its name and the function that makes an empty one.
  struct KnownType {
    const char* kind;
    std::unique_ptr<Object> (*make)();
  };
  template <class T>
  static std::unique_ptr<Object> New() {
    return std::make_unique<T>();
  }
  // Appends one registration function that adds the types, in order, and
  // then the common meta kinds of the group/version; it returns no error.
  void RegisterTypes(std::vector<KnownType> types);
  std::size_t Size() const { return funcs_.size(); }
  // Runs every function in order; stops at and returns the first error.
  Error AddToScheme(Scheme& s) const;

 private:
  GroupVersion gv_;
  std::vector<Func> funcs_;
};

// A named logger of the controller framework: entries carry a level, a
// message, the error of an error entry, and key/value pairs; they go to the
// process-wide sink, which is empty (entries are dropped) unless one is set.
// Values are written as texts: a text as it is, anything else as its compact
// JSON (numbers, booleans, records, lists; an absent optional as null).
struct LogEntry {
  std::string logger;
  std::string level;  // "info" or "error"
  std::string message;
  std::string error;
  std::vector<std::pair<std::string, std::string>> values;
};
using LogSink = std::function<void(const LogEntry&)>;
void SetControllerLogSink(LogSink sink);

namespace detail {
template <class T>
std::string LogText(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else {
    auto r = json::Marshal(v);
    return r ? *r : "<" + r.error().Message() + ">";
  }
}
template <class... KV>
std::vector<std::pair<std::string, std::string>> LogPairs(const KV&... kv) {
  static_assert(sizeof...(KV) % 2 == 0, "log values come in key/value pairs");
  std::vector<std::string> flat{LogText(kv)...};
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) out.emplace_back(std::move(flat[i]), std::move(flat[i + 1]));
  return out;
}
}  // namespace detail

class NamedLogger {
 public:
  // Records the name in the order of creation (see CreatedLoggers).
  explicit NamedLogger(std::string name);
  const std::string& Name() const { return name_; }
  template <class... KV>
  void Info(std::string_view message, const KV&... kv) const {
    Emit("info", message, {}, detail::LogPairs(kv...));
  }
  template <class... KV>
  void Error(const ::nerith::Error& err, std::string_view message, const KV&... kv) const {
    Emit("error", message, err ? err.Message() : "<nil>", detail::LogPairs(kv...));
  }

 private:
  void Emit(std::string_view level, std::string_view message, std::string error,
            std::vector<std::pair<std::string, std::string>> values) const;
  std::string name_;
};

// The names of the named loggers made so far, in the order they were made.
std::vector<std::string> CreatedLoggers();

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
