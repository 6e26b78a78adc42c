// Runs of `nerith-edge upload` against the appliance stub on 127.0.0.1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/servers/appliance/appliance_stub.h"
#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;

namespace {

using ts::LastLine;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::WriteFile(tmp_.path() + "/home/.keep", "");
    // Bytes of every value, so nothing in the form is mangled on the way.
    for (int i = 0; i < 3 * 1024 * 1024; ++i) payload_.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
    file_ = tmp_.path() + "/content-f41fbd4c/core-f41fbd4c.zst";
    ts::WriteFile(file_, payload_);
  }
  ts::ProcResult Upload(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "upload");
    env.insert(env.end(), {"HOME=" + tmp_.path() + "/home", "http_proxy=", "HTTP_PROXY="});
    return ts::RunNerithEdge(std::move(args), {.env = env});
  }
  ts::TempDir tmp_;
  std::string payload_;
  std::string file_;
};

std::string Basic(const std::string& token) {
  // base64("tarvo:" + token) for the tokens used here.
  if (token == "804917") return "Basic dGFydm86ODA0OTE3";
  return "Basic dGFydm86";  // "tarvo:"
}

TEST_F(UploadTest, StreamsTheFormWithAuthenticationAndProgress) {
  struct Case {
    std::vector<std::string> extra;
    std::string token;
    std::string packageType;
  } cases[] = {
      {{"--token", "804917"}, "804917", "core"},
      {{"--token", "804917", "--app"}, "804917", "core"},
      {{"--cluster-export"}, "", "clusterExport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packageType + " token=" + c.token);
    ts::ApplianceStub stub({});
    std::vector<std::string> args = {"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Upload(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("uploading file core-f41fbd4c.zst to appliance"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("upload accepted"), std::string::npos) << r.err;
    // The progress bar on standard output reaches the file's size.
    EXPECT_NE(r.out.find("3.0 MiB"), std::string::npos) << r.out;

    auto recs = stub.Records();
    ASSERT_EQ(recs.size(), 1u);
    const auto& rec = recs[0];
    EXPECT_EQ(rec.path, "/upload");
    EXPECT_EQ(rec.authorization, Basic(c.token));
    EXPECT_EQ(rec.transfer_encoding, "chunked");
    EXPECT_FALSE(rec.has_content_length);
    EXPECT_EQ(rec.content_type.rfind("multipart/form-data; boundary=", 0), 0u) << rec.content_type;
    ASSERT_EQ(rec.parts.size(), 2u);
    EXPECT_EQ(rec.parts[0].name, "file");
    EXPECT_EQ(rec.parts[0].filename, "core-f41fbd4c.zst");
    EXPECT_EQ(rec.parts[0].content_type, "application/octet-stream");
    EXPECT_TRUE(rec.parts[0].data == payload_) << "file bytes differ, " << rec.parts[0].data.size() << " bytes";
    EXPECT_EQ(rec.parts[1].name, "package-type");
    EXPECT_EQ(rec.parts[1].filename, "");
    EXPECT_EQ(rec.parts[1].data, c.packageType);
  }
}

TEST_F(UploadTest, EmptyFileIsSentAsAnEmptyPart) {
  ts::ApplianceStub stub({});
  ts::WriteFile(tmp_.path() + "/empty.tar", "");
  auto r = Upload({"127.0.0.1", "-p", std::to_string(stub.Port()), "-f", tmp_.path() + "/empty.tar"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto recs = stub.Records();
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0].parts.size(), 2u);
  EXPECT_EQ(recs[0].parts[0].filename, "empty.tar");
  EXPECT_EQ(recs[0].parts[0].data, "");
}

// Failures of the upload end the command with status 1; a refusing
// appliance's answer is still logged.
TEST_F(UploadTest, FailuresEndWithStatusOne) {
  {
    ts::ApplianceStub stub({.mode = ts::ApplianceStub::Mode::Answer, .status = 401, .body = "bad upload token"});
    auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file_, "--token", "nope"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("bad upload token"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed to upload file " + file_ + " to server 127.0.0.1"), std::string::npos) << r.err;
  }
  {
    ts::ApplianceStub stub({.mode = ts::ApplianceStub::Mode::Drop});
    auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file_});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to post data to server http://127.0.0.1:" + std::to_string(stub.Port()) + "/upload"),
              std::string::npos)
        << r.err;
  }
  {
    int port = ts::FreePort();  // nothing listens there
    auto r = Upload({"127.0.0.1", "--port", std::to_string(port), "-f", file_});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to post data to server"), std::string::npos) << r.err;
  }
  {
    auto r = Upload({"127.0.0.1", "--port", "1", "-f", tmp_.path() + "/missing.zst"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to open file " + tmp_.path() + "/missing.zst"), std::string::npos) << r.err;
  }
}

// Only a regular file is sent: anything else is refused, naming the file,
// before a byte goes out (a directory used to go out as a cut form that
// the appliance's 2xx made a success).
TEST_F(UploadTest, WhatIsNotARegularFileIsRefusedBeforeSending) {
  const std::string dir = tmp_.path() + "/content-f41fbd4c";
  const std::string fifo = tmp_.path() + "/core.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file, cause;
  } cases[] = {
      {dir, "is a directory"},
      {fifo, "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ts::ApplianceStub stub({});
    auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", c.file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Failed to open file " + c.file + ": " + c.cause), std::string::npos) << r.err;
    EXPECT_NE(LastLine(r.err).find("level=fatal msg=\"failed to upload file " + c.file + " to server 127.0.0.1: " + c.cause + "\""),
              std::string::npos)
        << r.err;
    stub.Stop();
    EXPECT_TRUE(stub.Records().empty());
  }
}

