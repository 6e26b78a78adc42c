// Driver of bench/models/run.sh: times one way of reading and writing a
// cluster record and reports the time and the peak memory of this process.
//
//   bench_models generate FILE     writes the synthetic cluster record
//   bench_models models FILE       UnmarshalBinary, Validate, MarshalBinary of it
//   bench_models generate-vm FILE  writes a synthetic list of virtual machines
//   bench_models vm FILE           UnmarshalBinary, Validate, MarshalBinary of that
//   bench_models generate-uids FILE    writes a list of 100,000 distinct identifiers
//   bench_models uids FILE             reads, validates (unique items) and writes that list
//   bench_models generate-events FILE  writes 100,000 distinct events, the last two equal
//   bench_models events FILE           reads, validates (unique items) and writes those
//   bench_models generate-times FILE   writes 60,000 events whose times differ only below a millisecond,
//                                      the last two equal (the events mode reads them)
//   bench_models nlohmann FILE     nlohmann::json parse and dump (the floor) of any of them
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


// One virtual machine resource with the whole tree below it: instance
// template, domain with processor, clock, features, firmware and devices
// (disks, interfaces, GPUs, file systems), volumes of several sources, data
// volume templates, affinity, probes, access credentials and a status.
std::string VirtualMachine(int i) {
  std::string n = std::to_string(i);
  std::string disks, volumes, interfaces, networks;
  for (int d = 0; d < 8; ++d) {
    std::string dn = "disk-" + std::to_string(d);
    if (d) disks += ",", volumes += ",";
    disks += R"({"name":")" + dn + R"(","bootOrder":)" + std::to_string(d + 1) +
             R"(,"disk":{"bus":"virtio"},"blockSize":{"custom":{"logical":512,"physical":4096}},"cache":"none"})";
    switch (d % 4) {
      case 0: volumes += R"({"name":")" + dn + R"(","dataVolume":{"name":"dv-)" + n + "-" + dn + R"("}})"; break;
      case 1: volumes += R"({"name":")" + dn + R"(","containerDisk":{"image":"registry.local/os:1.)" + n + R"("}})"; break;
      case 2:
        volumes += R"({"name":")" + dn +
                   R"(","cloudInitNoCloud":{"userData":"#cloud-config\nusers:\n  - name: ops\n","networkDataSecretRef":{"name":"net"}}})";
        break;
      default: volumes += R"({"name":")" + dn + R"(","persistentVolumeClaim":{"claimName":"pvc-)" + n + R"(","readOnly":true}})";
    }
  }
  for (int k = 0; k < 4; ++k) {
    std::string in = "net-" + std::to_string(k);
    if (k) interfaces += ",", networks += ",";
    interfaces += R"({"name":")" + in + R"(","masquerade":{},"model":"virtio","macAddress":"02:00:00:00:00:0)" +
                  std::to_string(k) + R"(","ports":[{"name":"http","port":80},{"port":443,"protocol":"TCP"}]})";
    networks += R"({"name":")" + in + R"(","multus":{"networkName":"br-)" + std::to_string(k) + R"("}})";
  }
  return R"({"apiVersion":"kubevirt.io/v1","kind":"VirtualMachine","metadata":{"name":"vm-)" + n +
         R"(","namespace":"apps","uid":"u-)" + n +
         R"(","labels":{"app":"shop","tier":"web"},"annotations":{"note":"bench"},"generation":2,)"
         R"("deletionTimestamp":"2024-05-06T07:08:09.123Z","ownerReferences":[{"apiVersion":"v1","kind":"Pool","name":"p","uid":"o-1"}],)"
         R"("managedFields":[{"manager":"ctl","operation":"Apply","time":"2024-05-06T07:08:09Z","fieldsV1":{"Raw":["eyJmOnNwZWMiOnt9fQ=="]}}]},)"
         R"("spec":{"runStrategy":"Always","instancetype":{"name":"u1.medium"},"dataVolumeTemplates":[)"
         R"({"metadata":{"name":"dv-)" + n +
         R"("},"spec":{"source":{"http":{"url":"https://images.local/root.qcow2"}},"storage":{"accessModes":["ReadWriteOnce"],)"
         R"("resources":{"requests":{"storage":"20Gi"}}}}}],)"
         R"("template":{"metadata":{"labels":{"vm":"vm-)" + n +
         R"("}},"spec":{"domain":{"cpu":{"cores":2,"sockets":1,"threads":2,"features":[{"name":"vmx"}]},)"
         R"("memory":{"guest":"4Gi"},"resources":{"requests":{"memory":"4Gi"}},"machine":{"type":"q35"},)"
         R"("clock":{"utc":{},"timer":{"rtc":{"present":true,"tickPolicy":"catchup"},"hpet":{"present":false}}},)"
         R"("features":{"acpi":{},"smm":{"enabled":true},"hyperv":{"relaxed":{},"vapic":{},"spinlocks":{"spinlocks":8191}}},)"
         R"("firmware":{"bootloader":{"efi":{"secureBoot":true}},"serial":"s-)" + n + R"("},)"
         R"("devices":{"autoattachSerialConsole":true,"disks":[)" + disks + R"(],"interfaces":[)" + interfaces +
         R"(],"gpus":[{"name":"gpu","deviceName":"nvidia.com/A10"}],"filesystems":[{"name":"fs","virtiofs":{}}],"rng":{},)"
         R"("watchdog":{"name":"wd","i6300esb":{"action":"reset"}}}},)"
         R"("networks":[)" + networks + R"(],"volumes":[)" + volumes + R"(],)"
         R"("accessCredentials":[{"sshPublicKey":{"source":{"secret":{"secretName":"keys"}},"propagationMethod":{"qemuGuestAgent":{"users":["ops"]}}}}],)"
         R"("affinity":{"podAntiAffinity":{"preferredDuringSchedulingIgnoredDuringExecution":[{"weight":100,)"
         R"("podAffinityTerm":{"topologyKey":"kubernetes.io/hostname","labelSelector":{"matchExpressions":[{"key":"app","operator":"In","values":["shop"]}]}}}]}},)"
         R"("tolerations":[{"key":"dedicated","operator":"Exists","effect":"NoSchedule"}],)"
         R"("livenessProbe":{"httpGet":{"port":"8080","path":"/healthz"},"periodSeconds":10},)"
         R"("terminationGracePeriodSeconds":30}}},)"
         R"("status":{"printableStatus":"Running","ready":true,"created":true,)"
         R"("conditions":[{"type":"Ready","status":"True"},{"type":"LiveMigratable","status":"False","reason":"DisksNotLiveMigratable"}],)"
         R"("volumeSnapshotStatuses":[{"name":"disk-0","enabled":true},{"name":"disk-1","enabled":false,"reason":"no class"}]}})";
}

