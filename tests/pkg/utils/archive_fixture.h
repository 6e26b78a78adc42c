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
#include "tests/support/fs_wrappers.h"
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
