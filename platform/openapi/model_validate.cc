// Validation: the lists of allowed values, and every field's checks in field
// order (required, enumeration, format, bounds, unique items, nested records),
// gathered into one composite failure.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/logging/logger.h"
#include "platform/openapi/model_internal.h"

namespace nerith::openapi {

using namespace detail;

namespace {

constexpr std::string_view kBody = "body";

// Returns the first check of the type, so a second one of the same type is seen only by code that
// walks the checks itself.
const Check* FindCheck(const FieldDesc& f, Check::Type t) {
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    if (f.checks[i].type == t) return &f.checks[i];
  }
  return nullptr;
}

bool HasCheck(const FieldDesc& f, Check::Type t) { return FindCheck(f, t) != nullptr; }

// false, a number equal to 0 or the empty text.
bool EmptyScalar(const json::Value& v) {
  if (v.IsBool()) return !v.AsBool();
  if (v.IsString()) return v.Text().empty();
  if (v.IsNumber()) {
    // A number that does not convert to a double counts as not empty. Null, arrays and objects
    // also give false, so callers must test null themselves.
    auto d = json::ToDouble(v, "");
    return d && *d == 0;
  }
  return false;
}

// Whether two of `n` items are equal: the items are ordered by their hashes
// and only items of one hash are compared.
template <typename HashFn, typename EqualFn>
bool AnyTwoEqual(std::size_t n, HashFn&& hash, EqualFn&& equal) {
  // Equal items must have equal hashes, or a duplicate is missed; a chance collision only costs
  // one more call of `equal`. Hashes 7, 3, 7 sort to (3,1), (7,0), (7,2), so only items 0 and 2
  // are compared.
  if (n < 2) return false;
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {hash(i), i};
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && keyed[b].first == keyed[a].first) ++b;
    // Items a to b-1 share one hash; each pair in the run is compared once.
    for (std::size_t i = a; i < b; ++i) {
      for (std::size_t j = i + 1; j < b; ++j) {
        if (equal(keyed[i].second, keyed[j].second)) return true;
      }
    }
    a = b;
  }
  return false;
}

std::string FieldName(const ModelDesc& d, const FieldDesc& f) {
  // The prefix is joined to the key with no separator, so it has to carry its own: "spec." and
  // "name" give "spec.name".
  if (!d.prefix || !*d.prefix) return f.key;
  return std::string(d.prefix) + f.key;
}

// Gives the text that the enumeration and format checks compare. Types with no text form here give
// the empty string.
std::string ScalarText(Kind k, const void* p) {
  return WithScalar(k, [&](auto t) -> std::string {
    using T = typename decltype(t)::type;
    const T& v = As<T>(p);
    if constexpr (std::is_same_v<T, std::string>) {
      return v;
    } else if constexpr (std::is_same_v<T, bool>) {
      // This branch must come before the arithmetic one, because bool is arithmetic too and
      // std::to_string would give "1" instead of "true".
      return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
      auto s = FormatFloat32(v);
      // A float that has no JSON form still needs a text for the checks, so it becomes "NaN".
      return s ? *s : std::string("NaN");
    } else if constexpr (std::is_same_v<T, double>) {
      auto s = json::FormatDouble(v);
      return s ? *s : std::string("NaN");
    } else if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(v);
    } else {
      return {};
    }
  });
}

// A minimum or maximum of a number: whole numbers are compared as whole
// numbers, floats as floats; 0 counts as unset and passes every bound.
Failure BoundCheck(const Check& c, std::string_view name, Kind k, const void* p) {
  // With a minimum of 5, a value of 3 goes to the comparison while 0 returns early as passing.
  // Bool and non-numeric kinds pass too.
  const bool is_min = c.type == Check::kMin;
  return WithScalar(k, [&](auto t) -> Failure {
    using T = typename decltype(t)::type;
    if constexpr (std::is_floating_point_v<T>) {
      const double v = As<T>(p);
      if (v == 0) return {};
      return is_min ? Minimum(name, kBody, v, c.bound, c.flag) : Maximum(name, kBody, v, c.bound, c.flag);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      const T v = As<T>(p);
      if (v == 0) return {};
      using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
      // Widening keeps the signedness, so a large unsigned 64-bit value does not turn negative
      // before the comparison.
      const auto w = static_cast<Wide>(v);
      return is_min ? MinimumInt(name, kBody, w, c.bound, c.flag) : MaximumInt(name, kBody, w, c.bound, c.flag);
    } else {
      return {};
    }
  });
}

