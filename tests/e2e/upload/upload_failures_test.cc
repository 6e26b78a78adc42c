// What `nerith-edge upload` says when an upload does not go through, and how
// its progress bar ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/servers/appliance/appliance_stub.h"
#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;

namespace {

class UploadFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::WriteFile(tmp_.path() + "/home/.keep", "");
    file_ = tmp_.path() + "/core-f41fbd4c.zst";
    ts::WriteFile(file_, std::string(100 * 1024, 'z'));
  }
  // Standard output and standard error in one stream, in the order written.
  ts::ProcResult Upload(int port) {
    std::string line = "exec \"$0\" upload 127.0.0.1 --port " + std::to_string(port) + " -f \"$1\" 2>&1";
    return ts::RunProcess({"sh", "-c", line, ts::NerithEdgeBinary(), file_},
                          {.env = {"HOME=" + tmp_.path() + "/home", "http_proxy=", "HTTP_PROXY="}});
  }
  ts::TempDir tmp_;
  std::string file_;
};

// A refusal, a redirect and an answer without a message all end with status 1
// and a failure that names the appliance's status and message.
TEST_F(UploadFailureTest, RejectionsNameTheStatusAndTheMessage) {
  struct Case {
    int status;
    std::string body;
    std::string failure;
  } cases[] = {
      {401, "bad upload token\n", ": the appliance answered 401 Unauthorized: bad upload token"},
      {500, "", ": the appliance answered 500 Internal Server Error"},
      {302, "moved", ": the appliance answered 302 Found: moved"},
      {413, std::string(600, 'm'), ": the appliance answered 413 Payload Too Large: " + std::string(512, 'm') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ts::ApplianceStub stub({.mode = ts::ApplianceStub::Mode::Answer, .status = c.status, .body = c.body});
    auto r = Upload(stub.Port());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("failed to upload file " + file_ + " to server 127.0.0.1" + c.failure), std::string::npos)
        << r.out;
  }
}

// Nothing listens: no byte of the file went out, and the bar says so on a
// line of its own before the failure is logged.
TEST_F(UploadFailureTest, BarCountsOnlySentBytesAndEndsItsLineFirst) {
  int port = ts::FreePort();
  auto r = Upload(port);
  EXPECT_EQ(r.status, 1) << r.out;
  size_t bar = r.out.find("core-f41fbd4c.zst [");
  size_t failure = r.out.find("Failed to post data to server");
  ASSERT_NE(bar, std::string::npos) << r.out;
  ASSERT_NE(failure, std::string::npos) << r.out;
  EXPECT_LT(bar, failure) << r.out;
  std::string bar_line = r.out.substr(bar, r.out.find('\n', bar) - bar);
  EXPECT_NE(bar_line.find("0 B / 100.0 KiB   0%"), std::string::npos) << bar_line;

  // A whole upload reaches the file's size.
  ts::ApplianceStub stub({});
  r = Upload(stub.Port());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("100.0 KiB / 100.0 KiB 100%\n"), std::string::npos) << r.out;
}

}  // namespace
