/*
 * Parses the JSON of image manifests and indexes into a ParsedManifest and picks an index child by
 * platform. ParseManifest settles the media type first, and that decides whether children or
 * config and layers are filled; each descriptor goes through ReadDescriptor. SelectPlatform then
 * works on a parsed index, with a wanted Platform such as ParsePlatform returns. No state is kept
 * between calls.
 */
#include "platform/oci/manifest.h"

#include <nlohmann/json.hpp>

#include "platform/oci/reference.h"

namespace nerith::oci {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty string, so callers need not tell
// them apart.
std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Strict about the digest and a negative size, lenient about the rest: a missing size stays 0, and
// annotations that are not strings are skipped.
Result<Descriptor> ReadDescriptor(const json& j) {
  if (!j.is_object()) return Fail(Error::New("descriptor is not an object"));
  Descriptor d;
  d.media_type = Str(j, "mediaType");
  d.digest = Str(j, "digest");
  if (!IsValidDigest(d.digest)) return Fail(Error::Format("unsupported or malformed digest \"{}\"", d.digest));
  if (auto it = j.find("size"); it != j.end() && it->is_number_integer()) d.size = it->get<int64_t>();
  // Also catches unsigned values too large for int64_t: 18446744073709551615 turns into -1 in the
  // conversion above.
  if (d.size < 0) return Fail(Error::Format("negative size for {}", d.digest));
  if (auto it = j.find("platform"); it != j.end() && it->is_object()) {
    Platform p{Str(*it, "os"), Str(*it, "architecture"), Str(*it, "variant")};
    d.platform = p;
  }
  if (auto it = j.find("annotations"); it != j.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      if (v.is_string()) d.annotations[k] = v.get<std::string>();
    }
  }
  return d;
}

}  // namespace

bool IsIndexMediaType(std::string_view t) { return t == kOCIIndex || t == kDockerManifestList; }
bool IsManifestMediaType(std::string_view t) { return t == kOCIManifest || t == kDockerManifest; }

// Splits at each slash, so "linux/arm/v7" is cut at 0, 6 and 10. "linux" and "linux/" are refused,
// while "linux/amd64/" passes with an empty variant.
Result<Platform> ParsePlatform(std::string_view text) {
  Platform p;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    auto end = text.find('/', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty()) {
    return Fail(Error::Format("invalid platform \"{}\": want os/arch[/variant]", text));
  }
  p.os = parts[0];
  p.architecture = parts[1];
  if (parts.size() == 3) p.variant = parts[2];
  return p;
}

std::string PlatformString(const Platform& p) {
  std::string s = p.os + "/" + p.architecture;
  if (!p.variant.empty()) s += "/" + p.variant;
  return s;
}

Result<ParsedManifest> ParseManifest(std::string_view bytes, std::string_view served_type) {
  json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(Error::New("manifest is not a JSON object"));
  ParsedManifest m;
  std::string doc_type = Str(j, "mediaType");
  // Content-Type may carry parameters.
  std::string served(served_type.substr(0, served_type.find(';')));
  while (!served.empty() && served.back() == ' ') served.pop_back();
  // A served type counts only when it is one of the four known ones; with "text/plain" the
  // document's own mediaType decides, and failing that, whether it has a manifests key.
  if (IsIndexMediaType(served) || IsManifestMediaType(served)) {
    m.media_type = served;
  } else if (!doc_type.empty()) {
    m.media_type = doc_type;
  } else {
    m.media_type = j.contains("manifests") ? std::string(kOCIIndex) : std::string(kOCIManifest);
  }
  if (IsIndexMediaType(m.media_type)) {
    m.is_index = true;
    auto it = j.find("manifests");
    if (it == j.end() || !it->is_array()) return Fail(Error::New("index has no manifests list"));
    for (const auto& c : *it) {
      auto d = ReadDescriptor(c);
      if (!d) return Fail(Error::Wrap("index entry", d.error()));
      m.children.push_back(std::move(*d));
    }
    return m;
  }
  // Only a type taken from the document can fail here, as the other two branches yield known
  // types.
  if (!IsManifestMediaType(m.media_type)) {
    return Fail(Error::Format("unsupported manifest media type \"{}\"", m.media_type));
  }
  auto cfg = j.find("config");
  if (cfg == j.end()) return Fail(Error::New("manifest has no config"));
  auto c = ReadDescriptor(*cfg);
  if (!c) return Fail(Error::Wrap("manifest config", c.error()));
  m.config = std::move(*c);
  // Unlike config, layers may be absent, which leaves the list empty.
  if (auto it = j.find("layers"); it != j.end() && it->is_array()) {
    for (const auto& l : *it) {
      auto d = ReadDescriptor(l);
      if (!d) return Fail(Error::Wrap("manifest layer", d.error()));
      m.layers.push_back(std::move(*d));
    }
  }
  return m;
}

// The first match in index order wins: for linux/arm without a variant, an index listing v6 before
// v7 gives v6. Children that state no platform are never chosen.
Result<Descriptor> SelectPlatform(const ParsedManifest& index, const Platform& want) {
  for (const auto& c : index.children) {
    if (!c.platform) continue;
    const auto& p = *c.platform;
    if (p.os != want.os || p.architecture != want.architecture) continue;
    if (!want.variant.empty() && p.variant != want.variant) continue;
    return c;
  }
  return Fail(Error::Format("no image for platform {} in the index", PlatformString(want)));
}

}  // namespace nerith::oci