// Runs the checks of a scalar value held at `p` (the value itself, not the
// optional around it). `empty` tells whether it is a direct value equal to its
// empty value.
Failure ScalarChecks(const FieldDesc& f, std::string_view name, Kind k, const void* p, bool empty,
                     const Formats& formats) {
  // Checks run in their declared order and the first failure ends the field. Types not listed here
  // are skipped; for optionals, OptionalChecks has already tested kRequired.
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    const Check& c = f.checks[i];
    switch (c.type) {
      case Check::kEnum:
        // The flag extends the enumeration to empty values: with "a" and "b" allowed, a direct ""
        // is skipped without the flag and compared with it.
        if (empty && !c.flag) break;
        if (Failure r = EnumOf(name, kBody, ScalarText(k, p), EnumValues(*c.list))) return r;
        break;
      case Check::kFormat:
        if (empty) break;
        if (Failure r = FormatOf(name, kBody, c.format, ScalarText(k, p), &formats)) return r;
        break;
      case Check::kMin:
      case Check::kMax:
        // `empty` is not consulted for bounds. BoundCheck lets 0 pass by itself, so a 0 inside a
        // present optional passes as well.
        if (Failure r = BoundCheck(c, name, k, p)) return r;
        break;
      default: break;
    }
  }
  return {};
}

Failure OptionalChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  return WithScalar(f.kind, [&](auto t) -> Failure {
    using T = typename decltype(t)::type;
    if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, json::Value>) {
      return {};
    } else {
      const auto& o = As<std::optional<T>>(p);
      // Presence is what satisfies kRequired here, so an optional holding "" or 0 meets it; an
      // absent one without that check passes everything.
      if (HasCheck(f, Check::kRequired) && !o) return Required(name, kBody, false);
      if (!o) return {};
      // `empty` is false because a present optional was set: its "" still goes through the
      // enumeration and format checks.
      return ScalarChecks(f, name, f.kind, &*o, false, formats);
    }
  });
}

// Unique items: a hash of each item that follows the models' equality (see
// Hasher), and the lists' duplicate tests over it.

void HashRecord(const ModelDesc& d, const void* obj, Hasher& h);

void HashRecordPtr(const ModelDesc& m, const PtrBase& p, Hasher& h) {
  // The presence word comes first, so an absent record adds something to the hash and positions in
  // a list stay distinct.
  h.Word(p.raw != nullptr);
  if (p.raw) HashRecord(m, p.raw, h);
}

// Has to agree with the models' equality: whatever equality ignores must not be hashed, or
// AnyTwoEqual would put equal items in different runs and miss them. The hash may leave things
// out, since that only adds comparisons.
void HashField(const FieldDesc& f, const void* p, Hasher& h) {
  switch (f.kind) {
    case Kind::kCustom:
      if (f.nullable()) {
        p = f.custom->opt_value(p);
        h.Word(p != nullptr);
        if (!p) return;
      }
      return h.Word(f.custom->hash(p));
    case Kind::kRecord: return HashRecordPtr(*f.model, As<PtrBase>(p), h);
    case Kind::kList:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        const std::size_t n = ops.list_size(p);
        // Null and empty lists hash apart, which is right only while record equality also tells
        // them apart.
        h.Word(ops.list_is_null(p));
        // The length marks where the list ends: [a],[b,c] and [a,b],[c] hold the same items, but
        // their lengths 1, 2 and 2, 1 feed different words.
        h.Word(n);
        // The cast is needed because list_at takes a mutable pointer; the list is only read.
        for (std::size_t i = 0; i < n; ++i) HashRecordPtr(*f.model, *ops.list_at(const_cast<void*>(p), i), h);
        return;
      }
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        h.Word(ops.map_is_null(p));
        h.Word(ops.map_size(p));
        // map_each takes a callback and an untyped context, so the callback cannot capture; this
        // struct carries what it needs and must outlive the call.
        struct Ctx {
          const ModelDesc* m;
          Hasher* h;
        } c{f.model, &h};
        ops.map_each(
            p,
            [](void* vc, const std::string& k, const PtrBase& v) {
              auto* c = static_cast<Ctx*>(vc);
              // The key is hashed before its record, so maps with the same records under different
              // keys feed different input.
              c->h->Text(k);
              HashRecordPtr(*c->m, v, *c->h);
            },
            &c);
        return;
      }
      break;
    default:
      if (f.nullable()) {
        return WithScalar(f.kind, [&](auto t) {
          using T = typename decltype(t)::type;
          // Optionals of these two types add nothing to the hash, which at worst makes more items
          // compare.
          if constexpr (!std::is_same_v<T, Bytes> && !std::is_same_v<T, json::Value>) {
            const auto& o = As<std::optional<T>>(p);
            h.Word(o.has_value());
            if (o) Codec<T>::Hash(*o, h);
          }
        });
      }
      break;
  }
  WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    Codec<T>::Hash(As<T>(p), h);
  });
}

