// Decoding JSON into the generated models: a handful of the deepest records
// and two list types. The first byte picks the model, the rest is the text.
// Reading straight from the text and reading the parsed value must agree
// (the record, or the failure's text); what was read validates alike both
// ways, writes, and reads back to what writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostapi/models/models.h"
#include "platform/json/json.h"
#include "platform/openapi/model.h"

namespace {

namespace models = nerith::models;
namespace openapi = nerith::openapi;

// A record of one model, made and destroyed through its descriptor.
class Held {
 public:
  explicit Held(const openapi::ModelDesc& d) : d_(d), obj_(d.ops->make()) {}
  ~Held() { d_.ops->destroy(obj_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void* get() const { return obj_; }
  bool operator==(const Held& o) const { return d_.ops->equal(obj_, o.obj_); }

 private:
  const openapi::ModelDesc& d_;
  void* obj_;
};

void Record(const openapi::ModelDesc& d, std::string_view text) {
  Held streamed(d), parsed(d);
  nerith::Error got = openapi::Unmarshal(d, streamed.get(), text);
  nerith::Error want;
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == '\0') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '\0') trimmed.remove_suffix(1);
  auto v = nerith::json::Parse(trimmed);
  if (!v) {
    want = v.error();
  } else {
    want = openapi::Decode(d, parsed.get(), *v);
  }
  if (static_cast<bool>(got) != static_cast<bool>(want)) std::abort();
  if (got) {
    if (got.Message() != want.Message()) std::abort();
    return;
  }
  if (!(streamed == parsed)) std::abort();
  if (openapi::Validate(d, streamed.get()).Text() != openapi::Validate(d, parsed.get()).Text()) std::abort();
  auto written = openapi::Marshal(d, streamed.get());
  if (!written) std::abort();
  Held again(d);
  if (openapi::Unmarshal(d, again.get(), *written)) std::abort();
  auto rewritten = openapi::Marshal(d, again.get());
  if (!rewritten || *rewritten != *written) std::abort();
  (void)openapi::MarshalMasked(d, streamed.get());
  openapi::VisitTexts(d, streamed.get(), [](std::string_view, std::string&, bool) {});
}

template <typename L, typename Read, typename Validate, typename Write>
void ListType(std::string_view text, Read read, Validate validate, Write write) {
  auto v = nerith::json::Parse(text);
  if (!v) return;
  L list;
  if (read(list, *v)) return;
  (void)validate(list, nullptr);
  nerith::json::Writer w;
  write(list, w);
  auto written = w.Take();
  if (!written) std::abort();
  L again;
  if (read(again, *nerith::json::Parse(*written)) || !(again == list)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: return Record(models::V1TarvoCluster::Descriptor(), text), 0;
    case 1: return Record(models::V1ClusterVirtualMachineList::Descriptor(), text), 0;
    case 2: return Record(models::V1Events::Descriptor(), text), 0;
    case 3: return Record(models::V1AwsMachinePoolCloudConfigEntity::Descriptor(), text), 0;
    case 4: return Record(models::V1KubeBenchEntity::Descriptor(), text), 0;
    case 5: return Record(models::V1EdgeHostDevice::Descriptor(), text), 0;
    case 6:
      ListType<models::V1Uids>(text, models::ReadV1Uids, models::ValidateV1Uids, models::WriteV1Uids);
      return 0;
    default:
      ListType<models::V1BulkEvents>(text, models::ReadV1BulkEvents, models::ValidateV1BulkEvents,
                                     models::WriteV1BulkEvents);
      return 0;
  }
}
