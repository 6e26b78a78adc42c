// Driver of bench/models/run.sh: times one way of reading and writing a
// cluster record and reports the time and the peak memory of this process.
//
//   bench_models generate FILE     writes the synthetic record
//   bench_models models FILE       UnmarshalBinary, Validate, MarshalBinary
//   bench_models nlohmann FILE     nlohmann::json parse and dump (the floor)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ostapi/models/models.h"
#include "platform/json/json.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// 100 templates of 20 packs, each pack with 10 KB of YAML values.
std::string Generate() {
  std::string values;
  while (values.size() < 10 * 1024) {
    values += "charts:\n  app:\n    image: registry.local:5000/app:1.0 # <tag> & more\n    replicas: 3\n";
  }
  nerith::json::Writer w;
  nerith::json::ObjectWriter root(w);
  root.Field("apiVersion", "v1").Field("kind", "TarvoCluster");
  w.Key("metadata");
  nerith::json::ObjectWriter(w).Field("name", "bench").Field("uid", "u-1").Field(
      "creationTimestamp", "2024-03-05T14:07:09.987654Z");
  w.Key("spec");
  {
    nerith::json::ObjectWriter spec(w);
    spec.Field("cloudType", "edge-native");
    w.Key("clusterProfileTemplates");
    w.BeginArray();
    const char* layers[] = {"kernel", "os", "k8s", "cni", "csi", "addon"};
    for (int t = 0; t < 100; ++t) {
      nerith::json::ObjectWriter tpl(w);
      tpl.Field("name", "profile-" + std::to_string(t)).Field("type", "add-on").Field("uid", "p-" + std::to_string(t));
      tpl.Field("version", t + 1);
      w.Key("packs");
      w.BeginArray();
      for (int p = 0; p < 20; ++p) {
        nerith::json::ObjectWriter pack(w);
        pack.Field("name", "pack-" + std::to_string(p))
            .Field("layer", layers[p % 6])
            .Field("tag", "1.0." + std::to_string(p))
            .Field("type", "helm")
            .Field("values", values)
            .Field("annotations", std::map<std::string, std::string>{{"profileUid", "p-" + std::to_string(t)}});
      }
      w.EndArray();
    }
    w.EndArray();
  }
  w.Key("status");
  nerith::json::ObjectWriter(w).Field("state", "Running");
  root.End();
  return *w.Take();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench_models generate|models|nlohmann FILE\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "generate") {
    std::ofstream(argv[2], std::ios::binary) << Generate();
    return 0;
  }
  std::string text = ReadAll(argv[2]);
  long before = PeakKiB();
  auto t0 = Clock::now();
  std::size_t out_size = 0;
  double t_read = 0, t_check = 0, t_write = 0;
  if (mode == "models") {
    nerith::models::V1TarvoCluster c;
    if (nerith::Error e = c.UnmarshalBinary(text)) {
      std::cerr << e.Message() << "\n";
      return 1;
    }
    auto t1 = Clock::now();
    if (auto f = c.Validate()) std::cerr << f.Text() << "\n";
    auto t2 = Clock::now();
    auto out = c.MarshalBinary();
    auto t3 = Clock::now();
    out_size = out->size();
    t_read = Ms(t0, t1);
    t_check = Ms(t1, t2);
    t_write = Ms(t2, t3);
  } else if (mode == "nlohmann") {
    auto j = nlohmann::json::parse(text);
    auto t1 = Clock::now();
    std::string out = j.dump();
    auto t2 = Clock::now();
    out_size = out.size();
    t_read = Ms(t0, t1);
    t_write = Ms(t1, t2);
  } else {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }
  std::printf("%s read_ms=%.1f validate_ms=%.1f write_ms=%.1f total_ms=%.1f peak_kib=%ld input_kib=%ld out_bytes=%zu\n",
              mode.c_str(), t_read, t_check, t_write, t_read + t_check + t_write, PeakKiB(), before, out_size);
  return 0;
}
