// The masking of URL passwords in log entries and shown texts, on any text.
// Masking twice changes nothing more; a text without "://" stays as it is;
// and a text that is one URL, as the URL type reads and writes it back, is
// masked exactly as that type's redacted form shows it. The same text read as
// a host, registry or repository: masking twice changes nothing more, and
// only its user information's password is masked beyond what the URL mask
// does; the user information is never longer than the text's first part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/header.h"
#include "platform/logging/mask.h"

namespace {

[[noreturn]] void Finding(const char* what, const std::string& in, const std::string& out) {
  fprintf(stderr, "url_mask: %s\n  in:  \"%s\"\n  out: \"%s\"\n", what, in.c_str(), out.c_str());
  std::abort();
}

// One URL with nothing around it: no blank, control character or quote,
// and one "://", right after the scheme.
bool OneUrl(std::string_view s, const nerith::http::Url& u) {
  for (unsigned char c : s) {
    if (c <= ' ' || c == 0x7f || c == '"') return false;
  }
  const size_t sep = s.find("://");
  return !u.scheme.empty() && sep == u.scheme.size() && s.find("://", sep + 1) == std::string_view::npos;
}

// The text as a host, registry or repository.
void HostForms(const std::string& in) {
  const std::string out = nerith::logging::MaskAuthorityPassword(in);
  if (nerith::logging::MaskAuthorityPassword(out) != out) Finding("masking a host again changes it", in, out);
  const size_t n = nerith::logging::HostUserInfoLength(in);
  if (n > in.size() || (n > 0 && in[n - 1] != '@')) Finding("user information that ends in no \"@\"", in, out);
  for (size_t i = 0; i + 1 < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '"') Finding("user information past the host", in, out);
  }
  // The user with its password masked, then the rest as the URL mask leaves it.
  std::string want = in.substr(0, n);
  if (const size_t colon = want.find(':'); colon != std::string::npos) want = want.substr(0, colon) + ":xxxxx@";
  want += nerith::logging::MaskUrlPasswords(in.substr(n));
  if (out != want) Finding("another host form than the masked user information", in, out + "\" want: \"" + want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = nerith::logging::MaskUrlPasswords(in);
  if (nerith::logging::MaskUrlPasswords(out) != out) Finding("masking again changes the text", in, out);
  if (in.find("://") == std::string::npos && out != in) Finding("a text without a URL changed", in, out);
  auto url = nerith::http::Url::Parse(in);
  if (url && url->String() == in && OneUrl(in, *url) && out != url->Redacted()) {
    Finding("another form than the redacted URL", in, out + "\" redacted: \"" + url->Redacted());
  }
  HostForms(in);
  return 0;
}
