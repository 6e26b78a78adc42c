// Unset tests: whether a field holds its empty value, for the "when set"
// omission of the writer and the checks that skip empty values.
#include <optional>

#include "platform/openapi/model_internal.h"

namespace nerith::openapi::detail {

namespace {

bool OptionalPresent(Kind k, const void* p) {
  return WithScalar(k, [&](auto t) {
    using T = typename decltype(t)::type;
    if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, json::Value>) {
      return false;
    } else {
      return As<std::optional<T>>(p).has_value();
    }
  });
}

}  // namespace

// A value held directly that equals its empty value.
bool ScalarZero(Kind k, const void* p) {
  return WithScalar(k, [&](auto t) {
    using T = typename decltype(t)::type;
    return Codec<T>::Unset(As<T>(p));
  });
}

// "when set" fields are left out when this holds.
bool OmitWhenSet(const FieldDesc& f, const void* p) {
  if (!f.nullable()) {  // the common plain values first
    switch (f.kind) {
      case Kind::kString: return As<std::string>(p).empty();
      case Kind::kBool: return !As<bool>(p);
      case Kind::kInt32: return As<std::int32_t>(p) == 0;
      case Kind::kInt64: return As<std::int64_t>(p) == 0;
      default: break;
    }
  }
  switch (f.kind) {
    case Kind::kCustom:
      if (f.nullable()) return f.custom->opt_value(p) == nullptr;
      return false;  // date-times are always written
    case Kind::kRecord: return As<PtrBase>(p).raw == nullptr;
    case Kind::kList:
      if (f.elem == Kind::kRecord) return f.model->ops->list_size(p) == 0;
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) return f.model->ops->map_size(p) == 0;
      break;
    default:
      if (f.nullable()) return !OptionalPresent(f.kind, p);
      break;
  }
  return WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    return Codec<T>::Unset(As<T>(p));
  });
}

}  // namespace nerith::openapi::detail
