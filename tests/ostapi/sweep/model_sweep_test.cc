// Every generated record model, from its descriptor: a full sample (every
// field set, lists and maps with two entries) and the zero value are decoded,
// encoded, decoded again, compared and validated.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/openapi/model.h"
#include "tests/ostapi/sweep/sample.h"

namespace nerith::models {
// Each catalog is declared here by hand in its own namespace. All four share one signature, which
// lets AllModels put their addresses in a single list.
const openapi::ModelDesc* const* ModelCatalog(std::size_t* n);
}
namespace nerith::opsample::v1 {
const openapi::ModelDesc* const* ModelCatalog(std::size_t* n);
}
namespace nerith::tarvocluster::v1 {
const openapi::ModelDesc* const* ModelCatalog(std::size_t* n);
}
namespace nerith::auth::v1 {
const openapi::ModelDesc* const* ModelCatalog(std::size_t* n);
}

namespace nerith::testing {
namespace {

// Joins the four catalogs into one vector. The pointers are copied but the descriptors are not, so
// the descriptors must outlive the result.
std::vector<const openapi::ModelDesc*> AllModels() {
  std::vector<const openapi::ModelDesc*> out;
  for (auto* catalog : {&models::ModelCatalog, &opsample::v1::ModelCatalog, &tarvocluster::v1::ModelCatalog,
                        &auth::v1::ModelCatalog}) {
    std::size_t n = 0;
    // The call returns the start of an array and writes its length to n, so n must be read after
    // the call.
    const openapi::ModelDesc* const* all = catalog(&n);
    out.insert(out.end(), all, all + n);
  }
  return out;
}

// The faults found in one model, or "".
std::string SweepFull(const openapi::ModelDesc& d) {
  // The sample uses the default seed 0. Record a holds what was read from the sample, and b what
  // was read from a's own encoding.
  std::string text = SampleJson(d);
  Sample a(d), b(d);
  if (auto e = openapi::Unmarshal(d, a.get(), text)) return "sample does not decode: " + e.Message() + "\n" + text;
  auto enc = openapi::Marshal(d, a.get());
  if (!enc) return "sample does not encode: " + enc.error().Message();
  if (auto e = openapi::Unmarshal(d, b.get(), *enc)) return "encoding does not decode: " + e.Message();
  // A difference here means that a value was lost or changed between a's encoding and its second
  // decoding.
  if (!(a == b)) return "decoded encoding differs:\n" + text + "\n" + *enc;
  auto again = openapi::Marshal(d, b.get());
  // The two encodings are compared as text, so key order and number format must also be stable,
  // not just the values.
  if (!again || *again != *enc) return "second encoding differs";
  // Every field of the sample is written back.
  auto sample = json::Parse(text);
  auto written = json::Parse(*enc);
  if (!sample || !written) return "unreadable JSON";
  // A field dropped while decoding the sample would be missing from both a and b, and the
  // comparison above would still pass. Looking up the keys in the sample itself catches that. Keys
  // the sample lacks are passed over, since the builder leaves out recursive fields.
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const char* key = d.fields[i].key;
    if (sample->Find(key) && !written->Find(key)) return std::string("field not written: ") + key;
  }
  if (auto f = openapi::Validate(d, a.get())) return "sample fails validation: " + f.Text() + "\n" + text;
  return "";
}

// Uses a record fresh from its descriptor's make, with no field set by the test.
std::string SweepZero(const openapi::ModelDesc& d) {
  Sample z(d), back(d);
  auto enc = openapi::Marshal(d, z.get());
  if (!enc) return "zero value does not encode: " + enc.error().Message();
  if (auto e = openapi::Unmarshal(d, back.get(), *enc)) return "zero encoding does not decode: " + e.Message();
  if (!(z == back)) return "zero value changes through its encoding: " + *enc;
  // The zero value may fail validation, and that is no fault here. What counts is that the record
  // gives the same failure text before and after the round trip.
  auto f1 = openapi::Validate(d, z.get());
  auto f2 = openapi::Validate(d, back.get());
  if (f1.Text() != f2.Text()) return "zero value validates differently after its encoding";
  return "";
}

// Every map field given as a present empty map: both ways of reading agree,
// an always-written map is written back as {}, a map written when set is
// left out.
std::string SweepEmptyMaps(const openapi::ModelDesc& d) {
  std::string faults;
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const openapi::FieldDesc& f = d.fields[i];
    if (f.kind != openapi::Kind::kMap) continue;
    // Builds an object with just this field, so a map named "labels" gives {"labels":{}}.
    json::Writer in;
    in.BeginObject();
    in.Key(f.key);
    in.BeginObject();
    in.EndObject();
    in.EndObject();
    const std::string text = in.str();
    // One record is filled straight from the text by Unmarshal, the other from a parsed JSON value
    // by Decode. Both start fresh for each field, so nothing carries over from the field before.
    Sample streamed(d), parsed(d);
    if (auto e = openapi::Unmarshal(d, streamed.get(), text)) return text + " does not decode: " + e.Message();
    if (auto e = openapi::Decode(d, parsed.get(), *json::Parse(text))) return text + " does not decode: " + e.Message();
    if (!(streamed == parsed)) faults += std::string(f.key) + ": the two readings differ; ";
    auto enc = openapi::Marshal(d, streamed.get());
    if (!enc) return "does not encode: " + enc.error().Message();
    const json::Value* written = json::Parse(*enc)->Find(f.key);
    const bool ok = f.always() ? written && written->IsObject() && written->Members().empty() : written == nullptr;
    if (!ok) faults += std::string(f.key) + " is written as " + *enc + "; ";
  }
  return faults;
}

TEST(ModelSweep, EveryMapFieldKeepsAPresentEmptyMap) {
  auto all = AllModels();
  std::string faults;
  std::size_t maps = 0;
  for (const auto* d : all) {
    // The comparison adds 1 for a map field and 0 for any other.
    for (std::uint16_t i = 0; i < d->n_fields; ++i) maps += d->fields[i].kind == openapi::Kind::kMap;
    if (std::string fault = SweepEmptyMaps(*d); !fault.empty()) faults += std::string(d->name) + ": " + fault + "\n";
  }
  // With no map field in the catalogs the sweep would find no faults and prove nothing, so the
  // count must be above zero.
  EXPECT_GT(maps, 0u);
  EXPECT_EQ(faults, "") << maps << " map fields swept";
}

TEST(ModelSweep, EveryModelRoundTripsItsFullSampleAndItsZeroValue) {
  auto all = AllModels();
  ASSERT_GT(all.size(), 1u);
  std::string faults;
  for (const auto* d : all) {
    // Both sweeps run while the list is built, so a fault in the full sample does not hide one in
    // the zero value.
    for (const auto& [what, fault] : {std::pair{"full", SweepFull(*d)}, std::pair{"zero", SweepZero(*d)}}) {
      if (!fault.empty()) faults += std::string(d->name) + " (" + what + "): " + fault + "\n";
    }
  }
  EXPECT_EQ(faults, "") << all.size() << " models swept";
}

}  // namespace
}  // namespace nerith::testing
