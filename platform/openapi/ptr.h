// Value holders of the generated models.
//
//  - Ptr<T>: an owning, nullable, deep-copying reference to a record. It works
//    with an incomplete T: copying, destroying and comparing call PtrOps<T>,
//    which each generated translation unit instantiates for its own models, so
//    a model header needs only forward declarations of the records it holds.
//  - List<T>: a std::vector that also knows whether it is absent (JSON null or
//    left out) or present; a non-empty list is always present.
//  - Map<V>: a std::map with text keys (ascending byte order) and the same
//    absent/present distinction.
//  - Bytes: a byte string with the same distinction (JSON null vs "").
//
// Equality is deep: two Ptr compare their records; an absent list or map
// differs from a present empty one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nerith::openapi {

// The untyped part of a Ptr<T>, used by the model runtime.
struct PtrBase {
  void* raw = nullptr;
};

// Operations on a record type; declared here, defined in ptr_impl.h and
// instantiated once per model by the generated code.
template <typename T>
struct PtrOps {
  static T* New();
  static T* Clone(const T* p);
  static void Destroy(T* p);
  static bool Equal(const T& a, const T& b);
};

template <typename T>
class Ptr : public PtrBase {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(const Ptr& o) { raw = o.raw ? PtrOps<T>::Clone(o.get()) : nullptr; }
  Ptr(Ptr&& o) noexcept { raw = std::exchange(o.raw, nullptr); }
  ~Ptr() { reset(); }
  Ptr& operator=(const Ptr& o) {
    if (this != &o) {
      T* c = o.raw ? PtrOps<T>::Clone(o.get()) : nullptr;
      reset();
      raw = c;
    }
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    if (this != &o) {
      reset();
      raw = std::exchange(o.raw, nullptr);
    }
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // A present record holding `v`.
  static Ptr Of(T v) {
    Ptr p;
    p.emplace() = std::move(v);
    return p;
  }

  T* get() const { return static_cast<T*>(raw); }
  T& operator*() const { return *get(); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return raw != nullptr; }
  bool has_value() const { return raw != nullptr; }

  // Makes the record present (an empty one if it was absent) and returns it.
  T& emplace() {
    if (!raw) raw = PtrOps<T>::New();
    return *get();
  }
  void reset() {
    if (raw) PtrOps<T>::Destroy(get());
    raw = nullptr;
  }

  friend bool operator==(const Ptr& a, const Ptr& b) {
    if (!a.raw || !b.raw) return a.raw == b.raw;
    return PtrOps<T>::Equal(*a.get(), *b.get());
  }
};

// A container that tells absent (left out or null in JSON) from empty. A
// non-empty container is always present.
template <typename C>
class Presence : public C {
 public:
  using Base = C;
  Presence() = default;
  Presence(std::initializer_list<typename C::value_type> init) : C(init), present_(true) {}
  explicit Presence(C v) : C(std::move(v)), present_(true) {}

  bool IsNull() const { return !present_ && this->empty(); }
  bool IsPresent() const { return !IsNull(); }
  void SetNull() {
    this->clear();
    present_ = false;
  }
  void SetPresent() { present_ = true; }

  friend bool operator==(const Presence& a, const Presence& b) {
    return a.IsNull() == b.IsNull() && static_cast<const C&>(a) == static_cast<const C&>(b);
  }

 private:
  bool present_ = false;
};

template <typename T>
class List : public Presence<std::vector<T>> {
 public:
  using Presence<std::vector<T>>::Presence;
};

template <typename V>
class Map : public Presence<std::map<std::string, V>> {
 public:
  using Presence<std::map<std::string, V>>::Presence;
};

// A byte string: its raw bytes, absent (JSON null) or present (possibly empty).
class Bytes : public Presence<std::string> {
 public:
  using Presence<std::string>::Presence;
  Bytes(std::string_view raw) : Presence<std::string>(std::string(raw)) {}  // NOLINT(google-explicit-constructor)
  Bytes(const char* raw) : Bytes(std::string_view(raw)) {}                  // NOLINT(google-explicit-constructor)
};

}  // namespace nerith::openapi
