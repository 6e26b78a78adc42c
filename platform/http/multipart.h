// Multipart form bodies (RFC 7578) with random boundaries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/http/header.h"
#include "platform/http/io.h"

namespace nerith::http {

// 60 random hexadecimal digits.
std::string RandomBoundary();

// Writes the parts of one form into a writer, in the order they are made.
class MultipartWriter {
 public:
  explicit MultipartWriter(Writer& out, std::string boundary = RandomBoundary());
  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>"
  std::string FormDataContentType() const;
  // Starts a part with these headers; its bytes follow through the writer
  // returned (valid until the next part or Close).
  Result<Writer*> CreatePart(const Header& header);
  // A file part: form-data with name and filename, "application/octet-stream".
  Result<Writer*> CreateFormFile(std::string_view field, std::string_view filename);
  Error WriteField(std::string_view field, std::string_view value);
  // Writes the final boundary.
  Error Close();

 private:
  class PartWriter : public Writer {
   public:
    explicit PartWriter(Writer& out) : out_(out) {}
    Error Write(std::string_view b) override { return out_.Write(b); }

   private:
    Writer& out_;
  };
  Writer& out_;
  std::string boundary_;
  bool first_ = true;
  bool closed_ = false;
  PartWriter part_;
};

// Quotes a form field or file name the way browsers do.
std::string EscapeQuotes(std::string_view s);

}  // namespace nerith::http
