#include "pkg/services/tarvo-cli/cmd/upload.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "pkg/fs/fs.h"
#include "tests/servers/appliance/appliance_stub.h"
#include "tests/support/fs_wrappers.h"
#include "tests/support/support.h"

namespace nerith::cmd {
namespace {

// The appliance address of the command line, with the --port value: its own
// port wins, IPv6 goes in brackets, and anything else is refused.
TEST(ApplianceUploadURL, UsesTheAddressPortAndRefusesMalformedOnes) {
  struct Case {
    std::string address, port, want;  // want "" means refused
  } cases[] = {
      {"10.0.0.5", "5082", "http://10.0.0.5:5082/upload"},
      {"appliance.local", "5082", "http://appliance.local:5082/upload"},
      {"127.0.0.1:1", "5082", "http://127.0.0.1:1/upload"},
      {"[fe80::1]:9000", "5082", "http://[fe80::1]:9000/upload"},
      {"[::1]", "5082", "http://[::1]:5082/upload"},
      {"fe80::1", "7000", "http://[fe80::1]:7000/upload"},
      {"[fe80::1%eth0]:9000", "5082", "http://[fe80::1%25eth0]:9000/upload"},
      // Names that only begin or end like numbers, and the one numeric form
      // that reads the same everywhere.
      {"1host", "5082", "http://1host:5082/upload"},
      {"host1.example", "5082", "http://host1.example:5082/upload"},
      {"0x", "5082", "http://0x:5082/upload"},
      {"0xg.example", "5082", "http://0xg.example:5082/upload"},
      {"1e1", "5082", "http://1e1:5082/upload"},
      {"1.2.3.4.5", "5082", "http://1.2.3.4.5:5082/upload"},
      {"0.0.0.0", "5082", "http://0.0.0.0:5082/upload"},
      {"255.255.255.255:80", "5082", "http://255.255.255.255:80/upload"},
      // Numbers the HTTP library reads as another IPv4 address than the
      // text seems to name, or as a name no host has.
      {"010.0.0.1", "5082", ""},
      {"0177.0.0.1", "5082", ""},
      {"0x7f.1", "5082", ""},
      {"0X7F.0.0.1", "5082", ""},
      {"2130706433", "5082", ""},
      {"127.1", "5082", ""},
      {"127.0.1", "5082", ""},
      {"127.0.0.1.", "5082", ""},
      {"127.0.0.1.:5082", "5082", ""},
      {"0", "5082", ""},
      {"00", "5082", ""},
      {"1.2.3.256", "5082", ""},
      {"1.08.0.1", "5082", ""},
      {"4294967296", "5082", ""},
      {"", "5082", ""},
      {"127.0.0.1:1:5082", "5082", ""},
      {"127.0.0.1:", "5082", ""},
      {"127.0.0.1:0", "5082", ""},
      {"127.0.0.1:65536", "5082", ""},
      {"127.0.0.1:8o", "5082", ""},
      {"http://127.0.0.1", "5082", ""},
      {"127.0.0.1/upload", "5082", ""},
      {"user@127.0.0.1", "5082", ""},
      {"bob:secret@10.0.0.5", "5082", ""},
      {"bob:secret@10.0.0.5:9000", "5082", ""},
      {"a b", "5082", ""},
      {"[::1", "5082", ""},
      {"[::1]x", "5082", ""},
      {"[::1]x5082", "5082", ""},
      {"[::1]5082", "5082", ""},
      {"[fe80::1%abcdefghijklmno]", "5082", "http://[fe80::1%25abcdefghijklmno]:5082/upload"},
      {"[fe80::1%abcdefghijklmnop]", "5082", ""},
      {std::string("[fe80::1\0%eth0]:9000", 20), "5082", ""},
      {std::string("fe80::1\0:1", 10), "5082", ""},
      {"[not-v6]:80", "5082", ""},
      {"fe80::zz", "5082", ""},
      {"10.0.0.5", "", ""},
      {"10.0.0.5", "50 82", ""},
  };
  for (const auto& c : cases) {
    auto got = ApplianceUploadURL(c.address, c.port);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.address << " " << c.port << " gave " << *got;
    } else {
      ASSERT_TRUE(got) << c.address << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(ApplianceUploadURL("127.0.0.1:1:5082", "5082").error().Message(),
            "invalid appliance address \"127.0.0.1:1:5082\": expected <host>, <host>:<port>, <IPv6 address> or "
            "[<IPv6 address>]:<port>");
  EXPECT_EQ(ApplianceUploadURL("0x7f.1:5082", "5082").error().Message(),
            "invalid appliance address \"0x7f.1:5082\": a numeric host is written as four decimal numbers from 0 to "
            "255 without leading zeros");
  EXPECT_EQ(ApplianceUploadURL("[::1]5082", "5082").error().Message(),
            "invalid appliance address \"[::1]5082\": \"5082\" after the address");
  // User information is refused before the rest is read: with no port, the
  // password would otherwise be read as one and quoted in the reason.
  EXPECT_EQ(ApplianceUploadURL("bob:secret@10.0.0.5", "5082").error().Message(),
            "invalid appliance address \"bob:xxxxx@10.0.0.5\": expected <host>, <host>:<port>, <IPv6 address> or "
            "[<IPv6 address>]:<port>");
}

// The operating system's handle, except that every file it opens fails to
// read once `good` bytes have been read from it, as a failing disk does.
class FailingReadFs final : public testing_support::DelegatingFs {
 public:
  explicit FailingReadFs(uint64_t good) : good_(good) {}
  Result<std::unique_ptr<fs::File>> Open(const std::string& p) override { return Wrap(os().Open(p)); }
  Result<std::unique_ptr<fs::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
    return Wrap(os().OpenFile(p, flags, mode));
  }

 private:
  Result<std::unique_ptr<fs::File>> Wrap(Result<std::unique_ptr<fs::File>> f) {
    if (!f) return f;
    return std::unique_ptr<fs::File>(new FailingFile(std::move(*f), good_));
  }
  class FailingFile final : public testing_support::DelegatingFile {
   public:
    FailingFile(std::unique_ptr<fs::File> f, uint64_t good) : DelegatingFile(std::move(f)), left_(good) {}
    Result<size_t> Read(char* buf, size_t n) override {
      if (left_ == 0) return Fail(fs::PathError("read", f_->Name(), EIO));
      auto got = f_->Read(buf, std::min<uint64_t>(n, left_));
      if (got) left_ -= *got;
      return got;
    }

   private:
    uint64_t left_;
  };
  uint64_t good_;
};

// A file whose read fails part-way: the request is aborted, so the appliance
// never gets a whole form (not even when it would have accepted it), and the
// read failure is the upload's failure. Failing at once, or after more bytes
// than the pipe between the body task and the request holds, ends the same.
TEST(UploadingContentToAppliance, AReadFailureInTheFileAbortsTheRequest) {
  testsupport::TempDir tmp;
  const std::string file = tmp.path() + "/core-f41fbd4c.zst";
  testsupport::WriteFile(file, std::string(2 << 20, 'c'));
  for (uint64_t good : {uint64_t{0}, uint64_t{100} << 10, uint64_t{1} << 20}) {
    SCOPED_TRACE(good);
    testsupport::ApplianceStub stub({});
    FailingReadFs fsys(good);
    const std::string url = "http://127.0.0.1:" + std::to_string(stub.Port()) + "/upload";
    Error err = UploadingContentToAppliance(fsys, url, file, "core", "804917");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "read " + file + ": input/output error");
    // Whatever reached the appliance, it is not a whole form.
    stub.Stop();
    for (const auto& rec : stub.Records()) {
      EXPECT_FALSE(rec.complete);
      if (!rec.parts.empty()) EXPECT_LE(rec.parts[0].data.size(), good);
    }
  }
}

// The operating system's handle, except that each file it opens reads
// through `read`, given the file, the buffer and the number of the call.
class ScriptedReadFs final : public testing_support::DelegatingFs {
 public:
  using ReadFunc = std::function<Result<size_t>(fs::File& f, char* buf, size_t n, int call)>;
  explicit ScriptedReadFs(ReadFunc read) : read_(std::move(read)) {}
  Result<std::unique_ptr<fs::File>> Open(const std::string& p) override { return Wrap(os().Open(p)); }
  Result<std::unique_ptr<fs::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
    return Wrap(os().OpenFile(p, flags, mode));
  }

