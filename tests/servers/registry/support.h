// Test support for registry work, on top of tests/support: a Distribution
// registry on 127.0.0.1, a fault-injecting proxy in front of it, and small
// OCI layouts written independently of the code under test.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace nerith::testsupport {

int FreePort();
bool WaitForPort(int port, int timeout_ms);
std::string Sha256Digest(std::string_view data);  // "sha256:<hex>"

class RegistryServer {
 public:
  struct Options {
    bool tls = false;
    std::string user;  // htpasswd (bcrypt) authentication when set
    std::string password;
  };
  RegistryServer();
  explicit RegistryServer(Options o);
  ~RegistryServer();
  bool ok() const { return pid_ > 0; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  const std::string& CertFile() const { return cert_; }

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
  std::string cert_;
};

// A plain-HTTP proxy on 127.0.0.1 that forwards to a registry and injects
// faults into requests matching a rule.
class FaultProxy {
 public:
  enum class Fault { Status503, DropMidBody };
  struct Rule {
    std::string method;        // "GET", "HEAD", "PUT", ...
    std::string path_contains;
    Fault fault;
    int times;                 // how many matching requests get the fault
  };
  explicit FaultProxy(int upstream_port);
  ~FaultProxy();
  void AddRule(Rule r);
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Number of requests seen with this method whose path contains the text.
  int Count(const std::string& method, const std::string& path_contains);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// An OCI layout of test images: "single" (one manifest, two gzip layers of
// random bytes) and "multi" (an index of linux/amd64 and linux/arm64).
struct Fixture {
  std::string dir;
  std::string single;  // manifest digest
  std::string multi;   // index digest
  std::string amd64;   // manifest digests in the index
  std::string arm64;
  std::vector<std::string> single_layers;
};
Fixture WriteFixture(const std::string& dir, size_t layer_bytes, unsigned seed);

// Pushes one image of a layout with skopeo (all platforms).
ProcResult SkopeoPush(const std::string& layout_dir, const std::string& name, const std::string& dest,
                      const std::vector<std::string>& extra = {});

}  // namespace nerith::testsupport
