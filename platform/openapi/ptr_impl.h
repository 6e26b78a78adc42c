// Definitions behind Ptr<T> and the per-model operations table. Included only
// by generated model sources (and tests that define their own models), where
// each model instantiates them once:
//
//   template struct nerith::openapi::PtrOps<V1Foo>;
//   const nerith::openapi::ModelOps kV1FooOps = nerith::openapi::MakeOps<V1Foo>();
#pragma once

#include "platform/openapi/model.h"
#include "platform/openapi/ptr.h"

namespace nerith::openapi {

// The parentheses value-initialise the record, so in a struct without a constructor of its own,
// plain members lacking an initialiser start at zero.
template <typename T>
T* PtrOps<T>::New() {
  return new T();
}
// Relies on T's copy constructor; Ptr members clone their own records in turn, which makes the
// copy deep.
template <typename T>
T* PtrOps<T>::Clone(const T* p) {
  return new T(*p);
}
// Deleting needs the complete T, which is why the body stands here and not beside Ptr.
template <typename T>
void PtrOps<T>::Destroy(T* p) {
  delete p;
}
template <typename T>
bool PtrOps<T>::Equal(const T& a, const T& b) {
  return a == b;
}

namespace detail {
template <typename T>
void* OpsNew() {
  return new T();
}
// The void pointer carries no type, so p must point at a T made with new, as by OpsNew of the same
// T.
template <typename T>
void OpsDestroy(void* p) {
  delete static_cast<T*>(p);
}
template <typename T>
bool OpsEqual(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}
// Empty means equal to a default-constructed T. A member with a non-zero default thus counts as
// empty at that default, and a nested Ptr that is present makes the record non-empty even if its
// own record is empty.
template <typename T>
bool OpsIsEmpty(const void* a) {
  return *static_cast<const T*>(a) == T{};
}
// The source object stays alive in a moved-from state, and its owner must still destroy it.
template <typename T>
void OpsMoveAssign(void* dst, void* src) {
  *static_cast<T*>(dst) = std::move(*static_cast<T*>(src));
}
template <typename T>
std::size_t OpsListSize(const void* list) {
  return static_cast<const List<Ptr<T>>*>(list)->size();
}
template <typename T>
std::size_t OpsMapSize(const void* map) {
  return static_cast<const Map<Ptr<T>>*>(map)->size();
}
// Growing adds null Ptrs and shrinking destroys the records cut off. SetPresent matters for n = 0,
// where the list would otherwise still read as absent if it was before.
template <typename T>
void OpsListResize(void* list, std::size_t n) {
  auto* l = static_cast<List<Ptr<T>>*>(list);
  l->resize(n);
  l->SetPresent();
}
template <typename T>
void OpsListSetNull(void* list) {
  static_cast<List<Ptr<T>>*>(list)->SetNull();
}
template <typename T>
bool OpsListIsNull(const void* list) {
  return static_cast<const List<Ptr<T>>*>(list)->IsNull();
}
// Needs i below the size; the pointer is good only until the vector reallocates or drops the
// element.
template <typename T>
PtrBase* OpsListAt(void* list, std::size_t i) {
  return &(*static_cast<List<Ptr<T>>*>(list))[i];
}
template <typename T>
bool OpsMapIsNull(const void* map) {
  return static_cast<const Map<Ptr<T>>*>(map)->IsNull();
}
template <typename T>
void OpsMapSetNull(void* map) {
  static_cast<Map<Ptr<T>>*>(map)->SetNull();
}
template <typename T>
void OpsMapSetPresent(void* map) {
  static_cast<Map<Ptr<T>>*>(map)->SetPresent();
}
// A new key gets a null Ptr, and a repeated key returns the existing slot with its record still in
// it. Map nodes do not move, so the slot stays valid while other keys are added.
template <typename T>
PtrBase* OpsMapSlot(void* map, const std::string& key) {
  auto* m = static_cast<Map<Ptr<T>>*>(map);
  m->SetPresent();
  return &(*m)[key];
}
template <typename T>
void OpsMapEach(const void* map, void (*fn)(void* ctx, const std::string& key, const PtrBase& v), void* ctx) {
  for (const auto& [k, v] : *static_cast<const Map<Ptr<T>>*>(map)) fn(ctx, k, v);
}
}  // namespace detail

// List and map entries are not filled in here, so a model held in those containers needs the
// builders below.
template <typename T>
constexpr ModelOps MakeOps() {
  ModelOps o{};
  o.make = &detail::OpsNew<T>;
  o.destroy = &detail::OpsDestroy<T>;
  o.equal = &detail::OpsEqual<T>;
  o.is_empty = &detail::OpsIsEmpty<T>;
  o.move_assign = &detail::OpsMoveAssign<T>;
  return o;
}

// The operations table of a model that is also held in lists (and maps).
template <typename T>
constexpr ModelOps MakeOpsWithLists() {
  ModelOps o = MakeOps<T>();
  o.list_size = &detail::OpsListSize<T>;
  o.list_resize = &detail::OpsListResize<T>;
  o.list_set_null = &detail::OpsListSetNull<T>;
  o.list_is_null = &detail::OpsListIsNull<T>;
  o.list_at = &detail::OpsListAt<T>;
  return o;
}
// Extends a table passed by value, so builders can be chained:
// MakeOpsWithMaps<T>(MakeOpsWithLists<T>()). T must be named, as it cannot be deduced from the
// argument.
template <typename T>
constexpr ModelOps MakeOpsWithMaps(ModelOps o) {
  o.map_size = &detail::OpsMapSize<T>;
  o.map_is_null = &detail::OpsMapIsNull<T>;
  o.map_set_null = &detail::OpsMapSetNull<T>;
  o.map_set_present = &detail::OpsMapSetPresent<T>;
  o.map_slot = &detail::OpsMapSlot<T>;
  o.map_each = &detail::OpsMapEach<T>;
  return o;
}

}  // namespace nerith::openapi
