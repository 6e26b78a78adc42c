// The JSON form of the group's records from one field list per record.
// Each record defines, in its source file,
//   template <class S, class F> void T::Fields(S& self, F& f)
// calling f(key, member, When) in key order; inline parts list their fields
// in place.
#pragma once

#include <string_view>

#include "platform/json/json.h"

namespace nerith::v1alpha1::detail {

enum When { kWhenSet, kAlways };

struct FieldWriter {
  json::ObjectWriter& o;
  template <class T>
  void operator()(std::string_view key, const T& v, When when) {
    if (when == kAlways) {
      o.Field(key, v);
    } else {
      o.FieldOmitEmpty(key, v);
    }
  }
};

struct FieldReader {
  const json::ObjectReader& r;
  Error err;
  template <class T>
  void operator()(std::string_view key, T& v, When) {
    if (!err) err = r.Read(key, v);
  }
};

}  // namespace nerith::v1alpha1::detail

#define NERITH_V1ALPHA1_JSON(T)                                 \
  void T::WriteJson(json::Writer& w) const {                    \
    json::ObjectWriter o(w);                                    \
    detail::FieldWriter fw{o};                                  \
    Fields(*this, fw);                                          \
  }                                                             \
  Error T::ReadJson(const json::Value& v) {                     \
    auto r = json::ObjectReader::Of(v, #T);                     \
    if (!r) return r.error();                                   \
    detail::FieldReader fr{*r, {}};                             \
    Fields(*this, fr);                                          \
    return fr.err;                                              \
  }
