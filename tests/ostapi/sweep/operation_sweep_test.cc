// Every generated operation against the local platform server: called with
// every parameter set, it must send the method, escaped path, query, header
// and body media type its description gives, and decode the declared success
// answered with a sample payload.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ostapi/apiutil/transport/runtime.h"
#include "platform/http/client.h"
#include "platform/http/header.h"
#include "platform/json/json.h"
#include "tests/ostapi/sweep/op_case.h"
#include "tests/ostapi/sweep/sample.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
const std::vector<testing::sweep::OpCase>& OperationCatalog();
}
namespace nerith::auth::v1 {
const std::vector<testing::sweep::OpCase>& OperationCatalog();
}
namespace nerith::event::v1 {
const std::vector<testing::sweep::OpCase>& OperationCatalog();
}
namespace nerith::opsample::v1 {
const std::vector<testing::sweep::OpCase>& OperationCatalog();
}

namespace nerith::testing {
namespace {

// An in-memory file part.
class TextPart : public ostapi::transport::NamedReader {
 public:
  std::string Name() const override { return "sweep.bin"; }
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - at_);
    std::copy_n(data_.data() + at_, k, buf);
    at_ += k;
    return k;
  }
  Error Close() override { return {}; }

 private:
  std::string data_ = "FILE-CONTENT";
  size_t at_ = 0;
};

// The canonical encoding of a sample: decoded into its record and written again.
std::string Canonical(const openapi::ModelDesc& d, int seed) {
  Sample s(d);
  if (auto e = openapi::Unmarshal(d, s.get(), SampleJson(d, seed))) return "<sample does not decode>";
  auto m = openapi::Marshal(d, s.get());
  return m ? *m : "<sample does not encode>";
}

std::string Answer(const sweep::OpCase& c) {
  switch (c.payload) {
    case sweep::Payload::kRecord: return SampleJson(*c.payload_model, 1);
    case sweep::Payload::kRecordList:
      return "[" + SampleJson(*c.payload_model, 1) + "," + SampleJson(*c.payload_model, 2) + "]";
    case sweep::Payload::kText:
      return std::string_view(c.answer_type) == "application/json" ? "\"text-sample\"" : "text-sample";
    case sweep::Payload::kBytes: return std::string("BYTES-") + c.id;
    case sweep::Payload::kNone: return "";
  }
  return "";
}

std::string Expected(const sweep::OpCase& c) {
  switch (c.payload) {
    case sweep::Payload::kRecord: return Canonical(*c.payload_model, 1);
    case sweep::Payload::kRecordList:
      return "[" + Canonical(*c.payload_model, 1) + "," + Canonical(*c.payload_model, 2) + "]";
    case sweep::Payload::kText: return "text-sample";
    case sweep::Payload::kBytes: return std::string("BYTES-") + c.id;
    case sweep::Payload::kNone: return "";
  }
  return "";
}

// A runtime with a transport of its own: the default transport is shared by
// the whole process and keeps its connections, so without it a connection
// spoiled by an earlier case would carry the next one.
std::shared_ptr<ostapi::transport::Runtime> NewRuntime(PlatformServer& server) {
  auto rt = ostapi::transport::New(server.HostPort(), "", {"http"});
  rt->Transport = http::NewTransport({});
  rt->Debug = false;
  rt->RetryDelay = std::chrono::milliseconds(1);
  rt->RetryAttempts = 1;  // no late second request to spoil the next case
  return rt;
}

// The faults of one operation, or "".
std::string SweepOne(PlatformServer& server, const std::shared_ptr<ostapi::transport::Runtime>& shared,
                     const sweep::OpCase& c) {
  auto path = http::Unescape(c.raw_path, false);
  if (!path) return "bad expected path";
  server.ClearScripts();
  server.ClearRequests();
  Step answer{.status = c.status, .body = Answer(c), .content_type = c.answer_type};
  for (const char* h : c.response_headers) {
    if (std::string_view(h) != "Content-Type") answer.headers[h] = std::string("h-") + h;
  }
  server.Script(*path, {answer});
  // A client of its own per call: the server leaves a GET body unread, which
  // spoils the connection, and closes idle connections after a while.
  (void)shared;
  auto rt = NewRuntime(server);
  sweep::Inputs in{.sample = [](const openapi::ModelDesc& d, int seed) { return SampleJson(d, seed); },
                   .file = [] { return std::make_shared<TextPart>(); }};
  sweep::Outcome out = c.call(rt, in);
  std::string faults;
  auto fault = [&](const std::string& what, const std::string& got, const std::string& want) {
    faults += "  " + what + ": got \"" + got + "\", want \"" + want + "\"\n";
  };
  if (out.error) faults += "  call failed: " + out.error.Message() + "\n";
  auto reqs = server.RequestsFor(*path);
  if (reqs.size() != 1) return faults + "  " + std::to_string(reqs.size()) + " requests sent to " + *path + "\n";
  const RecordedRequest& r = reqs[0];
  if (r.method != c.method) fault("method", r.method, c.method);
  if (r.raw_path != c.raw_path) fault("path", r.raw_path, c.raw_path);
  if (r.raw_query != c.raw_query) fault("query", r.raw_query, c.raw_query);
  if (*c.header_name && r.Header(c.header_name) != c.header_value) {
    fault(std::string("header ") + c.header_name, r.Header(c.header_name), c.header_value);
  }
  std::string ct = r.Header("Content-Type");
  std::string want_ct = c.content_type;
  bool ct_ok = want_ct.ends_with("boundary=") ? ct.starts_with(want_ct) : ct == want_ct;
  if (!ct_ok) fault("content type", ct, want_ct);
  if (out.error) return faults;
  for (const char* h : c.response_headers) {
    std::string want = std::string_view(h) == "Content-Type" ? c.answer_type : "h-" + std::string(h);
    if (out.headers[h] != want) fault(std::string("response header ") + h, out.headers[h], want);
  }
  if (out.payload != Expected(c)) fault("payload", out.payload, Expected(c));
  return faults;
}

TEST(OperationSweep, EveryOperationSendsItsRequestAndDecodesItsSuccess) {
  PlatformServer server({.tls = false});
  ASSERT_TRUE(server.Start()) << server.StartError();
  auto shared = NewRuntime(server);
  std::string faults;
  size_t swept = 0;
  for (auto* catalog : {&tarvocluster::v1::OperationCatalog, &auth::v1::OperationCatalog,
                        &event::v1::OperationCatalog, &opsample::v1::OperationCatalog}) {
    for (const auto& c : catalog()) {
      ++swept;
      // A loaded machine can drop a local connection: a case is tried up to
      // three times, and a fault counts when it persists.
      std::string f;
      for (int attempt = 0; attempt < 3; ++attempt) {
        f = SweepOne(server, shared, c);
        if (f.empty()) break;
      }
      if (!f.empty()) faults += std::string(c.id) + ":\n" + f;
    }
  }
  EXPECT_GT(swept, 10u);
  EXPECT_EQ(faults, "") << swept << " operations swept";
}

}  // namespace
}  // namespace nerith::testing
