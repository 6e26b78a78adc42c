// A slow local HTTP server for the build's runs, and a wait for a file that
// such a run fills.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/support.h"

namespace nerith::testsupport {

// A plain HTTP server on 127.0.0.1 that answers every request with `size`
// bytes: the first `head` bytes at once, then, trickling, one byte every
// 50 ms, or else the rest only once the test releases it. The bytes are a
// pattern, or the `body` given.
class SlowServer {
 public:
  SlowServer(uint64_t size, uint64_t head, bool trickle) : size_(size), head_(head), trickle_(trickle) {
    fd_ = ListenOnLoopback(8, &port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  // Answers with `body`, holding all but its first `head` bytes until the
  // test releases it.
  SlowServer(std::string body, uint64_t head)
      : size_(body.size()), head_(head), trickle_(false), body_(std::move(body)) {
    fd_ = ListenOnLoopback(8, &port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  bool ok() const { return fd_ >= 0; }
  ~SlowServer() {
    stop_ = true;
    Release();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits (up to a minute) until a request is being held.
  bool WaitForHeld() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::minutes(1), [&] { return held_ > 0; });
  }

 private:

  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Answer(c);
      ::close(c);
    }
  }
  bool Send(int c, uint64_t n) {
    static const std::string chunk(64 << 10, 'a');
    while (n > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, chunk.size()));
      const char* data = body_.empty() ? chunk.data() : body_.data() + sent_;
      ssize_t w = ::send(c, data, k, MSG_NOSIGNAL);
      if (w <= 0) return false;
      n -= static_cast<uint64_t>(w);
      sent_ += static_cast<uint64_t>(w);
    }
    return true;
  }
  void Answer(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
    if (::send(c, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return;
    sent_ = 0;
    if (!Send(c, std::min(head_, size_))) return;
    if (trickle_) {
      while (!stop_ && sent_ < size_ && Send(c, 1)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    std::unique_lock lk(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return released_ || stop_.load(); });
    lk.unlock();
    Send(c, size_ - sent_);
  }

  uint64_t size_, head_;
  bool trickle_;
  int fd_ = -1;
  int port_ = 0;
  uint64_t sent_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int held_ = 0;
  std::string body_;
  std::thread thread_;
};

// Waits (up to a minute) until the file holds at least `bytes` bytes.
inline bool WaitForSize(const std::string& path, uint64_t bytes) {
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace nerith::testsupport
