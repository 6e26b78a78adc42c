// The JSON form of generated resource records from one field list each.
//
// A record defines, in its source file,
//   template <class S, class F> void T::Fields(S& self, F& f)
// which calls, in key order,
//   f(key, member, When)   for a field of its own,
//   f.Inline(part)         for a record held inline (its keys at this level),
//   f.InlineOptional(opt)  for an optional record held inline.
// NERITH_KIND_JSON(T) then defines the record's WriteFields, ReadFields,
// WriteJson and ReadJson with the writer and reader below.
//
// Writing: kAlways writes the key even when the value is empty (an absent
// optional as null); kWhenSet leaves it out when empty (text "", 0, false,
// an absent optional, an empty list or map; a record held by value is never
// empty); kWhenNonEmpty is for presence-aware lists and maps (held as
// optionals): left out when absent or empty.
//
// Reading: an absent key leaves the member as it is; null leaves a value as
// it is and makes an optional absent; an inline optional record becomes
// present when any of its keys is there.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/errors/error.h"
#include "platform/json/json.h"

namespace nerith::k8s::fields {

enum When { kWhenSet, kAlways, kWhenNonEmpty };

struct Writer {
  json::ObjectWriter& o;
  template <class T>
  void operator()(std::string_view key, const T& v, When when) {
    if (when == kAlways) {
      o.Field(key, v);
    } else if (when == kWhenSet) {
      o.FieldOmitEmpty(key, v);
    } else if constexpr (requires { v->empty(); }) {
      if (v && !v->empty()) o.Field(key, *v);
    }
  }
  template <class T>
  void Inline(const T& part) {
    part.WriteFields(o);
  }
  template <class T>
  void InlineOptional(const std::optional<T>& part) {
    if (part) part->WriteFields(o);
  }
};

struct Reader {
  const json::ObjectReader& r;
  bool* found = nullptr;
  Error err;
  template <class T>
  void operator()(std::string_view key, T& v, When) {
    if (err) return;
    if (found && r.Get(key)) *found = true;
    err = r.Read(key, v);
  }
  template <class T>
  void Inline(T& part) {
    if (!err) err = part.ReadFields(r, found);
  }
  template <class T>
  void InlineOptional(std::optional<T>& part) {
    if (err) return;
    T tmp = part ? *part : T{};
    bool any = false;
    err = tmp.ReadFields(r, &any);
    if (!err && any) {
      part = std::move(tmp);
      if (found) *found = true;
    }
  }
};

// The base part `B` of a record as the visitor's `self` sees it (const or
// not).
template <class B, class S>
auto& Part(S& self) {
  using P = std::conditional_t<std::is_const_v<S>, const B, B>;
  return static_cast<P&>(self);
}

}  // namespace nerith::k8s::fields

#define NERITH_KIND_JSON(T)                                                          \
  void T::WriteFields(::nerith::json::ObjectWriter& o) const {                       \
    ::nerith::k8s::fields::Writer fw{o};                                             \
    Fields(*this, fw);                                                               \
  }                                                                                  \
  ::nerith::Error T::ReadFields(const ::nerith::json::ObjectReader& r, bool* found) { \
    ::nerith::k8s::fields::Reader fr{r, found, {}};                                  \
    Fields(*this, fr);                                                               \
    return fr.err;                                                                   \
  }                                                                                  \
  void T::WriteJson(::nerith::json::Writer& w) const {                               \
    ::nerith::json::ObjectWriter o(w);                                               \
    WriteFields(o);                                                                  \
  }                                                                                  \
  ::nerith::Error T::ReadJson(const ::nerith::json::Value& v) {                      \
    auto r = ::nerith::json::ObjectReader::Of(v, #T);                                \
    if (!r) return r.error();                                                        \
    return ReadFields(*r);                                                           \
  }
