// A stand-in for an edge appliance's upload service on 127.0.0.1: it takes
// POST /upload, records how the request came (headers, transfer encoding,
// multipart parts in order) and answers with a chosen status and body. In
// drop mode it reads part of the request and closes the connection without
// an answer. In answer-at-once mode it answers before the form has come
// (once the request's headers, and as much of the body as asked, are there),
// and then reads the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nerith::testsupport {

struct UploadPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

struct UploadRecord {
  std::string method;
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string transfer_encoding;
  bool has_content_length = false;
  std::vector<UploadPart> parts;  // in the order received
  // The body arrived whole and held a whole form (its closing boundary
  // included); false for a request cut off on the way.
  bool complete = false;
};

class ApplianceStub {
 public:
  // Answer: reads the whole request, then answers. Drop: see above.
  // AnswerAtOnce: answers (with "Connection: close") once the headers and
  // `answer_after` bytes of the body as sent (chunked) have come, then reads
  // the body until the client hangs up; its records carry the headers and
  // `complete`, not the parts. It takes the body in slowly, as over a slow
  // link, so a client is still sending when the answer comes.
  enum class Mode { Answer, Drop, AnswerAtOnce };
  struct Options {
    Mode mode = Mode::Answer;
    int status = 200;
    std::string body = "upload accepted";
    // Answer mode: called on the serving thread whenever more of the file
    // part has come, with the count of its bytes so far; the stub reads no
    // further until it returns.
    std::function<void(uint64_t)> on_file_bytes;
    size_t answer_after = 0;
  };
  explicit ApplianceStub(Options o);
  ~ApplianceStub();
  int Port() const;
  // Requests received so far, each once its body has ended (whole or cut
  // off).
  std::vector<UploadRecord> Records() const;
  // Answer-at-once mode: waits until `n` answers have been sent, at most
  // for `deadline`; true when they have.
  bool WaitForAnswers(size_t n, std::chrono::milliseconds deadline) const;
  // Stops serving once every request under way has ended, so the records
  // are final; the destructor does it too.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nerith::testsupport
