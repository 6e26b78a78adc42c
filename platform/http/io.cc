/*
 * Supplies two byte sources: a reader over a text held in memory, and a bounded pipe from a writer
 * to a reader. Both pipe ends share one PipeState under its mutex, and a single condition variable
 * wakes whichever side waits. A full buffer blocks the writer and an empty one the reader, until
 * the other end acts or either end closes.
 */
#include "platform/http/io.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace nerith::http {

namespace {

class StringReaderImpl : public Reader {
 public:
  explicit StringReaderImpl(std::string d) : data_(std::move(d)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // pos_ never passes the size, so reads at the end keep returning 0 bytes.
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct PipeState {
  std::mutex mu;
  std::condition_variable cv;
  std::string buf;
  size_t cap = 0;
  bool writer_closed = false;
  Error writer_err;
  bool reader_closed = false;
  Error reader_err;
};

Error ClosedPipe() { return Error::New("io: read/write on closed pipe"); }

class PipeReaderImpl : public PipeReader {
 public:
  explicit PipeReaderImpl(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  // Dropping an end closes it, so the other side is not left waiting.
  ~PipeReaderImpl() override { CloseWithError({}); }
  Result<size_t> Read(char* out, size_t n) override {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return !s_->buf.empty() || s_->writer_closed || s_->reader_closed; });
    if (s_->reader_closed) return Fail(ClosedPipe());
    // Buffered bytes go out before the writer's close or error is reported; a close without error
    // reads as 0 bytes.
    if (s_->buf.empty()) {
      if (s_->writer_err) return Fail(s_->writer_err);
      return size_t{0};
    }
    size_t k = std::min(n, s_->buf.size());
    std::memcpy(out, s_->buf.data(), k);
    s_->buf.erase(0, k);
    s_->cv.notify_all();
    return k;
  }
  Error Close() override {
    CloseWithError({});
    return {};
  }
  void CloseWithError(Error err) override {
    std::lock_guard lk(s_->mu);
    // The first close wins, so the destructor's call cannot replace an earlier error.
    if (s_->reader_closed) return;
    s_->reader_closed = true;
    s_->reader_err = err ? err : ClosedPipe();
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<PipeState> s_;
};

class PipeWriterImpl : public PipeWriter {
 public:
  explicit PipeWriterImpl(std::shared_ptr<PipeState> s) : s_(std::move(s)) {}
  ~PipeWriterImpl() override { CloseWithError({}); }
  Error Write(std::string_view bytes) override {
    std::unique_lock lk(s_->mu);
    while (!bytes.empty()) {
      s_->cv.wait(lk, [&] { return s_->buf.size() < s_->cap || s_->reader_closed || s_->writer_closed; });
      if (s_->reader_closed) return s_->reader_err;
      if (s_->writer_closed) return ClosedPipe();
      // A text larger than the free space goes in pieces: with cap 4 and a reader that empties the
      // buffer each time, 10 bytes pass as 4, 4 and 2.
      size_t k = std::min(bytes.size(), s_->cap - s_->buf.size());
      s_->buf.append(bytes.substr(0, k));
      bytes.remove_prefix(k);
      s_->cv.notify_all();
    }
    return {};
  }
  void CloseWithError(Error err) override {
    std::lock_guard lk(s_->mu);
    if (s_->writer_closed) return;
    s_->writer_closed = true;
    s_->writer_err = err;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<PipeState> s_;
};

}  // namespace

std::shared_ptr<Reader> StringReader(std::string data) { return std::make_shared<StringReaderImpl>(std::move(data)); }

PipeEnds Pipe(size_t buffer_bytes) {
  auto s = std::make_shared<PipeState>();
  // With a cap of 0 there would never be room, and a Write would wait until an end closes.
  s->cap = buffer_bytes == 0 ? 1 : buffer_bytes;
  return {std::make_shared<PipeReaderImpl>(s), std::make_shared<PipeWriterImpl>(s)};
}

}  // namespace nerith::http