 private:
  class ScriptedFile final : public testing_support::DelegatingFile {
   public:
    ScriptedFile(std::unique_ptr<fs::File> f, const ReadFunc& read) : DelegatingFile(std::move(f)), read_(read) {}
    Result<size_t> Read(char* buf, size_t n) override { return read_(*f_, buf, n, calls_++); }

   private:
    const ReadFunc& read_;
    int calls_ = 0;
  };
  Result<std::unique_ptr<fs::File>> Wrap(Result<std::unique_ptr<fs::File>> f) {
    if (!f) return f;
    return std::unique_ptr<fs::File>(new ScriptedFile(std::move(*f), read_));
  }
  ReadFunc read_;
};

std::string UploadURL(const testsupport::ApplianceStub& stub) {
  return "http://127.0.0.1:" + std::to_string(stub.Port()) + "/upload";
}

// The race lost: the path names a regular file whenever it is looked at, but
// a named pipe has taken the file's place by the time it is opened.
class SwappedForAPipeFs final : public testing_support::DelegatingFs {
 public:
  Result<fs::FileInfo> Stat(const std::string& p) override { return Regular(p); }
  Result<fs::FileInfo> Lstat(const std::string& p) override { return Regular(p); }
  Result<std::unique_ptr<fs::File>> Open(const std::string& p) override {
    Swap(p);
    return os().Open(p);
  }
  Result<std::unique_ptr<fs::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
    Swap(p);
    return os().OpenFile(p, flags, mode);
  }

 private:
  static fs::FileInfo Regular(const std::string& p) {
    fs::FileInfo info;
    info.name = fs::Base(p);
    info.type = fs::FileType::Regular;
    info.mode = 0600;
    info.size = 4;
    return info;
  }
  static void Swap(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return;
    ::unlink(p.c_str());
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  }
};

