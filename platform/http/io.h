// Body streams and in-memory pipes of the HTTP client, over the byte
// streams of platform/io.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace nerith::http {

// The byte streams of platform/io; an HTTP body reader can also be closed.
using Writer = io::Writer;
using io::Copy;
using io::ReadAll;
using StringWriter = io::StringWriter;

class Reader : public io::Reader {
 public:
  // Releases the stream; closing twice is harmless.
  virtual Error Close() { return {}; }
};

// A reader over a text held in memory.
std::shared_ptr<Reader> StringReader(std::string data);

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