// Each field in the descriptor takes part, including those without checks, and nested records are
// followed by recursion.
void HashRecord(const ModelDesc& d, const void* obj, Hasher& h) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) HashField(d.fields[i], At(obj, d.fields[i]), h);
}

template <typename E>
bool HasDuplicates(const List<E>& l) {
  return AnyTwoEqual(
      l.size(),
      [&](std::size_t i) {
        Hasher h;
        Codec<E>::Hash(l[i], h);
        return h.value();
      },
      [&](std::size_t i, std::size_t j) { return l[i] == l[j]; });
}

// Two absent elements are equal; an absent one differs from a present one.
bool RecordListHasDuplicates(const ModelDesc& m, void* p) {
  const ModelOps& ops = *m.ops;
  return AnyTwoEqual(
      ops.list_size(p),
      [&](std::size_t i) {
        Hasher h;
        HashRecordPtr(m, *ops.list_at(p, i), h);
        return h.value();
      },
      [&](std::size_t i, std::size_t j) {
        const PtrBase& a = *ops.list_at(p, i);
        const PtrBase& b = *ops.list_at(p, j);
        // ops.equal is called only with two present records; if either is absent, the pointers
        // match only when both are null.
        if (!a.raw || !b.raw) return a.raw == b.raw;
        return ops.equal(a.raw, b.raw);
      });
}

// The order is required, unique, then the elements, and the first failure is returned. An empty
// list that is not null meets kRequired.
Failure ListChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  bool null = f.elem == Kind::kRecord ? f.model->ops->list_is_null(p) : WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    return Codec<T>::IsNull(As<T>(p));
  });
  if (HasCheck(f, Check::kRequired) && null) return Required(name, kBody, false);
  if (null) return {};
  // list_at wants a mutable pointer, though nothing here changes the list.
  void* mp = const_cast<void*>(p);
  if (HasCheck(f, Check::kUnique)) {
    bool dup = f.elem == Kind::kRecord ? RecordListHasDuplicates(*f.model, mp) : WithValue(f, [&](auto t) {
      using T = typename decltype(t)::type;
      if constexpr (IsListT<T>::value) {
        return HasDuplicates(As<T>(p));
      } else {
        return false;
      }
    });
    if (dup) return DuplicateItems(name, kBody);
  }
  if (f.elem == Kind::kRecord) {
    if (!HasCheck(f, Check::kNested)) return {};
    const ModelOps& ops = *f.model->ops;
    std::size_t n = ops.list_size(p);
    for (std::size_t i = 0; i < n; ++i) {
      const PtrBase& e = *ops.list_at(mp, i);
      // An absent element is not a failure; it is passed over but still counts in the numbering.
      if (!e.raw) continue;
      // The path uses the zero-based position, so a failure in the second element of "items" is
      // reported under "items.1".
      if (Failure r = Validate(*f.model, e.raw, &formats)) return r.Prefixed(fmt::format("{}.{}", name, i));
    }
    return {};
  }
  if (f.elem == Kind::kString) {
    // Elements of an enumeration type are all checked, empty ones too.
    const auto& l = As<List<std::string>>(p);
    // The enumeration's flag is not consulted for elements, unlike in ScalarChecks. Other check
    // types are passed over.
    for (std::uint8_t c = 0; c < f.n_checks; ++c) {
      const Check& ch = f.checks[c];
      if (ch.type != Check::kEnum) continue;
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (Failure r = EnumOf(fmt::format("{}.{}", name, i), kBody, l[i], EnumValues(*ch.list))) return r;
      }
    }
  }
  return {};
}

