// A local stand-in for the management platform, for tests, benchmarks and
// demonstrations. It listens on 127.0.0.1 (a free port) over HTTPS with a
// certificate made when it starts (or plain HTTP), answers requests from
// fixture files, records every request, and can be scripted per path.
//
// Answers from fixtures: a request for /a/b is answered with the file
// <fixtures>/a/b.json (as application/json) or <fixtures>/a/b (as
// application/octet-stream), streamed from disk; 404 with a JSON error body
// when neither exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nerith::testing {

struct RecordedRequest {
  std::string method;
  std::string path;      // decoded, without query
  std::string raw_path;  // as sent, without query
  std::string raw_query;
  std::multimap<std::string, std::string> query;   // decoded
  std::multimap<std::string, std::string> headers; // names as received
  std::string body;        // the first 1 MiB of the body; of a multipart body, each part as a
                           // line [part name="N" filename="F"] and its content
  uint64_t body_size = 0;  // the whole body's size (of a multipart body, of its parts' contents)

  std::string Header(const std::string& name) const;  // case-insensitive, first value
  bool HasQuery(const std::string& name) const;
  std::string Query(const std::string& name) const;
};

// One scripted answer.
struct Step {
  int status = 200;
  std::string body;  // sent as is
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  // Instead of `body`: a generated body of this many bytes (a repeating
  // pattern), streamed in pieces; for large downloads.
  std::optional<uint64_t> synthetic_size;
  // Drop the connection after this many body bytes (the announced length is
  // the whole body's).
  std::optional<uint64_t> reset_after;
  // Wait this long before answering (the server's stop ends the wait).
  std::chrono::milliseconds stall{0};
};

struct ServerOptions {
  bool tls = true;
  // With TLS: the certificate (PEM, the chain up to the authority) and key
  // files to present; empty: a fresh self-signed certificate.
  std::string cert_file, key_file;
  std::string fixtures_dir;  // empty: the fixtures beside this server's sources
};

class PlatformServer {
 public:
  explicit PlatformServer(ServerOptions options = {});
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  // Starts listening; false (with a reason in Error()) when that fails.
  bool Start();
  void Stop();
  const std::string& StartError() const { return start_error_; }

  int Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:<port>"
  std::string BaseUrl() const;   // "https://127.0.0.1:<port>"
  // The certificate the server presents (PEM), for clients that trust it.
  const std::string& CertificatePem() const { return cert_pem_; }

  // Answers the next requests for this exact path (any method) with these
  // steps in order; once they are used up, the fixtures answer again.
  void Script(const std::string& path, std::vector<Step> steps);
  // Answers every request for this path with the step (never used up).
  void Always(const std::string& path, Step step);
  void ClearScripts();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
  void ClearRequests();

  struct Impl;

 private:
  ServerOptions options_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string cert_pem_;
  std::string start_error_;
};

// The fixtures folder shipped with the server.
std::string DefaultFixturesDir();

// Writes into a fixtures folder what a build from cluster profiles asks the
// platform before the profiles: the agent's latest version, 4.6.21, and its
// manifest naming `agent_image` and the agent-mode version v4.6.19.
void WriteAgentVersionFixtures(const std::string& fixtures_dir, const std::string& agent_image);

}  // namespace nerith::testing
