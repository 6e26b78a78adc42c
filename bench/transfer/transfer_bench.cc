// Downloads one profile export through the platform handler into a file and
// reports the time taken and the peak memory of the process.
//
//   transfer-bench HOST:PORT CA_FILE OUT_FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "pkg/service-handler/ostrel/v1/handler.h"
#include "platform/http/client.h"

namespace {

// A run sends one download into a file: main builds the handler, swaps in its own HTTP client,
// opens this writer and hands it to the download as the sink. A failed fopen leaves f_ null, so
// ok() has to be checked before the first Write, because fwrite needs a valid stream. The byte
// count grows only after a complete write, and the destructor closes the file.
class FileWriter : public nerith::io::Writer {
 public:
  explicit FileWriter(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~FileWriter() override {
    if (f_) std::fclose(f_);
  }
  bool ok() const { return f_ != nullptr; }
  nerith::Error Write(std::string_view b) override {
    if (std::fwrite(b.data(), 1, b.size(), f_) != b.size()) return nerith::Error::New("short write");
    bytes += b.size();
    return {};
  }
  uint64_t bytes = 0;

 private:
  FILE* f_;
};

// The kernel gives the peak as text such as "VmHWM:    12345 kB"; stol skips the blanks after the
// label and stops at the unit, giving 12345. The result is -1 when no such line is found.
long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: transfer-bench HOST:PORT CA_FILE OUT_FILE\n";
    return 2;
  }
  std::ifstream ca(argv[2]);
  std::stringstream pem;
  pem << ca.rdbuf();
  // Trust the server's certificate through the extra-authorities road.
  auto handler = nerith::ostrel::v1::NewV1OstrelRestHandler("", argv[1], false, "bench-key", "bench-project", false,
                                                              {}, {});
  handler->HttpClient = std::make_shared<nerith::http::Client>(
      nerith::http::NewTransport({.tls = {.ca_pems = {pem.str()}}}));
  FileWriter out(argv[3]);
  if (!out.ok()) {
    std::cerr << "cannot create " << argv[3] << "\n";
    return 1;
  }
  // The clock starts once the client and the output file are ready, so their set-up is not
  // counted.
  auto start = std::chrono::steady_clock::now();
  auto err = handler->DownloadClusterProfilePacksFromCLi("bench", out);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::cerr << "download failed:" << err.Message() << "\n";
    return 1;
  }
  std::printf("bytes=%llu seconds=%.3f peak_rss_kib=%ld\n", static_cast<unsigned long long>(out.bytes), secs,
              PeakRssKiB());
  return 0;
}
