// nerith-platform-server: the local platform server as a program.
//
//   nerith-platform-server [--http] [--fixtures DIR] [--port-file FILE]
//                          [--synthetic PATH=BYTES]...
//
// --synthetic answers PATH with a generated application/octet-stream body of
// BYTES bytes (for transfer benchmarks).
// Prints "listening on <base URL>" and, with --port-file, writes the port
// into FILE; with TLS the certificate is written to FILE.crt beside it. Runs
// until it receives SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "tests/servers/platform/platform_server.h"

int main(int argc, char** argv) {
  nerith::testing::ServerOptions opts;
  std::string port_file;
  std::vector<std::pair<std::string, uint64_t>> synthetic;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--http") {
      opts.tls = false;
    } else if (a == "--fixtures" && i + 1 < argc) {
      opts.fixtures_dir = argv[++i];
    } else if (a == "--synthetic" && i + 1 < argc) {
      std::string spec = argv[++i];
      auto eq = spec.rfind('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--synthetic wants PATH=BYTES\n");
        return 2;
      }
      synthetic.emplace_back(spec.substr(0, eq), std::stoull(spec.substr(eq + 1)));
    } else if (a == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--http] [--fixtures DIR] [--port-file FILE] [--synthetic PATH=BYTES]\n",
                   argv[0]);
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  nerith::testing::PlatformServer server(opts);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start: %s\n", server.StartError().c_str());
    return 1;
  }
  for (const auto& [path, size] : synthetic) {
    server.Always(path, nerith::testing::Step{.content_type = "application/octet-stream", .synthetic_size = size});
  }
  if (!port_file.empty()) {
    if (opts.tls) std::ofstream(port_file + ".crt") << server.CertificatePem();
    std::ofstream tmp(port_file + ".tmp");
    tmp << server.Port() << "\n";
    tmp.close();
    std::rename((port_file + ".tmp").c_str(), port_file.c_str());
  }
  std::printf("listening on %s\n", server.BaseUrl().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  server.Stop();
  return 0;
}
