/*
 * Turns a model descriptor into JSON text. SampleJson starts a Builder, which walks the fields in
 * descriptor order: records, lists and maps recurse, and the other kinds end in a scalar derived
 * from the seed. Text and Number consult the field's checks to choose that scalar. One
 * json::Writer is passed down the whole recursion, and a set of the records still open stops
 * recursive models from descending without end.
 */
#include "tests/ostapi/sweep/sample.h"

#include <fmt/format.h>

#include <set>

#include "platform/json/json.h"

namespace nerith::testing {

namespace {

using openapi::Check;
using openapi::FieldDesc;
using openapi::Kind;

// A text of the field's format, or of its first allowed value.
std::string Text(const FieldDesc& f, int seed) {
  // Checks are tried in order and the first that yields a text wins. An empty enumeration or a
  // format not listed here falls through, in the end to the key and seed, such as "name-2".
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    const Check& c = f.checks[i];
    if (c.type == Check::kEnum && c.list) {
      const auto& values = openapi::EnumValues(*c.list);
      // The seed wraps around the allowed values: with three of them, seed 4 picks index 1.
      if (!values.empty()) return values[static_cast<std::size_t>(seed) % values.size()];
    }
    if (c.type == Check::kFormat && c.format) {
      std::string_view fm = c.format;
      if (fm == "date-time") return fmt::format("2024-01-02T03:04:{:02}Z", seed % 60);
      if (fm == "date") return fmt::format("2024-01-{:02}", 1 + seed % 28);
      if (fm == "uri") return fmt::format("https://h{}.example/p", seed);
      if (fm == "hostname") return fmt::format("h{}.example", seed);
      if (fm == "ipv4") return fmt::format("10.0.0.{}", 1 + seed % 250);
      if (fm == "uuid") return fmt::format("123e4567-e89b-12d3-a456-{:012}", seed);
      if (fm == "email") return fmt::format("u{}@h.example", seed);
    }
  }
  return fmt::format("{}-{}", f.key, seed);
}

// A number inside the field's bounds.
double Number(const FieldDesc& f, int seed, double top) {
  // With an exclusive minimum of 5, lo is 6 and seed 2 gives 8. If the maximum is 7, that is too
  // high and becomes 7, while seed 3 becomes 6.
  double lo = 1, hi = top;
  bool has_lo = false;
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    const Check& c = f.checks[i];
    if (c.type == Check::kMin) {
      lo = c.flag ? c.bound + 1 : c.bound;
      has_lo = true;
    }
    if (c.type == Check::kMax) hi = c.flag ? c.bound - 1 : c.bound;
  }
  double v = (has_lo ? lo : 1) + seed;
  // Stepping back by the seed's parity keeps two neighbouring seeds apart at the upper bound,
  // where the range has room.
  if (v > hi) v = hi - (seed % 2);
  // The lower bound wins in a narrow range: with both bounds at 3, seed 1 gives 4, then 2, and
  // finally 3.
  return v < lo ? lo : v;
}

class Builder {
 public:
  void Record(const openapi::ModelDesc& d, int seed, json::Writer& w) {
    stack_.insert(&d);
    w.BeginObject();
    for (std::uint16_t i = 0; i < d.n_fields; ++i) {
      const FieldDesc& f = d.fields[i];
      // Tested before the key is written, so a skipped field leaves no key without a value.
      if ((f.kind == Kind::kRecord || f.elem == Kind::kRecord) && f.model && stack_.count(f.model)) continue;
      w.Key(f.key);
      Value(f, f.kind, f.elem, seed, w);
    }
    w.EndObject();
    // Removed once the record is closed, so a sibling field of the same model is still filled in.
    stack_.erase(&d);
  }

 private:
  void Scalar(const FieldDesc& f, Kind k, int seed, json::Writer& w) {
    switch (k) {
      case Kind::kString: w.String(Text(f, seed)); break;
      case Kind::kBool: w.Bool(seed % 2 == 0); break;
      // The tops of 100 here and 200 below fit int8 (up to 127) and uint8 (up to 255) when the
      // field sets no maximum.
      case Kind::kInt8: w.Int(static_cast<std::int64_t>(Number(f, seed, 100))); break;
      case Kind::kUint8: w.Int(static_cast<std::int64_t>(Number(f, seed, 200))); break;
      case Kind::kInt16:
      case Kind::kUint16:
      case Kind::kInt32:
      case Kind::kUint32:
      case Kind::kInt64:
      case Kind::kUint64: w.Int(static_cast<std::int64_t>(Number(f, seed + 7, 1e9))); break;
      case Kind::kFloat32:
      case Kind::kFloat64: w.Double(Number(f, seed, 1e9) + 0.5); break;
      case Kind::kBytes: w.String(seed % 2 ? "AAEC" : "AwQF"); break;
      case Kind::kAny:
        w.BeginObject();
        w.Key("k");
        w.String(fmt::format("v{}", seed));
        w.EndObject();
        break;
      case Kind::kCustom: w.String(fmt::format("2024-01-02T03:04:{:02}.000Z", seed % 60)); break;
      default: w.Null(); break;
    }
  }

  void Value(const FieldDesc& f, Kind k, Kind elem, int seed, json::Writer& w) {
    switch (k) {
      case Kind::kRecord: Record(*f.model, seed, w); break;
      case Kind::kList:
        w.BeginArray();
        // One level down, elem becomes the kind and elem2 its element kind. Doubling the seed
        // keeps entries of different parents apart: seed 1 gives 2 and 3, seed 2 gives 4 and 5.
        for (int i = 0; i < Entries(f); ++i) Value(f, elem, f.elem2, seed * 2 + i, w);
        w.EndArray();
        break;
      case Kind::kMap:
        w.BeginObject();
        for (int i = 0; i < 2; ++i) {
          w.Key(fmt::format("k{}", i));
          Value(f, elem, f.elem2, seed * 2 + i, w);
        }
        w.EndObject();
        break;
      default: Scalar(f, k, seed, w);
    }
  }

  // Two entries, but one of an enumeration with a single value (the list may
  // have to hold unique items).
  static int Entries(const FieldDesc& f) {
    // With a single allowed value both entries would be that same value, whatever their seeds.
    for (std::uint8_t i = 0; i < f.n_checks; ++i) {
      const Check& c = f.checks[i];
      if (c.type == Check::kEnum && c.list && openapi::EnumValues(*c.list).size() < 2) return 1;
    }
    return 2;
  }

  // The records open on the path from the root to the current field.
  std::set<const openapi::ModelDesc*> stack_;
};

}  // namespace

std::string SampleJson(const openapi::ModelDesc& d, int seed) {
  json::Writer w;
  Builder().Record(d, seed, w);
  return w.str();
}

}  // namespace nerith::testing