// A named pipe is refused at once, whatever the path said when it was looked
// at: the open does not wait for a writer, and what is checked is what was
// opened. The upload runs on a thread of its own; should it still wait in the
// open after a generous deadline, a writer comes and goes to let it on, so
// the test fails instead of hanging. A link to a regular file is still sent.
TEST(UploadingContentToAppliance, RefusesANamedPipeItOpenedAtOnce) {
  testsupport::TempDir tmp;
  const std::string fifo = tmp.path() + "/core.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string swapped = tmp.path() + "/core-f41fbd4c.zst";
  testsupport::WriteFile(swapped, "core");
  SwappedForAPipeFs swapping;
  struct Case {
    std::string name;
    fs::Fs& fsys;
    std::string file;
  } cases[] = {
      {"a named pipe at the path", fs::OSFS(), fifo},
      {"a named pipe put in the file's place after it was looked at", swapping, swapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ApplianceStub stub({});
    auto done = std::async(std::launch::async,
                           [&] { return UploadingContentToAppliance(c.fsys, UploadURL(stub), c.file, "core", "804917"); });
    const bool blocked = done.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
    if (blocked) {
      int w = ::open(c.file.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    Error err = done.get();
    EXPECT_FALSE(blocked) << "the upload waited for a writer of the named pipe";
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "not a regular file");
    stub.Stop();
    EXPECT_TRUE(stub.Records().empty());
  }

  const std::string target = tmp.path() + "/content/core-f41fbd4c.zst";
  testsupport::WriteFile(target, std::string(300 << 10, 't'));
  const std::string link = tmp.path() + "/core-link.zst";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  testsupport::ApplianceStub stub({});
  Error err = UploadingContentToAppliance(UploadURL(stub), link, "core", "804917");
  EXPECT_FALSE(err) << err.Message();
  stub.Stop();
  auto recs = stub.Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].complete);
  ASSERT_EQ(recs[0].parts.size(), 2u);
  EXPECT_EQ(recs[0].parts[0].filename, "core-link.zst");
  EXPECT_TRUE(recs[0].parts[0].data == std::string(300 << 10, 't'));
}

