/*
 * Decodes the device's user data from YAML, reflects its JSON schema and validates it. Reading and
 * validating are separate paths: ReadCloudInitFromFile collects the whole file and ReadCloudInit
 * decodes it, with no schema check on the way. ValidateBytes works on raw text instead:
 * preValidationChecks turns a copy into JSON, and that copy is then held against the schema.
 * CustomCloudInitValidations covers rules between members and needs a struct that is already
 * decoded. The functions share no state.
 */
#include "pkg/utils/user_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "pkg/version/version.h"
#include "platform/logging/logger.h"
#include "platform/term/term.h"
#include "platform/yaml/yaml.h"

namespace nerith::utils {

Error ReadCloudInit(std::string_view data, domain::CloudInit& ci) {
  return yaml::Decode(data, ci, yaml::DecodeOptions{.require_document = true, .merge_keys = true});
}

Error ReadCloudInitFromFile(fs::Fs& fsys, const std::string& path, domain::CloudInit& ci) {
  auto f = fsys.Open(path);
  if (!f) {
    logging::Debugf("failed to read cloud init from {}", path);
    return f.error();
  }
  std::string data;
  char buf[8192];
  // Gathers the whole file first, because the decoder takes one complete text. A read of zero
  // bytes is the end; a read error closes the file and drops what was gathered.
  while (true) {
    auto n = (*f)->Read(buf, sizeof buf);
    if (!n) {
      (void)(*f)->Close();
      return n.error();
    }
    if (*n == 0) break;
    data.append(buf, *n);
  }
  (void)(*f)->Close();
  return ReadCloudInit(data, ci);
}

std::string GetClusterNamespace() {
  // The read's error is dropped, so after a failure the answer comes from whatever `ci` holds by
  // then.
  domain::CloudInit ci;
  (void)ReadCloudInitFromFile(fs::OSFS(), std::string(kDeviceUserDataPath), ci);
  return ci.GetClusterNamespace();
}

bool HasCloudConfigHeader(std::string_view data) {
  // Without a newline find() gives npos, and substr then takes the whole text as the first line.
  std::string_view first = data.substr(0, data.find('\n'));
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  return first == kCloudConfigHeader;
}

Result<schema::Schema> ReflectCloudInitSchema(bool include_internal) {
  schema::ReflectOptions opts;
  opts.keep = [include_internal](const record::Field& f) { return include_internal || !f.internal; };
  return schema::Reflect(record::TypeOf<domain::CloudInit>(), opts);
}

Result<schema::Schema> ReflectCloudInitSchema() {
  // Compared as a string_view, because == on two char pointers would compare addresses.
  return ReflectCloudInitSchema(std::string_view(version::BuildKind) == "dev");
}

namespace {

// The lead byte gives the length and the top bits, and each continuation byte adds six more.
// Example: C3 A9 starts with 0x03 and ends as (0x03 << 6) | 0x29 = 0xE9.
bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written longer than needed (C0 80 would decode to 0 in two bytes),
    // values above 0x10FFFF and the surrogate range.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The parser's own message without its exception tag.
std::string JSONParseMessage(std::string_view data) {
  try {
    auto parsed = nlohmann::json::parse(data);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    std::string_view m = e.what();
    // Cuts through the first "] ", so "[json.exception.parse_error.101] parse error" becomes
    // "parse error".
    if (auto p = m.find("] "); m.starts_with("[json.exception") && p != std::string_view::npos) m.remove_prefix(p + 2);
    return std::string(m);
  }
  return {};
}

}  // namespace

Error preValidationChecks(std::string& data, bool json_only) {
  if (data.empty()) return Error::New("input must not be empty");
  if (!ValidUTF8(data)) return Error::New("input must be valid UTF-8");
  // JSON is tried first, so such input leaves with its bytes unchanged and never passes through
  // the YAML converter.
  if (nlohmann::json::accept(data)) return {};
  if (json_only) return Error::Format("invalid JSON format: {}", JSONParseMessage(data));
  auto j = yaml::YAMLToJSON(data, yaml::ConvertOptions{.merge_keys = true});
  if (!j) {
    // The error's kind tells YAML that parsed but has no JSON form from text that is not YAML.
    if (j.error().Is(yaml::kConvert)) return Error::Format("failed to convert YAML to JSON: {}", j.error().Message());
    return Error::Format("invalid YAML format: {}", j.error().Message());
  }
  data = std::move(*j);
  return {};
}

Error ValidateBytes(std::string_view data, std::string_view schema_json) {
  // The texts reach standard error (as the command's error or a log entry):
  // styled only when that is a terminal that wants colours.
  auto bold = [](std::string_view t) { return term::BoldFor(STDERR_FILENO, t); };
  std::string doc(data);
  if (auto err = preValidationChecks(doc, false))
    return Error::Format("cannot parse input: {}", bold(err.Message()));
  if (!nlohmann::json::accept(doc))
    return Error::Format("cannot unmarshal JSON data: {}", bold(JSONParseMessage(doc)));
  if (schema_json.empty()) {
    logging::Warnf("{}: Only syntax check performed", term::BoldCyanFor(STDERR_FILENO, "WARN"));
    return {};
  }
  // An error here means the check itself could not be done; a document that breaks the schema
  // gives a non-empty list instead.
  auto violations = schema::Validate(schema_json, doc);
  if (!violations) return Error::Format("cannot validate JSON: {}", bold(violations.error().Message()));
  if (violations->empty()) return {};
  std::string joined;
  for (const auto& v : *violations) {
    if (!joined.empty()) joined += "; ";
    joined += bold(v.String());
  }
  return Error::Format("invalid JSON: {}", bold(joined));
}

// Only two pairs are refused, airgap with central and connected with local; any other combination
// passes.
Error CustomCloudInitValidations(const domain::CloudInit& ci) {
  const auto& mode = ci.Zorvik.InstallationMode;
  const auto& management = ci.Zorvik.ManagementMode;
  if (mode == domain::InstallationModeAirgap && management == domain::ManagementModeCentral)
    return Error::New("cloudInit validation failed: cannot be airgap and centrally managed");
  if (mode == domain::InstallationModeConnected && management == domain::ManagementModeLocal)
    return Error::New("cloudInit validation failed: cannot be connected and locally managed");
  return {};
}

}  // namespace nerith::utils