// A file that fails to read (here at its first byte: the process's own
// memory file, a regular file whose offset 0 is never mapped) aborts the
// request: the appliance gets no whole form, and the run ends with the
// cause.
TEST_F(UploadTest, AFileThatFailsToReadIsNotSentAsAWholeForm) {
  const std::string file = "/proc/self/mem";
  ts::ApplianceStub stub({});
  auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Failed to copy data " + file + ": read " + file + ": input/output error"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("upload accepted"), std::string::npos) << r.err;
  EXPECT_NE(LastLine(r.err).find("level=fatal msg=\"failed to upload file " + file + " to server 127.0.0.1: read " + file +
                                 ": input/output error\""),
            std::string::npos)
      << r.err;
  stub.Stop();
  for (const auto& rec : stub.Records()) EXPECT_FALSE(rec.complete);
}

// A file emptied by another program while it is sent (here once the
// appliance has its first bytes) is not sent as a whole form: the run ends
// with status 1 and says how far the file went of the size it had.
TEST_F(UploadTest, AFileCutShortWhileItIsSentFailsTheRun) {
  const std::string file = tmp_.path() + "/core-64m.zst";
  constexpr uint64_t kSize = 64 << 20;
  ts::WriteFile(file, std::string(kSize, 'b'));
  uint64_t first = 0;  // file bytes the appliance had when the file was emptied
  ts::ApplianceStub stub({.on_file_bytes = [&](uint64_t got) {
    if (first == 0 && ::truncate(file.c_str(), 0) == 0) first = got;
  }});
  auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file});
  stub.Stop();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("upload accepted"), std::string::npos) << r.err;
  for (const auto& rec : stub.Records()) EXPECT_FALSE(rec.complete);
  ASSERT_GT(first, 0u);
  const std::string last = LastLine(r.err);
  const std::string head = "level=fatal msg=\"failed to upload file " + file + " to server 127.0.0.1: " + file +
                           " changed while it was sent: it ended after ";
  const std::string tail = " of 67108864 bytes\"";
  ASSERT_NE(last.find(head), std::string::npos) << last;
  ASSERT_NE(last.find(tail), std::string::npos) << last;
  // It ended after the bytes the appliance had, and before the whole file.
  const uint64_t ended = std::strtoull(last.c_str() + last.find(head) + head.size(), nullptr, 10);
  EXPECT_GE(ended, first);
  EXPECT_LT(ended, kSize);
}

