// Shared support of the archive, signing and process tests: a scratch
// directory, captured log entries and a runner for the independent tools the
// tests check our files with.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/fs/fs.h"
#include "platform/logging/logger.h"

namespace nerith {
// Lets test expectations print an error.
inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << (e ? e.Message() : "<nil>"); }
}  // namespace nerith

namespace nerith::testing_support {

// Records the message of every log entry.
class EntryRecorder : public logging::Hook {
 public:
  void Fire(const logging::Entry& e) override {
    std::lock_guard<std::mutex> l(mu);
    messages.push_back(e.message);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(mu);
    return std::move(messages);
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

inline EntryRecorder& Recorder() {
  static EntryRecorder* r = [] {
    auto h = std::make_shared<EntryRecorder>();
    logging::StandardLogger().AddHook(h);
    return h.get();
  }();
  return *r;
}

class Discard : public logging::Writer {
 public:
  nerith::Error Write(std::string_view) override { return {}; }
};

// A file-system handle that hands every call to the operating system's; a
// test overrides the calls it makes fail.
class DelegatingFs : public fs::Fs {
 public:
  Result<std::unique_ptr<fs::File>> Open(const std::string& p) override { return os().Open(p); }
  Result<std::unique_ptr<fs::File>> OpenFile(const std::string& p, int f, mode_t m) override {
    return os().OpenFile(p, f, m);
  }
  Result<std::unique_ptr<fs::File>> Create(const std::string& p) override { return os().Create(p); }
  Result<std::string> ReadFile(const std::string& p) override { return os().ReadFile(p); }
  Error WriteFile(const std::string& p, std::string_view b, mode_t m) override { return os().WriteFile(p, b, m); }
  Result<fs::FileInfo> Stat(const std::string& p) override { return os().Stat(p); }
  Result<fs::FileInfo> Lstat(const std::string& p) override { return os().Lstat(p); }
  Error Remove(const std::string& p) override { return os().Remove(p); }
  Error RemoveAll(const std::string& p) override { return os().RemoveAll(p); }
  Error Rename(const std::string& a, const std::string& b) override { return os().Rename(a, b); }
  Error Mkdir(const std::string& p, mode_t m) override { return os().Mkdir(p, m); }
  Error MkdirAll(const std::string& p, mode_t m) override { return os().MkdirAll(p, m); }
  Result<std::vector<fs::FileInfo>> ReadDir(const std::string& p) override { return os().ReadDir(p); }
  Error Walk(const std::string& r, const fs::WalkFunc& fn) override { return os().Walk(r, fn); }
  Result<std::string> RealPath(const std::string& p) override { return os().RealPath(p); }

 protected:
  static fs::Fs& os() { return fs::OSFS(); }
};

// A DelegatingFs whose Create hands out the new file wrapped in a File of type
// F, made from the operating system's file.
template <class F>
class WrappingCreateFs : public DelegatingFs {
 public:
  Result<std::unique_ptr<fs::File>> Create(const std::string& p) override {
    auto f = os().Create(p);
    if (!f) return f;
    return std::unique_ptr<fs::File>(new F(std::move(*f)));
  }
};

struct ToolResult {
  int status = -1;
  std::string out;
};

// Runs a shell line of the test (fixed texts and scratch paths only).
inline ToolResult Tool(const std::string& line) {
  ToolResult r;
  FILE* p = ::popen((line + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nerith-archives-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Recorder().Take();
    prev_ = logging::StandardLogger().Output();
    logging::StandardLogger().SetOutput(std::make_shared<Discard>());
  }
  void TearDown() override {
    logging::StandardLogger().SetOutput(prev_);
    fs::OSFS().RemoveAll(dir_);
  }
  std::string P(std::string_view rel) const { return fs::Join(dir_, rel); }
  void Write(std::string_view rel, std::string_view bytes, mode_t mode = 0644) {
    ASSERT_FALSE(fs::OSFS().MkdirAll(fs::Dir(P(rel)), 0755));
    ASSERT_FALSE(fs::OSFS().WriteFile(P(rel), bytes, mode));
    ::chmod(P(rel).c_str(), mode);
  }
  std::string Read(std::string_view rel) const {
    auto r = fs::OSFS().ReadFile(P(rel));
    return r ? *r : "<missing>";
  }
  bool Exists(std::string_view rel) const { return static_cast<bool>(fs::OSFS().Lstat(P(rel))); }

  std::string dir_;
  std::shared_ptr<logging::Writer> prev_;
};

}  // namespace nerith::testing_support
