// The manifest and index reader on arbitrary documents, under each media
// type a registry may announce.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/oci/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  namespace oci = nerith::oci;
  const std::string_view types[] = {"", oci::kOCIManifest, oci::kOCIIndex, oci::kDockerManifest,
                                    oci::kDockerManifestList, "application/json; charset=utf-8"};
  std::string_view served = types[data[0] % std::size(types)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto m = oci::ParseManifest(bytes, served);
  if (m && m->is_index) {
    (void)oci::SelectPlatform(*m, {"linux", "amd64", ""});
    (void)oci::SelectPlatform(*m, {"linux", "arm", "v7"});
  }
  return 0;
}