// A file that another program cuts short or extends while it is sent: what
// is sent is its size when it was opened, so it has changed; the request is
// aborted, and the change is the upload's failure. The file's reads come in
// 64 KiB pieces; the change comes after the first.
TEST(UploadingContentToAppliance, AFileThatChangesWhileItIsSentFailsTheUpload) {
  testsupport::TempDir tmp;
  const std::string file = tmp.path() + "/core-f41fbd4c.zst";
  constexpr off_t kSize = 1 << 20;
  struct Case {
    std::string name;
    off_t changed_size;
    std::string cause;
  } cases[] = {
      {"cut short", 100 << 10, "it ended after 102400 of 1048576 bytes"},
      {"emptied", 0, "it ended after 65536 of 1048576 bytes"},
      {"extended", kSize + 1, "it grew beyond its 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(file, std::string(kSize, 'c'));
    ScriptedReadFs fsys([&](fs::File& f, char* buf, size_t n, int call) {
      auto got = f.Read(buf, std::min<size_t>(n, 64 << 10));
      if (call == 0) EXPECT_EQ(::truncate(file.c_str(), c.changed_size), 0);
      return got;
    });
    testsupport::ApplianceStub stub({});
    Error err = UploadingContentToAppliance(fsys, UploadURL(stub), file, "core", "804917");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), file + " changed while it was sent: " + c.cause);
    stub.Stop();
    for (const auto& rec : stub.Records()) {
      EXPECT_FALSE(rec.complete);
      if (!rec.parts.empty()) EXPECT_LE(rec.parts[0].data.size(), static_cast<size_t>(kSize));
    }
  }
}

// An appliance that answers 200 before the form has come (once 16 KiB of
// the body are there), and ends the connection. The file's first 192 KiB
// read well and go into the pipe to the request in one write, so they are
// all there before the answer; the next read comes only once the answer has
// been sent. The stub takes the body in slowly, so the request is still
// sending when the answer comes, and ends well. The upload still fails: with
// the read failure when the next read fails, and because the appliance
// stopped taking the form when it reads well. The appliance has no whole
// form either way.
TEST(UploadingContentToAppliance, AnEarlyAnswerDoesNotMakeAnUnsentFileASuccess) {
  testsupport::TempDir tmp;
  const std::string file = tmp.path() + "/core-f41fbd4c.zst";
  testsupport::WriteFile(file, std::string(1 << 20, 'c'));
  const struct {
    const char* name;
    bool readFails;
    std::string want;
  } cases[] = {
      {"the next read fails", true, "read " + file + ": input/output error"},
      {"the next read goes well", false, "the appliance answered 200 OK before the whole file was sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ApplianceStub stub({.mode = testsupport::ApplianceStub::Mode::AnswerAtOnce, .answer_after = 16 << 10});
    ScriptedReadFs fsys([&](fs::File& f, char* buf, size_t n, int call) -> Result<size_t> {
      if (call == 0) return f.Read(buf, std::min<size_t>(n, 192 << 10));
      if (call == 1) EXPECT_TRUE(stub.WaitForAnswers(1, std::chrono::seconds(60)));
      if (c.readFails) return Fail(fs::PathError("read", f.Name(), EIO));
      return f.Read(buf, n);
    });
    Error err = UploadingContentToAppliance(fsys, UploadURL(stub), file, "core", "804917");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    stub.Stop();
    auto recs = stub.Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_FALSE(recs[0].complete);
  }
}

}  // namespace
}  // namespace nerith::cmd