// Waits until the file system stamps a new file with later times than
// `file` has, so that any change to `file` from now on moves its times,
// however coarse the clock that stamps them.
void WaitForTheClockToPass(const std::string& file) {
  struct stat was;
  ASSERT_EQ(::stat(file.c_str(), &was), 0);
  const std::string probe = file + ".clock";
  auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  for (;;) {
    ts::WriteFile(probe, "");
    struct stat now;
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (later(now.st_mtim, was.st_mtim) && later(now.st_ctim, was.st_ctim)) break;
  }
  ::unlink(probe.c_str());
}

// Changes made to a file while it is sent (once the appliance has its first
// bytes; it reads no further until the change is made). The file is far
// larger than what the connection holds in between, so the change comes
// before its last byte is read.
// A file written over at its own size is not sent as a whole form of old and
// new bytes: the run ends with status 1 and says the file changed. `cp`
// empties the file before it writes it again, so the run may see it end
// early as well.
// A change of the file's status alone, as a backup tool makes when it puts
// the access time back after reading, or a chmod, leaves its bytes as they
// were: the upload goes through and the appliance has them all.
TEST_F(UploadTest, AFileChangedWhileItIsSentFailsTheRunOnlyWhenItWasWrittenTo) {
  const std::string file = tmp_.path() + "/bundle.zst";
  const std::string other = tmp_.path() + "/other.zst";
  constexpr size_t kSize = 64 << 20;
  ts::WriteFile(other, std::string(kSize, 'n'));
  auto run = [](std::vector<std::string> argv) {
    auto r = ts::RunProcess(std::move(argv));
    EXPECT_EQ(r.status, 0) << r.err;
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    std::optional<std::string> cause;  // none when the upload goes through; "" when either cause may show
  } cases[] = {
      {"rewritten in place",
       [&] {
         // The new bytes over the old ones, without truncating.
         int fd = ::open(file.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string bytes(kSize, 'n');
         EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
       },
       "it was written to"},
      {"copied over", [&] { run({"cp", other, file}); }, ""},
      {"its access time put back and its mode changed",
       [&] {
         struct stat was, now;
         ASSERT_EQ(::stat(file.c_str(), &was), 0);
         run({"touch", "-a", "-r", file, file});
         run({"chmod", "0400", file});
         // Only the change time tells it.
         ASSERT_EQ(::stat(file.c_str(), &now), 0);
         auto ns = [](const timespec& t) { return std::pair(t.tv_sec, t.tv_nsec); };
         EXPECT_NE(ns(now.st_ctim), ns(was.st_ctim));
         EXPECT_EQ(ns(now.st_mtim), ns(was.st_mtim));
         EXPECT_EQ(now.st_size, was.st_size);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    ts::WriteFile(file, std::string(kSize, 'o'));
    WaitForTheClockToPass(file);
    bool changed = false;
    ts::ApplianceStub stub({.on_file_bytes = [&](uint64_t) {
      if (changed) return;
      changed = true;
      c.change();
    }});
    auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file});
    stub.Stop();
    EXPECT_TRUE(changed);
    auto recs = stub.Records();
    if (!c.cause) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("upload accepted"), std::string::npos) << r.err;
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_TRUE(recs[0].complete);
      ASSERT_EQ(recs[0].parts.size(), 2u);
      EXPECT_TRUE(recs[0].parts[0].data == std::string(kSize, 'o'))
          << "file bytes differ, " << recs[0].parts[0].data.size() << " bytes";
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("upload accepted"), std::string::npos) << r.err;
    for (const auto& rec : recs) EXPECT_FALSE(rec.complete);
    const std::string failure = "level=fatal msg=\"failed to upload file " + file + " to server 127.0.0.1: " + file +
                                " changed while it was sent: " + *c.cause;
    EXPECT_NE(LastLine(r.err).find(failure), std::string::npos) << LastLine(r.err);
  }
}

