// Byte streams.
//
// A Reader hands out the bytes of a stream in pieces: Read fills up to n
// bytes and returns how many it placed; 0 with no error means the end of the
// stream. A Writer takes bytes in pieces and fails as a whole (nothing is
// half-reported). Both are deliberately small so that files, in-memory pipes
// between tasks and decompressors can all stand behind them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::io {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view bytes) = 0;
};

// Reads until the end of the stream.
Result<std::string> ReadAll(Reader& r);

// Reads until the end of the stream or until `limit` bytes, whichever comes
// first; nothing past the limit is read.
Result<std::string> ReadUpTo(Reader& r, size_t limit);

// Copies `r` into `w` until the end of `r`; returns the number of bytes copied.
Result<size_t> Copy(Writer& w, Reader& r);

// A reader over bytes held in memory (the reader keeps its own copy).
class StringReader : public Reader {
 public:
  explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// A reader backed by a function with Read's contract, e.g. an open file:
//   io::FuncReader r([&](char* b, size_t n) { return file->Read(b, n); });
class FuncReader : public Reader {
 public:
  using Fn = std::function<Result<size_t>(char*, size_t)>;
  explicit FuncReader(Fn fn) : fn_(std::move(fn)) {}
  Result<size_t> Read(char* buf, size_t n) override { return fn_(buf, n); }

 private:
  Fn fn_;
};

// A writer that appends to a string it owns.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace nerith::io
