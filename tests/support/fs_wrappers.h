// File-system handles for tests that make one call fail: each hands every
// call on to the operating system's handle, and a test overrides only what
// it breaks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/fs/fs.h"

namespace nerith::testing_support {

// A file-system handle that hands every call to the operating system's.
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

// A file that hands every call to the file it wraps.
class DelegatingFile : public fs::File {
 public:
  explicit DelegatingFile(std::unique_ptr<fs::File> f) : f_(std::move(f)) {}
  Result<size_t> Read(char* b, size_t n) override { return f_->Read(b, n); }
  Error Write(std::string_view b) override { return f_->Write(b); }
  Error Sync() override { return f_->Sync(); }
  Error Close() override { return f_->Close(); }
  const std::string& Name() const override { return f_->Name(); }
  int Fd() const override { return f_->Fd(); }

 protected:
  std::unique_ptr<fs::File> f_;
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

}  // namespace nerith::testing_support