TEST_F(UploadTest, ArgumentsAndDefaults) {
  ts::ApplianceStub stub({});
  const std::string port = std::to_string(stub.Port());
  // No host, or two: refused by the command framework, nothing sent.
  for (auto args : {std::vector<std::string>{"-p", port, "-f", file_},
                    std::vector<std::string>{"127.0.0.1", "127.0.0.2", "-p", port, "-f", file_}}) {
    auto r = Upload(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("arg(s), received"), std::string::npos) << r.err;
  }
  // Without --file nothing is sent, and the address is not looked at.
  for (const std::string& address : {"127.0.0.1", "0x7f.1"}) {
    auto r = Upload({address, "-p", port});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(stub.Records().empty());
  // The port defaults to 5082.
  auto help = Upload({"--help"});
  EXPECT_NE(help.out.find("port to use for uploading (default \"5082\")"), std::string::npos) << help.out;
}

// An address that carries a port is sent to that port; a malformed one is
// refused before anything is sent.
TEST_F(UploadTest, AddressWithPortIsUsedAndMalformedOnesAreRefused) {
  ts::ApplianceStub stub({});
  const std::string port = std::to_string(stub.Port());
  auto r = Upload({"127.0.0.1:" + port, "-p", "1", "-f", file_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stub.Records().size(), 1u);

  // Numbers in other forms than four decimal parts, which the HTTP library
  // would read as 127.0.0.1 and send the token there.
  for (const std::string& bad : std::vector<std::string>{"127.0.0.1:1:" + port, "127.0.0.1:x", "http://127.0.0.1:" + port,
                                                        "[::1", "127.0.0.1/upload", "0177.0.0.1:" + port,
                                                        "0x7f.1:" + port, "2130706433:" + port, "127.1:" + port,
                                                        "127.0.0.1.:" + port}) {
    SCOPED_TRACE(bad);
    r = Upload({bad, "-p", port, "-f", file_});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("invalid appliance address \\\"" + bad + "\\\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("uploading file"), std::string::npos) << r.err;
  }
  // User information and no port: refused before the rest is read, so the
  // password is never taken for a port and quoted in the reason, neither on
  // standard error nor in the log file.
  const std::string log = tmp_.path() + "/upload.log";
  for (bool to_log : {false, true}) {
    SCOPED_TRACE(to_log ? "--logfile" : "standard error");
    std::vector<std::string> args = {"bob:secret@10.0.0.5", "-p", port, "-f", file_};
    if (to_log) args.insert(args.begin(), {"--logfile", log});
    r = Upload(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string logged = to_log ? ts::ReadFile(log) : r.err;
    EXPECT_NE(LastLine(logged).find("level=fatal msg=\"invalid appliance address \\\"bob:xxxxx@10.0.0.5\\\": "
                                    "expected <host>, <host>:<port>, <IPv6 address> or [<IPv6 address>]:<port>\""),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("uploading file"), std::string::npos) << logged;
    for (const std::string& out : {r.out, r.err, logged}) EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  }
  r = Upload({"127.0.0.1", "-p", "50 82", "-f", file_});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("invalid --port: port \\\"50 82\\\" is not a number from 1 to 65535"), std::string::npos) << r.err;
  EXPECT_EQ(stub.Records().size(), 1u);
}

// The token may come from TARVO_EDGE_TOKEN, so it need not show in the
// process list; a --token on the command line wins.
TEST_F(UploadTest, TokenFromTheEnvironmentUnlessTheFlagIsGiven) {
  struct Case {
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {
      {{}, Basic("804917")},
      {{"--token", ""}, Basic("")},
  };
  for (const auto& c : cases) {
    ts::ApplianceStub stub({});
    std::vector<std::string> args = {"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Upload(args, {"TARVO_EDGE_TOKEN=804917"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto recs = stub.Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].authorization, c.expected);
  }
  auto help = Upload({"--help"});
  EXPECT_NE(help.out.find("(read from TARVO_EDGE_TOKEN when the flag is not given)"), std::string::npos) << help.out;
}

}  // namespace

// The appliance's answer is logged up to a bound, not read whole.
TEST_F(UploadTest, AHugeAnswerIsLoggedUpToABound) {
  ts::ApplianceStub stub({.mode = ts::ApplianceStub::Mode::Answer, .status = 200, .body = std::string(4 << 20, 'A')});
  auto r = Upload({"127.0.0.1", "--port", std::to_string(stub.Port()), "-f", file_});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(std::string(64 << 10, 'A') + " [answer cut at 64 KiB]"), std::string::npos);
  EXPECT_LT(r.err.size(), 1u << 20);
}
