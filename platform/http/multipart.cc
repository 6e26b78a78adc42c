/*
 * Writes a multipart form straight into the output writer, keeping no part in memory.
 * CreateFormFile and WriteField build headers and go through CreatePart, which writes the boundary
 * and headers; the part's bytes then pass unchanged to the same output. Parts must be written one
 * after another, and Close must come last to end the form.
 */
#include "platform/http/multipart.h"

#include <random>

namespace nerith::http {

// Each 32-bit draw gives eight digits, lowest four bits first, so seven draws make 56 digits and
// an eighth supplies the last four.
std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  out.reserve(60);
  while (out.size() < 60) {
    uint32_t v = rd();
    for (int i = 0; i < 8 && out.size() < 60; ++i, v >>= 4) out.push_back(kHex[v & 15]);
  }
  return out;
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

MultipartWriter::MultipartWriter(Writer& out, std::string boundary)
    : out_(out), boundary_(std::move(boundary)), part_(out) {}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

Result<Writer*> MultipartWriter::CreatePart(const Header& header) {
  if (closed_) return Fail(Error::New("mime: multipart: can't write to finished part"));
  // The line break before a boundary belongs to the boundary and not to the part's data, so just
  // the first one goes without it.
  std::string head = first_ ? "--" + boundary_ + "\r\n" : "\r\n--" + boundary_ + "\r\n";
  first_ = false;
  for (const auto& [k, vals] : header.All()) {
    for (const auto& v : vals) head += k + ": " + v + "\r\n";
  }
  head += "\r\n";
  if (auto err = out_.Write(head)) return Fail(err);
  return &part_;
}

Result<Writer*> MultipartWriter::CreateFormFile(std::string_view field, std::string_view filename) {
  Header h;
  h.Set("Content-Disposition",
        "form-data; name=\"" + EscapeQuotes(field) + "\"; filename=\"" + EscapeQuotes(filename) + "\"");
  h.Set("Content-Type", "application/octet-stream");
  return CreatePart(h);
}

Error MultipartWriter::WriteField(std::string_view field, std::string_view value) {
  Header h;
  h.Set("Content-Disposition", "form-data; name=\"" + EscapeQuotes(field) + "\"");
  auto w = CreatePart(h);
  if (!w) return w.error();
  return (*w)->Write(value);
}

Error MultipartWriter::Close() {
  if (closed_) return {};
  // Set before the write, so a second Close writes nothing even when the first one failed.
  closed_ = true;
  std::string tail = first_ ? "--" + boundary_ + "--\r\n" : "\r\n--" + boundary_ + "--\r\n";
  return out_.Write(tail);
}

}  // namespace nerith::http