Failure MapChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  if (f.elem != Kind::kRecord) return {};
  // A map of size 0 passes whatever checks the field has.
  if (f.model->ops->map_size(p) == 0) return {};
  struct Ctx {
    const FieldDesc* f;
    std::string_view name;
    const Formats* formats;
    bool required;
    bool nested;
    Failure result;
  } c{&f, name, &formats, HasCheck(f, Check::kEntriesRequired), HasCheck(f, Check::kNested), {}};
  // Entries in ascending order of their keys (the map's own order).
  f.model->ops->map_each(
      p,
      [](void* vc, const std::string& key, const PtrBase& v) {
        auto* c = static_cast<Ctx*>(vc);
        // The callback cannot stop the walk, so later entries return at once and the failure of
        // the lowest key is the one kept.
        if (c->result) return;
        std::string entry = fmt::format("{}.{}", c->name, key);
        // A record with nothing in it counts as missing. DecodeField turns a null member into an
        // empty record, so testing the pointer alone would let {"a":null} meet the check.
        bool empty = !v.raw || c->f->model->ops->is_empty(v.raw);
        if (c->required && empty) {
          c->result = Required(entry, kBody, false);
          return;
        }
        // An empty record gets here only when entries are not required; it is still validated if
        // present.
        if (c->nested && v.raw) {
          if (Failure r = Validate(*c->f->model, v.raw, c->formats)) c->result = r.Prefixed(entry);
        }
      },
      &c);
  return c.result;
}

Failure FieldChecks(const ModelDesc& d, const FieldDesc& f, const void* obj, const Formats& formats) {
  const char* p = At(obj, f);
  // The key alone needs no text of its own (most models have no prefix).
  std::string prefixed;
  std::string_view name = f.key;
  // The text is stored in `prefixed` first and `name` then views it. Viewing the result of
  // FieldName directly would leave `name` pointing at a destroyed temporary.
  if (d.prefix && *d.prefix) name = prefixed = FieldName(d, f);
  switch (f.kind) {
    case Kind::kRecord: {
      const PtrBase& r = As<PtrBase>(p);
      if (HasCheck(f, Check::kRequired) && !r.raw) return Required(name, kBody, false);
      // Without kNested the record's own fields are not looked at, whatever checks they have.
      if (!r.raw || !HasCheck(f, Check::kNested)) return {};
      return Validate(*f.model, r.raw, &formats).Prefixed(name);
    }
    case Kind::kCustom: {
      const void* v = p;
      if (f.nullable()) {
        v = f.custom->opt_value(p);
        if (!v) return HasCheck(f, Check::kRequired) ? Required(name, kBody, false) : Failure();
        if (!HasCheck(f, Check::kFormat)) return {};
        return f.custom->validate(v, formats).Prefixed(name);
      }
      // A zero value held directly counts as unset and skips its format check. In the nullable
      // branch above presence decides instead, so a zero value there is validated.
      if (f.custom->is_zero(v) || !HasCheck(f, Check::kFormat)) return {};
      return f.custom->validate(v, formats).Prefixed(name);
    }
    case Kind::kAny: {
      const Check* req = FindCheck(f, Check::kRequired);
      if (!req) return {};
      const auto& v = As<json::Value>(p);
      // Null fails in either case. With the flag, 0, "" and false fail too, while [] and {} still
      // pass.
      return Required(name, kBody, !v.IsNull() && !(req->flag && EmptyScalar(v)));
    }
    case Kind::kBytes:
      // Only null fails; an empty byte string that is not null meets the check.
      if (HasCheck(f, Check::kRequired)) return Required(name, kBody, !As<Bytes>(p).IsNull());
      return {};
    case Kind::kList: return ListChecks(f, name, p, formats);
    case Kind::kMap: return MapChecks(f, name, p, formats);
    default:
      if (f.nullable()) return OptionalChecks(f, name, p, formats);
      return ScalarChecks(f, name, f.kind, p, ScalarZero(f.kind, p), formats);
  }
}

}  // namespace

