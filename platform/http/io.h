// Byte streams, in-memory pipes and helpers shared by the HTTP client and
// its callers.
//
// A Reader returns the number of bytes read, 0 at the end of the stream, or
// an error. A Writer takes all the bytes it is given or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::http {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Releases the stream; closing twice is harmless.
  virtual Error Close() { return {}; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::string_view bytes) = 0;
};

// Copies until the end of src. Returns the number of bytes copied; on failure
// the error of the side that failed.
Result<int64_t> Copy(Writer& dst, Reader& src);
// Reads src to its end.
Result<std::string> ReadAll(Reader& src);

// A reader over a text held in memory.
std::shared_ptr<Reader> StringReader(std::string data);

// A writer that keeps everything in memory.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    data.append(bytes);
    return {};
  }
  std::string data;
};

// A writer that drops everything and counts the bytes.
class DiscardWriter : public Writer {
 public:
  Error Write(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  uint64_t count = 0;
};

// The two ends of an in-memory pipe. Writes block until the reader has taken
// the bytes (up to a small buffer), so a producer never runs ahead of its
// consumer by more than that buffer.
class PipeReader : public Reader {
 public:
  // Closing the read end makes later writes fail with `err` (or "io: read/write
  // on closed pipe" when err is empty).
  virtual void CloseWithError(Error err) = 0;
};

class PipeWriter : public Writer {
 public:
  // Closing the write end lets the reader drain what is buffered and then see
  // `err`, or the end of the stream when err is empty.
  virtual void CloseWithError(Error err) = 0;
  void Close() { CloseWithError({}); }
};

struct PipeEnds {
  std::shared_ptr<PipeReader> reader;
  std::shared_ptr<PipeWriter> writer;
};

PipeEnds Pipe(size_t buffer_bytes = 256 * 1024);

}  // namespace nerith::http
