// The JSON reader on arbitrary text. What it reads must write back to text
// that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = nerith::json::Parse(text);
  if (!v) return 0;
  nerith::json::Value canonical = nerith::json::Canonical(*v);
  if (!(canonical == *v)) std::abort();
  nerith::json::Writer w;
  w.WriteValue(*v);
  auto out = w.Take();
  if (!out) std::abort();
  auto again = nerith::json::Parse(*out);
  if (!again || !(*again == *v)) std::abort();
  return 0;
}
