// Masking of credentials in request and answer dumps.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace nerith::ostapi::transport {

inline constexpr std::string_view kMask = "********";

// True for a header whose value is a credential wherever it appears.
bool IsSecretHeader(std::string_view canonical_name);
// True for a JSON key, form field, query or path parameter name that holds a
// credential (passwords, tokens, keys), compared without regard to case.
bool IsSecretName(std::string_view name);
// A JSON text with every credential value replaced by the mask; texts that
// are not JSON come back with secret form fields masked.
std::string MaskBody(std::string_view body, std::string_view content_type);
// A query string with secret parameter values masked.
std::string MaskQuery(std::string_view raw_query);
// True for media types whose bodies are text that a dump may show.
bool IsTextMediaType(std::string_view content_type);

}  // namespace nerith::ostapi::transport
