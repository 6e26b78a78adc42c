/*
 * Drains readers into strings or writers through a 32 KiB stack buffer. The loops rely on a read
 * of 0 bytes meaning the end of the stream, and the first error ends them and discards the partial
 * result.
 */
#include "platform/io/io.h"

#include <algorithm>
#include <cstring>

namespace nerith::io {

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

Result<std::string> ReadUpTo(Reader& r, size_t limit) {
  std::string out;
  char buf[32 * 1024];
  while (out.size() < limit) {
    // Asking for no more than the remainder leaves the bytes past the limit in the reader for a
    // later read.
    auto n = r.Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Result<size_t> Copy(Writer& w, Reader& r) {
  size_t total = 0;
  char buf[32 * 1024];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return total;
    if (auto err = w.Write(std::string_view(buf, *n))) return Fail(err);
    total += *n;
  }
}

Result<size_t> StringReader::Read(char* buf, size_t n) {
  // At the end k is 0, which callers take as the end of the stream.
  size_t k = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace nerith::io