// 3000 virtual machines in one list, about 20 MB.
std::string GenerateVirtualMachines() {
  std::string out = R"({"apiVersion":"v1","kind":"VirtualMachineList","metadata":{"continue":"c"},"items":[)";
  for (int i = 0; i < 3000; ++i) {
    if (i) out += ",";
    out += VirtualMachine(i);
  }
  return out + "]}";
}

// 100,000 distinct identifier records in one list (a list type with unique
// items).
std::string GenerateUids() {
  std::string out = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i) out += ",";
    out += R"({"uid":"u-)" + std::to_string(i) + R"("})";
  }
  return out + "]";
}

// 100,000 events that differ only deep inside (the metadata's name), the
// last two equal, in the unique list of an events record.
std::string GenerateEvents() {
  std::string out = R"({"items":[)";
  for (int i = 0; i < 100000; ++i) {
    if (i) out += ",";
    const int n = i == 99999 ? i - 1 : i;
    out += R"({"involvedObject":{"kind":"Cluster","name":"c"},"message":"m","metadata":{"name":"e-)" +
           std::to_string(n) + R"(","creationTimestamp":"2024-05-06T07:08:09Z"},"severity":"Normal"})";
  }
  return out + "]}";
}

// 60,000 events that differ only in the nanoseconds of their creation time,
// all within one millisecond (so their text forms are alike), the last two
// equal, in the unique list of an events record.
std::string GenerateTimes() {
  std::string out = R"({"items":[)";
  char when[40];
  for (int i = 0; i < 60000; ++i) {
    if (i) out += ",";
    std::snprintf(when, sizeof when, "2024-05-06T07:08:09.%09dZ", i == 59999 ? i - 1 : i);
    out += R"({"metadata":{"creationTimestamp":")" + std::string(when) + R"("}})";
  }
  return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench_models generate|generate-vm|generate-uids|generate-events|generate-times|models|vm|uids|events|nlohmann FILE\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "generate") {
    std::ofstream(argv[2], std::ios::binary) << Generate();
    return 0;
  }
  if (mode == "generate-vm") {
    std::ofstream(argv[2], std::ios::binary) << GenerateVirtualMachines();
    return 0;
  }
  if (mode == "generate-uids") {
    std::ofstream(argv[2], std::ios::binary) << GenerateUids();
    return 0;
  }
  if (mode == "generate-events") {
    std::ofstream(argv[2], std::ios::binary) << GenerateEvents();
    return 0;
  }
  if (mode == "generate-times") {
    std::ofstream(argv[2], std::ios::binary) << GenerateTimes();
    return 0;
  }
  std::string text = ReadAll(argv[2]);
  long before = PeakKiB();
  auto t0 = Clock::now();
  std::size_t out_size = 0;
  double t_read = 0, t_check = 0, t_write = 0;
  auto run = [&](auto& c) {
    if (nerith::Error e = c.UnmarshalBinary(text)) {
      std::cerr << e.Message() << "\n";
      return false;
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
    return true;
  };
  if (mode == "models") {
    nerith::models::V1TarvoCluster c;
    if (!run(c)) return 1;
  } else if (mode == "vm") {
    nerith::models::V1ClusterVirtualMachineList c;
    if (!run(c)) return 1;
  } else if (mode == "uids") {
    auto v = nerith::json::Parse(text);
    nerith::models::V1Uids list;
    if (!v || nerith::models::ReadV1Uids(list, *v)) return 1;
    auto t1 = Clock::now();
    if (nerith::models::ValidateV1Uids(list)) std::cerr << "unexpected duplicates\n";
    auto t2 = Clock::now();
    nerith::json::Writer w;
    nerith::models::WriteV1Uids(list, w);
    auto t3 = Clock::now();
    out_size = w.str().size();
    t_read = Ms(t0, t1);
    t_check = Ms(t1, t2);
    t_write = Ms(t2, t3);
  } else if (mode == "events") {
    nerith::models::V1Events c;
    if (c.UnmarshalBinary(text)) return 1;
    auto t1 = Clock::now();
    if (!c.Validate()) std::cerr << "the two equal events were not found\n";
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
