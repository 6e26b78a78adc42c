// A handler on the device road (no API key, service token from a device
// store under a temporary root) against the local platform server, with a
// settable clock, recorded retry waits and captured log messages.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/pkg/retry/retry.h"
#include "pkg/fs/fs.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/store/store.h"
#include "platform/logging/logger.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::ostrel::v1 {

inline constexpr const char* kLogin = "/v1/auth/services/edge/login";
inline constexpr const char* kKeyPath = "/v1/services/brume/encryptionKey";
// The 32 characters serve directly as the 32 key bytes; they are not decoded from hexadecimal.
inline constexpr const char* kKey = "0123456789abcdef0123456789abcdef";  // AES-256

// Every log message of the process, kept while a test runs.
class LogCapture : public logging::Hook {
 public:
  void Fire(const logging::Entry& e) override {
    // Messages may come from several threads, so the flag and the text are guarded together.
    std::lock_guard lk(mu);
    if (on) text += e.message + "\n";
  }
  std::mutex mu;
  bool on = false;
  std::string text;
};

// The static is initialised once per process, so the hook is added once however many tests run. A
// second hook would record messages twice. The static also shares ownership, which keeps the
// returned reference valid.
inline LogCapture& Logs() {
  static auto hook = [] {
    auto h = std::make_shared<LogCapture>();
    logging::StandardLogger().AddHook(h);
    return h;
  }();
  return *hook;
}

// "{cipher}" + base64(nonce || AES-GCM(plain) || tag) under kKey.
inline std::string Encipher(const std::string& plain) {
  // A fresh nonce makes two calls with the same text give different results, so tests compare
  // deciphered values. Twelve bytes is the default nonce length for GCM.
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(kKey), nonce);
  std::string ct(plain.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(ct.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(ct.data()) + n, &m);
  // The tag exists only after EVP_EncryptFinal_ex has run.
  unsigned char tag[16];
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(c);
  out += ct.substr(0, n + m);
  out.append(reinterpret_cast<char*>(tag), 16);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero. For "edge-1" the input is 12 + 6 + 16 = 34 bytes, giving 48 characters and a
  // buffer of 49; the resize then drops the zero.
  std::string b64(4 * ((out.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
  b64.resize(len);
  return "{cipher}" + b64;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StartError();
    // The process id and the test name keep tests that run in parallel out of each other's
    // directories.
    root_ = std::filesystem::temp_directory_path() /
            ("nerith-device-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    saved_paths_ = store::GetPaths();
    store::SetPaths({.state_file = (root_ / "state").string(),
                     .token_file = (root_ / "varnhold" / "authToken").string(),
                     .legacy_token_file = (root_ / "legacy").string()});
    // The token must be stored before the handler is created, which picks it up as
    // ServiceAuthToken.
    ASSERT_FALSE(store::PersistAuthToken(fs::FS(), "svc-token"));

    ClearDeviceState();
    // The clock and the sleeper capture this fixture, so TearDown has to remove them before it is
    // destroyed.
    SetClock([this] { return now_; });
    SetAuthRetrySleeper([this](std::chrono::nanoseconds d) { sleeps_.push_back(d); });
    retry::SetOutput([](std::string_view) {});
    {
      // The block releases the lock before the handler is created: Fire takes the same mutex, so
      // logging while it is held would deadlock.
      std::lock_guard lk(Logs().mu);
      Logs().on = true;
      Logs().text.clear();
    }
    // These are default answers; a test replaces one by setting its path again.
    server_.Always(kLogin, testing::Step{.body = R"({"Authorization":"tok-1","isMfa":false})"});
    server_.Always(kKeyPath, testing::Step{.body = std::string(R"({"encryptionKey":")") + kKey + R"("})"});
    server_.Always("/v1/health/ping", testing::Step{.body = R"({"msg":"ok"})"});
    handler_ = NewV1OstrelRestHandler("device-1", server_.HostPort(), /*insecure=*/true, "", "", true, {}, {});
    ASSERT_EQ(handler_->ServiceAuthToken, "svc-token");
  }

  void TearDown() override {
    {
      std::lock_guard lk(Logs().mu);
      Logs().on = false;
      logs_ = Logs().text;
    }
    // No credential reaches the log.
    for (const char* secret : {"svc-token", "tok-1", kKey}) {
      EXPECT_EQ(logs_.find(secret), std::string::npos) << secret << " logged:\n" << logs_;
    }
    SetClock(nullptr);
    SetAuthRetrySleeper(nullptr);
    retry::SetOutput(nullptr);
    ClearDeviceState();
    store::SetPaths(saved_paths_);
    std::filesystem::remove_all(root_);
  }

  // A platform error body with the given code.
  static std::string ErrorBody(const std::string& code) {
    // For "Forbidden" this gives the code "Forbidden" and the message "m-Forbidden".
    return R"({"code":")" + code + R"(","message":"m-)" + code + R"(","ref":"r-1","details":{"k":"v"}})";
  }
  // The one request recorded for path (an empty record when there is not
  // exactly one).
  testing::RecordedRequest OnlyRequest(const std::string& path) {
    auto reqs = server_.RequestsFor(path);
    EXPECT_EQ(reqs.size(), 1u) << path;
    return reqs.size() == 1 ? reqs[0] : testing::RecordedRequest{};
  }

  bool Logged(const std::string& text) {
    std::lock_guard lk(Logs().mu);
    // The copy in logs_ lets a failing check print the text that was searched.
    logs_ = Logs().text;
    return logs_.find(text) != std::string::npos;
  }

  testing::PlatformServer server_;
  std::shared_ptr<V1OstrelRestHandler> handler_;
  // A fixed time, 500000 hours after the epoch; it moves only when a test changes it.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::filesystem::path root_;
  store::Paths saved_paths_;
  std::string logs_;
};

}  // namespace nerith::ostrel::v1