// Parses the list on first use and caches it without a lock. The cached vector is not freed here,
// so the returned reference stays usable after the call.
const std::vector<std::string>& EnumValues(const EnumList& list) {
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the filled vector.
  const auto* v = list.values.load(std::memory_order_acquire);
  if (v) return *v;
  auto parsed = std::make_unique<std::vector<std::string>>();
  Error err = json::Unmarshal(list.json, *parsed);
  if (err) {
    // There is no error result to return, so bad text is fatal here; LoadEnums probes the text
    // first to report it as an error.
    logging::Fatal("cannot read the allowed values of ", list.name, ": ", err.Message());
  }
  const std::vector<std::string>* expected = nullptr;
  // Several threads may parse at once, but one pointer is published. The winner gives up
  // ownership; a loser finds the winner's pointer in `expected` and its own copy is freed on
  // return.
  if (list.values.compare_exchange_strong(expected, parsed.get(), std::memory_order_acq_rel)) {
    return *parsed.release();
  }
  return *expected;
}

// Each list is parsed into a probe and, if that works, again by EnumValues to fill the cache. The
// first bad list stops the loop, and the lists before it stay cached.
Error LoadEnums(const EnumList* const* lists, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> probe;
    if (Error e = json::Unmarshal(lists[i]->json, probe)) {
      return Error::Wrap(fmt::format("allowed values of {}", lists[i]->name), e);
    }
    EnumValues(*lists[i]);
  }
  return {};
}

// Each field adds at most one failure, since FieldChecks stops at its first, but all fields are
// visited. Two bad fields therefore give two entries, in descriptor order.
Failure Validate(const ModelDesc& d, const void* obj, const Formats* formats) {
  const Formats& f = formats ? *formats : DefaultFormats();
  std::vector<Failure> failures;
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const FieldDesc& fd = d.fields[i];
    // Skipping here also means that a nested record whose field has no checks is not entered.
    if (fd.n_checks == 0) continue;
    if (Failure r = FieldChecks(d, fd, obj, f)) failures.push_back(std::move(r));
  }
  return Failure::Composite(std::move(failures));
}

// The key must match exactly, without the model's prefix and with the same case, unlike FindField.
// An unknown key gives no failure.
Failure ValidateField(const ModelDesc& d, const void* obj, std::string_view key, const Formats* formats) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    if (key == d.fields[i].key) return FieldChecks(d, d.fields[i], obj, formats ? *formats : DefaultFormats());
  }
  return {};
}

// Null passes. Duplicates are tested first, then the elements; unlike Validate, it stops at the
// first failing element, reported under its position, such as "1" for the second.
Failure ValidateList(const ListTypeDesc& d, const void* list, const Formats* formats) {
  const ModelOps& ops = *d.elem->ops;
  void* p = const_cast<void*>(list);
  if (ops.list_is_null(list)) return {};
  if (d.unique && RecordListHasDuplicates(*d.elem, p)) return DuplicateItems("", kBody);
  std::size_t n = ops.list_size(list);
  for (std::size_t i = 0; i < n; ++i) {
    const PtrBase& e = *ops.list_at(p, i);
    if (!e.raw) continue;
    if (Failure r = Validate(*d.elem, e.raw, formats)) return r.Prefixed(std::to_string(i));
  }
  return {};
}

// An empty value is compared like any other, since there is no flag or field here to excuse it.
Failure ValidateEnumType(const EnumList& list, std::string_view value) {
  return EnumOf("", kBody, value, EnumValues(list));
}

}  // namespace nerith::openapi
