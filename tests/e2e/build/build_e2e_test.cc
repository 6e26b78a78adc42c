// Runs of the real nerith-edge build against local peers: a Distribution
// registry with images pushed by skopeo, the local platform server serving
// two cluster profile exports, and a static server for a chart repository
// and an artifact.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/build/slow_server.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;
namespace fsys = std::filesystem;
using nlohmann::json;

namespace {

using ts::ClosedPort;
using ts::FatalMessage;
using ts::Quoted;

// The line goes through a shell, so pipes, redirections and "&&" work. Callers paste paths in
// unquoted, which requires paths free of blanks and shell characters.
ts::ProcResult Sh(const std::string& line) { return ts::Run({"sh", "-c", line}); }

// Two digits make one byte, so "0aff" gives the bytes 0x0a and 0xff. A single character left at
// the end, such as a newline after the digits, is ignored.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The build puts the last eight characters of a content name into its output names:
// "e2e-resign-12345" gives "gn-12345". The tests put the process id near the end of their names,
// so it falls into this part.
std::string Suffix(const std::string& name) { return name.size() > 8 ? name.substr(name.size() - 8) : name; }

// An OCI layout holding one packaged chart, tagged "chart".
std::string WriteChartLayout(const std::string& dir, const std::string& name, const std::string& version) {
  // The chart source lies beside the layout, not in it, so that the layout holds nothing but its
  // own files. The extra folder level gives the archive the top folder named after the chart that
  // Helm expects.
  std::string src = dir + "-src/" + name;
  fsys::create_directories(src);
  ts::WriteFile(src + "/Chart.yaml", "apiVersion: v2\nname: " + name + "\nversion: " + version + "\n");
  std::string tgz = dir + "-chart.tgz";
  EXPECT_EQ(Sh("tar czf " + tgz + " -C " + dir + "-src " + name).status, 0);
  std::string chart = ts::ReadFile(tgz);
  std::string config = json{{"name", name}, {"version", version}, {"apiVersion", "v2"}}.dump();
  // Stores the bytes under their own digest, as an OCI layout requires, and returns the full
  // digest for use in a descriptor. The file name is the digest without its seven-character
  // "sha256:" prefix.
  auto blob = [&](const std::string& bytes) {
    std::string d = ts::Sha256Digest(bytes);
    fsys::create_directories(dir + "/blobs/sha256");
    ts::WriteFile(dir + "/blobs/sha256/" + d.substr(7), bytes);
    return d;
  };
  // The config and chart blobs are written while this document is put together, because it refers
  // to them by digest. The manifest is then stored as a blob itself, and the index refers to it in
  // turn.
  std::string manifest =
      json{{"schemaVersion", 2},
           {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
           {"config", {{"mediaType", "application/vnd.cncf.helm.config.v1+json"}, {"digest", blob(config)}, {"size", config.size()}}},
           {"layers", {{{"mediaType", "application/vnd.cncf.helm.chart.content.v1.tar+gzip"}, {"digest", blob(chart)}, {"size", chart.size()}}}}}
          .dump();
  std::string md = blob(manifest);
  ts::WriteFile(dir + "/oci-layout", R"({"imageLayoutVersion":"1.0.0"})");
  // The annotation is the tag by which skopeo finds the manifest in the layout.
  ts::WriteFile(dir + "/index.json",
                json{{"schemaVersion", 2},
                     {"manifests", {{{"mediaType", "application/vnd.oci.image.manifest.v1+json"}, {"digest", md},
                                     {"size", manifest.size()}, {"annotations", {{"org.opencontainers.image.ref.name", "chart"}}}}}}}
                    .dump());
  // The packed bytes go back to the caller, which can compare them with the chart that a build has
  // pulled.
  return chart;
}

using ts::Running;
using ts::SlowServer;
using ts::WaitForSize;

// A failed start is recorded but does not end the test, since a function that returns a value
// cannot use ASSERT.
Running Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir) {
  Running run = ts::StartNerithEdge(args, env, dir);
  EXPECT_GT(run.pid, 0) << "nerith-edge did not start";
  return run;
}

// The same seed gives the same bytes on each run, and random bytes do not shrink when compressed,
// so the size stays meaningful.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Everything the builds talk to, started once for the suite.
struct Peers {
  // Declared first and therefore destroyed last: the servers below go before the folder they serve
  // from is removed.
  ts::TempDir tmp;
  ts::RegistryServer reg;
  std::unique_ptr<nerith::testing::PlatformServer> platform, files;
  std::string fixtures, static_dir;
  std::map<std::string, std::string> digests;  // reference -> manifest digest
  std::string p1, p2;                          // profile ids
  std::string key, pub;

  std::string R(const std::string& repo) const { return reg.Host() + "/" + repo; }

  // The seed picks both the layout folder and the image content, so images pushed with different
  // seeds have different digests. The digest is recorded only after a successful push, and the
  // tests later identify an image inside an archive by it.
  void Push(const std::string& repo, unsigned seed) {
    auto f = ts::WriteFixture(tmp.path() + "/layout-" + std::to_string(seed), 2048, seed);
    auto r = ts::SkopeoPush(f.dir, "single", "docker://" + R(repo));
    ASSERT_EQ(r.status, 0) << r.err;
    digests[R(repo)] = f.single;
  }

  // Writes the export archive of one profile into the platform's fixtures.
  void Export(const std::string& id, const std::string& xqc, bool packs) {
    // The archive has the profile id as its top folder and is stored under the path of the
    // platform's download request, as a file named "download" without an extension.
    std::string src = tmp.path() + "/export-" + id;
    fsys::create_directories(src + "/" + id + "/profiles/web/sub");
    ts::WriteFile(src + "/" + id + "/xqc.json", xqc);
    // The pack archive is put one folder deeper than the manifest on purpose: the build is
    // expected to bring them to /packs/web-1.0.tgz and /packs/manifests/manifest-a.yml. The
    // upgrader version 4.6.20 differs from the service version 4.6.21 set up below, so a test can
    // tell which of the two the build sent.
    if (packs) {
      ts::WriteFile(src + "/" + id + "/profiles/web/sub/web-1.0.tgz", "pack archive bytes");
      ts::WriteFile(src + "/" + id + "/profiles/web/manifest-a.yml", "kind: ConfigMap\n");
      ts::WriteFile(src + "/" + id + "/profiles/packs-metadata.json",
                    R"({"packs":{"nerith-upgrader":{"name":"nerith-upgrader","version":"4.6.20"}}})");
    }
    std::string dest = fixtures + "/v1/clusterprofiles/" + id + "/xqc";
    fsys::create_directories(dest);
    auto r = Sh("tar czf " + dest + "/download -C " + src + " " + id);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A profile whose one pack carries one artifact at `url`.
  void ArtifactProfile(const std::string& id, const std::string& url) {
    // The packs are included so that a test can also check what the build does with pack files
    // while the artifact is still on its way.
    Export(id,
           R"({"metadata":{"name":"edge-tools"},"spec":{"clusterProfileTemplates":[{"name":"t","packs":[)" +
               Pack("tools", "addon", "1.0", "pack:\n  content:\n    artifacts:\n      - source: " + url + "\n") +
               "]}]}}",
           true);
  }

  static std::string Pack(const std::string& name, const std::string& layer, const std::string& version,
                          const std::string& values, json annotations = json::object()) {
    // Going through the JSON library escapes the line breaks and quotes in the YAML values. The
    // result is text that callers paste into the "packs" list of a larger document.
    return json{{"name", name}, {"layer", layer}, {"version", version}, {"values", values},
                {"annotations", annotations}}
        .dump();
  }

  void SetUp() {
    ASSERT_TRUE(reg.ok());
    // Working directories are named /tmp/xqc-<id> and so are shared by the whole machine. The
    // process id keeps two test runs at the same time from meeting in one directory.
    std::string id = std::to_string(::getpid());
    p1 = "e2e-profile-one-" + id;
    p2 = "e2e-profile-two-" + id;
    fixtures = tmp.path() + "/platform";
    static_dir = tmp.path() + "/static";
    Push("zorvik/agent:v4.6.21", 1);
    // No fixture names this reference in full. The build has to put it together from
    // agentModeVersion in images.yaml and the name and version of the edge-k3s pack.
    Push("v4.6.19/k8s:edge-k3s-1.29.0-k3s1", 2);
    Push("provider/edge-provider:v1", 3);
    Push("core/pause:3.9", 4);
    Push("core/coredns:1.11", 5);
    Push("app/nginx:1.25", 6);
    Push("app/redis:7", 7);

    files = std::make_unique<nerith::testing::PlatformServer>(
        nerith::testing::ServerOptions{.tls = false, .fixtures_dir = static_dir});
    fsys::create_directories(static_dir + "/charts");
    fsys::create_directories(static_dir + "/files");
    // The port is known only after the start, and the chart index written below has to contain it,
    // so the server starts before its content is complete.
    ASSERT_TRUE(files->Start()) << files->StartError();
    std::string files_url = "http://" + files->HostPort();
    // A chart repository: one packaged chart and its index.
    std::string chart_src = tmp.path() + "/chart-src/mychart";
    fsys::create_directories(chart_src);
    ts::WriteFile(chart_src + "/Chart.yaml", "apiVersion: v2\nname: mychart\nversion: 0.1.0\n");
    ASSERT_EQ(Sh("tar czf " + static_dir + "/charts/mychart-0.1.0.tgz -C " + tmp.path() + "/chart-src mychart").status, 0);
    // A chart index holds the digest as bare hex digits, without the "sha256:" prefix.
    std::string chart_digest = ts::Sha256Digest(ts::ReadFile(static_dir + "/charts/mychart-0.1.0.tgz")).substr(7);
    ts::WriteFile(static_dir + "/charts/index.yaml",
                  "apiVersion: v1\nentries:\n  mychart:\n  - apiVersion: v2\n    name: mychart\n    version: 0.1.0\n"
                  "    digest: " + chart_digest + "\n    urls:\n    - " + files_url + "/charts/mychart-0.1.0.tgz\n");
    ts::WriteFile(static_dir + "/files/tool.bin", std::string(100000, 'a'));

    std::string agent = R("zorvik/agent:v4.6.21");
    fsys::create_directories(fixtures + "/v1/services/zorvik/versions/4.6.21");
    // The content is YAML text inside a JSON string. The version in it leads the build to the
    // manifest under versions/4.6.21 below.
    ts::WriteFile(fixtures + "/v1/services/zorvik/version.json",
                  json{{"spec", {{"latestVersion", {{"content", "version: 4.6.21\nbuildId: b1\n"}}}}}}.dump());
    ts::WriteFile(fixtures + "/v1/services/zorvik/versions/4.6.21/manifest.json",
                  json{{"spec", {{"manifests", {{{"name", "images.yaml"},
                                                 {"content", "image: " + agent + "\nagentModeVersion: v4.6.19\n"}}}}}}}
                      .dump());
    // The four images are treated differently by the include flags: the first is lifted out into a
    // field of its own, velero depends on the flag, init-upgrade is listed for two layers and
    // kube-vip for one.
    ts::WriteFile(fixtures + "/v1/services/images.json",
                  json{{"serviceImages",
                        {{{"image", "reg.example/edge/zorvik-agent-mode:v1"}},
                         {{"image", "reg.example/velero/velero:v1.12"}},
                         {{"image", "reg.example/edge/init-upgrade:v2"}},
                         {{"image", "reg.example/edge/kube-vip:v0.6"}}}}}
                      .dump());

    // One pack for each layer the build tells apart. Images of the k8s and cni packs count as core
    // and those of the addon pack as app. The password at the end is there to be looked for in the
    // trace output, where it must not appear.
    std::string xqc1 =
        R"({"metadata":{"name":"edge-profile-one"},"spec":{"clusterProfileTemplates":[{"name":"t1","packs":[)" +
        Pack("ubuntu", "os", "22.04", "pack:\n  content: {}\n", {{"imageHostEndpoint", reg.Host()}}) + "," +
        Pack("edge-k3s", "k8s", "1.29.0",
             "pack:\n  content:\n    images:\n      - image: " + R("core/pause:3.9") +
                 "\noptions:\n  system.uri: " + R("provider/edge-provider:v1") +
                 "\nzorvikPackage: container://" + agent + "\n") + "," +
        Pack("cni-calico", "cni", "3.26",
             "pack:\n  content:\n    images:\n      - image: " + R("core/coredns:1.11") + "\n") + "," +
        Pack("web", "addon", "1.0",
             "pack:\n  content:\n    images:\n      - image: " + R("app/nginx:1.25") + "\n    charts:\n      - repo: " +
                 files_url + "/charts\n        name: mychart\n        version: 0.1.0\n    artifacts:\n      - source: " +
                 files_url + "/files/tool.bin\n        sha: abc\nregistry:\n  password: hunter2\n") +
        "]}]}}";
    // The pause image is also in the first profile, where it counts as core. Here an addon pack
    // lists it, so it must appear in the app archive as well.
    std::string xqc2 =
        R"({"metadata":{"name":"edge-profile-two"},"spec":{"clusterProfileTemplates":[{"name":"t2","packs":[)" +
        Pack("cache", "addon", "7", "pack:\n  content:\n    images:\n      - image: " + R("app/redis:7") +
                                        "\n      - image: " + R("core/pause:3.9") + "\n") +
        "]}]}}";
    Export(p1, xqc1, true);
    Export(p2, xqc2, false);
    // Created after the exports are written. BuildE2E::SetUp takes a null pointer here as the sign
    // that an earlier step failed.
    platform = std::make_unique<nerith::testing::PlatformServer>(nerith::testing::ServerOptions{.fixtures_dir = fixtures});
    ASSERT_TRUE(platform->Start()) << platform->StartError();

    key = tmp.path() + "/key.pem";
    pub = tmp.path() + "/pub.pem";
    // The public half serves twice: to verify signatures and, in the signature failure test, as a
    // PEM file that is not a private key.
    ASSERT_EQ(Sh("openssl genrsa -traditional -out " + key + " 2048 2>/dev/null && openssl pkey -in " + key +
                 " -pubout -out " + pub)
                  .status,
              0);
  }
};

// A pointer, so that the servers start and stop in the suite's own hooks and not during static
// initialisation or at exit.
Peers* peers = nullptr;

class BuildE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers = new Peers();
    peers->SetUp();
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }
  void SetUp() override {
    // An ASSERT inside Peers::SetUp merely returns from that function, so the suite would carry on
    // without its servers. Skipping here gives one clear reason in place of many failures.
    if (!peers || !peers->platform) GTEST_SKIP() << "peers did not start";
    work_ = tmp_.path();
    // The runs get this folder as TMPDIR, so it has to exist before the first of them.
    fsys::create_directories(work_ + "/scratch");
  }
  // No run leaves anything in the temporary folder, whatever its outcome.
  void TearDown() override {
    // The path is empty when SetUp skipped the test; there is then no folder to look at.
    if (!work_.empty()) EXPECT_EQ(ts::ListDir(work_ + "/scratch"), std::vector<std::string>{});
  }

  // The environment of every run: chart registry logins stay in the test's
  // own directory, and so does the temporary folder.
  std::vector<std::string> Env() const {
    return {"HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json", "TMPDIR=" + work_ + "/scratch"};
  }
  // Runs nerith-edge in the work directory.
  ts::ProcResult Build(std::vector<std::string> args) {
    return ts::RunNerithEdge(std::move(args), {.env = Env(), .dir = work_});
  }
  // The ids may be a comma-separated list. The working directory and the output names follow from
  // the first one.
  std::vector<std::string> ProfileArgs(const std::string& ids) {
    return {"build", "--cluster-profile-ids", ids, "--project-id", "proj-1", "--api-key", "key-1",
            "--nerith-endpoint", "https://" + peers->platform->HostPort(), "--insecure"};
  }

  // Unpacks a content archive (.zst or .tar) into work/x and returns that path.
  std::string Unpack(const std::string& archive) {
    // The folder is the same for each call, so a second archive unpacked within one test would be
    // mixed with the first.
    std::string x = work_ + "/x";
    fsys::create_directories(x);
    std::string tar = archive;
    if (archive.ends_with(".zst")) {
      tar = work_ + "/content.tar";
      EXPECT_EQ(Sh("zstd -q -d -f -o " + tar + " " + archive).status, 0);
    }
    // Entry names begin with "/". GNU tar strips that on extraction, so the files land below x,
    // and it prints a notice about it, which is dropped here.
    auto r = Sh("tar -xf " + tar + " -C " + x + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    return x;
  }

  // The manifest digests of an OCI layout tar, read back by skopeo.
  std::set<std::string> LayoutDigests(const std::string& tar) {
    // A folder of its own for each call: two layouts in one folder would share blobs and overwrite
    // each other's index.
    std::string dir = work_ + "/layout-" + std::to_string(counter_++);
    fsys::create_directories(dir);
    EXPECT_EQ(Sh("tar -xf " + tar + " -C " + dir).status, 0);
    std::set<std::string> out;
    json index = json::parse(ts::ReadFile(dir + "/index.json"));
    for (const auto& m : index["manifests"]) {
      std::string digest = m["digest"];
      // The manifest is asked for by digest first and by its tag name if that fails. Either way
      // the raw bytes are hashed again below, so an entry counts only if its content really has
      // the digest the index claims.
      auto r = ts::Run({"skopeo", "inspect", "--raw", "oci:" + dir + "@" + digest});
      if (r.status != 0) r = ts::Run({"skopeo", "inspect", "--raw", "oci:" + dir + ":" + m["annotations"].value("org.opencontainers.image.ref.name", std::string())});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ts::Sha256Digest(r.out), digest);
      out.insert(digest);
    }
    return out;
  }
  std::set<std::string> Digests(std::initializer_list<std::string> repos) {
    std::set<std::string> s;
    // Using at() makes a reference that was never pushed throw, where operator[] would quietly add
    // an empty digest.
    for (const auto& r : repos) s.insert(peers->digests.at(peers->R(r)));
    return s;
  }
  void ExpectHashFile(const std::string& tar) {
    // The file holds the bare hex digits alone, with neither the file name nor the newline that
    // the sha256sum tool would write, hence the exact comparison.
    std::string sum = ts::ReadFile(tar + ".sha256sum");
    EXPECT_EQ(sum, ts::Sha256Digest(ts::ReadFile(tar)).substr(7)) << tar;
  }

  ts::TempDir tmp_;
  std::string work_;
  int counter_ = 0;
};

TEST_F(BuildE2E, ProfilesToSignedArchive) {
  // Output names follow the first id. For "e2e-profile-one-12345" the suffix is "ne-12345", and
  // with the outfile out/tarvo-content the archive becomes
  // out/content-ne-12345/core-tarvo-content-ne-12345.zst.
  const std::string ids = peers->p1 + "," + peers->p2;
  auto args = ProfileArgs(ids);
  args.insert(args.end(), {"--private-key", peers->key, "--outfile", work_ + "/out/tarvo-content", "--trace"});
  auto r = Build(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "pack values credentials must be masked";
  // Proves that the pack values were logged at all; without this line the password check above
  // could pass on output that never showed them.
  EXPECT_NE(r.err.find("pack values "), std::string::npos);
  const std::string s = Suffix(peers->p1);
  std::string archive = work_ + "/out/content-" + s + "/core-tarvo-content-" + s + ".zst";
  ASSERT_TRUE(fsys::exists(archive)) << r.err;
  // The tar is an intermediate step towards the .zst file and must not stay beside it.
  EXPECT_FALSE(fsys::exists(work_ + "/out/content-" + s + "/core-tarvo-content-" + s + ".tar"));
  EXPECT_FALSE(fsys::exists(work_ + "/content-metadata.json")) << "the metadata document is removed after the build";
  EXPECT_FALSE(fsys::exists("/tmp/xqc-" + peers->p1)) << "the working directory is removed";

  // The signature verifies with openssl.
  std::string sig = work_ + "/out/content-" + s + "/core-tarvo-content-" + s + ".sig";
  ASSERT_TRUE(fsys::exists(sig));
  // The signature file is hex text, while openssl expects the raw bytes.
  ts::WriteFile(work_ + "/sig.bin", Unhex(ts::ReadFile(sig)));
  auto v = Sh("openssl dgst -sha256 -verify " + peers->pub + " -signature " + work_ + "/sig.bin " + archive);
  EXPECT_EQ(v.status, 0) << v.out << v.err;

  // The archive's listing: names begin with "/", the first is the root.
  std::string tar = work_ + "/listing.tar";
  ASSERT_EQ(Sh("zstd -q -d -f -o " + tar + " " + archive).status, 0);
  auto list = Sh("tar -tf " + tar);
  ASSERT_EQ(list.status, 0);
  EXPECT_TRUE(list.out.starts_with("/\n") || list.out.starts_with("\n")) << list.out.substr(0, 40);
  // The newline added to each name in the check below ties the match to the end of an entry.
  // Otherwise "/images/core-content-images-latest" would already be satisfied by the entry that
  // continues with ".tar".
  for (const char* entry : {"/images/zorvik/agent-v4.6.21.tar", "/images/provider/edge-provider-v1.tar",
                            "/images/provider/k8s-edge-k3s-1.29.0-k3s1.tar", "/images/core-content-images-latest.tar",
                            "/images/core-content-images-latest.tar.sha256sum", "/images/core-content-images-latest",
                            "/app/images/app-content-images-latest.tar", "/app/content-metadata.json",
                            "/content-metadata.json", "/charts/mychart-0.1.0.tgz", "/artifacts/tool.bin",
                            "/packs/web-1.0.tgz", "/packs/manifests/manifest-a.yml"})
    EXPECT_NE(list.out.find(std::string(entry) + "\n"), std::string::npos) << entry << "\n" << list.out;

  std::string x = Unpack(archive);
  // From here on images are compared by digest, not by name: an archive with the right name but
  // another image in it fails. The agent, the provider and the Kubernetes image each have an
  // archive of their own.
  EXPECT_EQ(LayoutDigests(x + "/images/zorvik/agent-v4.6.21.tar"), Digests({"zorvik/agent:v4.6.21"}));
  EXPECT_EQ(LayoutDigests(x + "/images/provider/edge-provider-v1.tar"), Digests({"provider/edge-provider:v1"}));
  EXPECT_EQ(LayoutDigests(x + "/images/provider/k8s-edge-k3s-1.29.0-k3s1.tar"),
            Digests({"v4.6.19/k8s:edge-k3s-1.29.0-k3s1"}));
  // The pause image is expected here and in the app archive below, because the first profile uses
  // it in a core pack and the second in an addon pack.
  EXPECT_EQ(LayoutDigests(x + "/images/core-content-images-latest.tar"), Digests({"core/pause:3.9", "core/coredns:1.11"}));
  EXPECT_EQ(LayoutDigests(x + "/app/images/app-content-images-latest.tar"),
            Digests({"app/nginx:1.25", "app/redis:7", "core/pause:3.9", "v4.6.19/k8s:edge-k3s-1.29.0-k3s1"}));  // the agent-mode image has layer app
  for (const char* t : {"/images/zorvik/agent-v4.6.21.tar", "/images/provider/edge-provider-v1.tar",
                        "/images/core-content-images-latest.tar", "/app/images/app-content-images-latest.tar"})
    ExpectHashFile(x + t);
  EXPECT_EQ(ts::ReadFile(x + "/artifacts/tool.bin").size(), 100000u);

  // The metadata document as the build wrote it.
  json md = json::parse(ts::ReadFile(x + "/content-metadata.json"));
  EXPECT_EQ(md["metadata"]["name"], peers->p1);
  EXPECT_EQ(md["spec"]["k8sProvider"], "edge-k3s");
  auto& profiles = md["spec"]["clusterProfiles"];
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0]["name"], "edge-profile-one");
  EXPECT_EQ(profiles[1]["name"], "edge-profile-two");
  auto& c1 = profiles[0]["content"];
  EXPECT_EQ(c1["providerImage"]["image"], peers->R("provider/edge-provider:v1"));
  EXPECT_EQ(c1["agentModeK8sImage"]["image"], peers->R("v4.6.19/k8s:edge-k3s-1.29.0-k3s1"));
  EXPECT_EQ(c1["zorvikImage"]["image"], peers->R("zorvik/agent:v4.6.21"));
  EXPECT_EQ(c1["latestZorvikImage"]["image"], peers->R("zorvik/agent:v4.6.21"));
  std::vector<std::pair<std::string, std::string>> images;
  for (const auto& i : c1["images"]) images.emplace_back(i["image"], i["layer"]);
  // The order is part of the check: first the images of the packs in pack order, then the
  // Kubernetes and the provider image, both with layer app.
  std::vector<std::pair<std::string, std::string>> want = {
      {peers->R("core/pause:3.9"), "core"}, {peers->R("core/coredns:1.11"), "core"}, {peers->R("app/nginx:1.25"), "app"},
      {peers->R("v4.6.19/k8s:edge-k3s-1.29.0-k3s1"), "app"}, {peers->R("provider/edge-provider:v1"), "app"}};
  EXPECT_EQ(images, want);
  EXPECT_EQ(c1["charts"][0]["pack"], "web");
  EXPECT_EQ(c1["artifacts"][0]["pack"], "web");
  EXPECT_FALSE(c1["artifacts"][0].contains("layer"));
  EXPECT_EQ(profiles[1]["content"]["images"][1]["layer"], "app");

  // The platform saw the project header and the API key on every request.
  for (const auto& req : peers->platform->Requests()) {
    EXPECT_EQ(req.Header("ApiKey"), "key-1") << req.path;
    EXPECT_EQ(req.Header("ProjectUid"), "proj-1") << req.path;
    EXPECT_TRUE(req.HasQuery("edgeHostID")) << req.path;
  }
}

TEST_F(BuildE2E, MetadataOnlyThenBuildFromMetadataWithoutZstAndWithIso) {
  auto args = ProfileArgs(peers->p2);
  // The first half stops once the document is written; the second half builds from that file
  // without asking for the profile again.
  args.insert(args.end(), {"--metadata-only", "--metadata-out-file", work_ + "/md/content-metadata.json"});
  auto r = Build(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string mdPath = work_ + "/md/content-metadata.json";
  ASSERT_TRUE(fsys::exists(mdPath));
  std::string text = ts::ReadFile(mdPath);
  EXPECT_NE(text.find("\n  \"metadata\": {"), std::string::npos) << "two-space indentation";
  EXPECT_TRUE(fsys::exists("/tmp/xqc-" + peers->p2)) << "the working directory stays after --metadata-only";
  // The run keeps this directory on purpose, so the test removes it. The next run then has nothing
  // but the document to work from.
  fsys::remove_all("/tmp/xqc-" + peers->p2);

  // Without compression the plain .tar is the final product and stays in the content folder.
  r = Build({"build", "--build-from-metadata", "--metadata-file", mdPath, "--zst=false", "--outfile",
             work_ + "/out/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = Suffix(peers->p2);
  std::string tar = work_ + "/out/content-" + s + "/core-c-" + s + ".tar";
  ASSERT_TRUE(fsys::exists(tar)) << r.err;
  EXPECT_EQ(ts::ReadFile(mdPath), text) << "the operator's metadata file stays as it was";
  std::string x = Unpack(tar);
  // These are the two images of the second profile, and both come from an addon pack. That is why
  // there is an app archive and, as checked below, no core archive.
  EXPECT_EQ(LayoutDigests(x + "/app/images/app-content-images-latest.tar"), Digests({"app/redis:7", "core/pause:3.9"}));
  EXPECT_FALSE(fsys::exists(x + "/images/core-content-images-latest.tar")) << "no core images in this profile";
  EXPECT_FALSE(fsys::exists(x + "/content-metadata.json"));

  // The same document again, wrapped in an ISO image.
  if (ts::Run({"sh", "-c", "command -v mkisofs"}).status != 0) GTEST_SKIP() << "mkisofs not installed";
  // The ISO image is put directly into the outfile's folder, and the content folder that held the
  // archive is removed once the archive is inside the image.
  r = Build({"build", "--build-from-metadata", "--metadata-file", mdPath, "--iso", "--outfile", work_ + "/iso/c",
             "--private-key", peers->key, "--cluster-profile-ids", peers->p2});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string iso = work_ + "/iso/core-c-" + s + ".iso";
  EXPECT_TRUE(fsys::exists(iso));
  EXPECT_FALSE(fsys::exists(work_ + "/iso/content-" + s));
  // With --iso the archive is signed before the archive directory goes away;
  // the signature lies beside the image and verifies against the archive in it.
  ASSERT_TRUE(fsys::exists(work_ + "/iso/core-c-" + s + ".sig")) << r.err;
  EXPECT_EQ(r.err.find("failed to sign content"), std::string::npos) << r.err;
}

TEST_F(BuildE2E, IncludeFlagsAddCoreAndServiceImages) {
  struct Case {
    const char* flag;
    bool veleroKept;
  } cases[] = {{"--include-nerith-content", true}, {"--include-core-images-only", false}};
  // Both flags must lead to the same core images. They differ in the service images, where velero
  // is kept by one and left out by the other.
  for (const auto& c : cases) {
    auto args = ProfileArgs(peers->p1);
    // Adding 2 skips the leading dashes, so each case writes to a file named after its flag.
    std::string md = work_ + "/" + std::string(c.flag + 2) + ".json";
    args.insert(args.end(), {"--metadata-only", c.flag, "--metadata-out-file", md});
    auto r = Build(args);
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(ts::ReadFile(md));
    auto& profiles = doc["spec"]["clusterProfiles"];
    // One id was asked for, but two profiles come out: the service images are added as a profile
    // of their own after the real ones.
    ASSERT_EQ(profiles.size(), 2u) << c.flag;
    EXPECT_EQ(profiles[1]["name"], "ServiceImages");
    auto& first = profiles[0]["content"];
    // This image comes from the service list too, but it is moved into the first profile's content
    // and does not appear among the service images checked below.
    EXPECT_EQ(first["agentModeZorvikImage"]["image"], "reg.example/edge/zorvik-agent-mode:v1");
    size_t core = 0;
    for (const auto& i : first["images"])
      if (i["layer"] == "core" && i["image"].get<std::string>().find("/edge/goharbor/") != std::string::npos) ++core;
    EXPECT_EQ(core, 10u) << c.flag;  // the harbor images of the built-in list
    std::vector<std::pair<std::string, std::string>> svc;
    for (const auto& i : profiles[1]["content"]["images"]) svc.emplace_back(i["image"], i["layer"]);
    // The init-upgrade image is listed twice, once for each layer, so that it ends up in both
    // archives.
    std::vector<std::pair<std::string, std::string>> want = {
        {"reg.example/edge/init-upgrade:v2", "core"}, {"reg.example/edge/init-upgrade:v2", "app"},
        {"reg.example/edge/kube-vip:v0.6", "app"}};
    // It goes to the front because the platform's list names velero before init-upgrade, and the
    // build keeps that order.
    if (c.veleroKept) want.insert(want.begin(), {"reg.example/velero/velero:v1.12", "app"});
    EXPECT_EQ(svc, want) << c.flag;
    auto reqs = peers->platform->RequestsFor("/v1/services/images");
    ASSERT_FALSE(reqs.empty());
    // This is the upgrader version from the first profile's packs-metadata.json, not the service
    // version 4.6.21. The last request is taken because the server has also seen those of earlier
    // cases.
    EXPECT_EQ(reqs.back().Query("version"), "4.6.20");
    EXPECT_EQ(reqs.back().Query("isFipsEnabled"), "false");
    // A metadata-only run leaves its working directory behind, and the fixture does not remove it.
    fsys::remove_all("/tmp/xqc-" + peers->p1);
  }
}

TEST_F(BuildE2E, PrivateRegistryThroughTheCredentialsFile) {
  ts::RegistryServer priv({.tls = false, .user = "alice", .password = "s3cret"});
  ASSERT_TRUE(priv.ok());
  // One image is pushed under two names, so its digest is expected both in the app archive and
  // among the provider images.
  auto f = ts::WriteFixture(work_ + "/layout", 1024, 42);
  auto push = ts::SkopeoPush(f.dir, "single", "docker://" + priv.Host() + "/secret/app:1", {"--dest-creds", "alice:s3cret"});
  ASSERT_EQ(push.status, 0) << push.err;
  // The same name and tag as an image of the other registry.
  push = ts::SkopeoPush(f.dir, "single", "docker://" + priv.Host() + "/provider/edge-provider:v1",
                        {"--dest-creds", "alice:s3cret"});
  ASSERT_EQ(push.status, 0) << push.err;
  std::string name = "e2e-private-" + std::to_string(::getpid());
  std::string chart = WriteChartLayout(work_ + "/chart", "privchart", "0.3.0");
  push = ts::SkopeoPush(work_ + "/chart", "chart", "docker://" + priv.Host() + "/charts/privchart:0.3.0",
                        {"--dest-creds", "alice:s3cret"});
  ASSERT_EQ(push.status, 0) << push.err;
  std::string chartRepo = "oci://" + priv.Host() + "/charts";
  // The two provider references differ in nothing but the registry host. An archive name made from
  // repository and tag alone would be the same for both, and one image would overwrite the other.
  ts::WriteFile(work_ + "/md.json",
                json{{"metadata", {{"name", name}}},
                     {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {
                         {"images", {{{"image", priv.Host() + "/secret/app:1"}, {"layer", "app"}}}},
                         {"providerImage", {{"image", peers->R("provider/edge-provider:v1")}}},
                         {"agentModeK8sImage", {{"image", priv.Host() + "/provider/edge-provider:v1"}}},
                         {"charts", {{{"repo", chartRepo}, {"name", "privchart"}, {"version", "0.3.0"}}}}}}}}}}}}
                    .dump());
  // Endpoints written as URLs: the image-tool logins go to their host, and
  // the chart repository is logged in to before its pull.
  ts::WriteFile(work_ + "/creds.json",
                json{{"image", {{{"endpoint", "http://" + priv.Host() + "/secret"}, {"username", "alice"}, {"password", "s3cret"}}}},
                     {"helm", {{{"endpoint", chartRepo}, {"username", "alice"}, {"password", "s3cret"}}}}}
                    .dump());
  // The flag is needed because the private registry speaks plain HTTP.
  auto r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", "--cred-file-path",
                  work_ + "/creds.json", "--insecure", "--outfile", work_ + "/out/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = Suffix(name);
  std::string x = Unpack(work_ + "/out/content-" + s + "/core-c-" + s + ".zst");
  EXPECT_EQ(LayoutDigests(x + "/app/images/app-content-images-latest.tar"), std::set<std::string>{f.single});
  // Comparing the bytes shows that the chart was pulled unchanged from the registry, not packed
  // anew.
  EXPECT_EQ(ts::ReadFile(x + "/charts/privchart-0.3.0.tgz"), chart);
  // Both provider images keep an archive of their own.
  std::set<std::string> provider;
  // Takes whatever .tar names the build has chosen, so the test asks for two separate images
  // without fixing how their names are kept apart. The checksum files beside them are passed over.
  for (const auto& t : ts::ListDir(x + "/images/provider"))
    if (t.ends_with(".tar")) provider.merge(LayoutDigests(x + "/images/provider/" + t));
  EXPECT_EQ(provider, (std::set<std::string>{f.single, peers->digests.at(peers->R("provider/edge-provider:v1"))}));
}

TEST_F(BuildE2E, FailuresEndWithTheirMessagesAndStatuses) {
  // A profile the platform does not know.
  auto r = Build(ProfileArgs("no-such-profile"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to download cluster Profile from nerith using CLI: "), std::string::npos) << r.err;
  // The fatal end from the download task still removes the working directory and its lock.
  EXPECT_FALSE(fsys::exists("/tmp/xqc-no-such-profile"));
  EXPECT_FALSE(fsys::exists("/tmp/xqc-no-such-profile.lock"));

  // An untrusted metadata name is refused before anything is created.
  ts::WriteFile(work_ + "/bad.json", R"({"metadata":{"name":".."},"spec":{}})");
  // The name becomes part of the path /tmp/xqc-<name>, so it must be a single plain path
  // component. Both ".." here and "a/b" below break that rule, whether the name comes from a
  // document or from the command line.
  r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/bad.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid content name"), std::string::npos) << r.err;
  r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/bad.json", "--cluster-profile-ids", "x"});
  EXPECT_EQ(r.status, 1);
  r = Build(ProfileArgs("a/b"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid content name"), std::string::npos) << r.err;
  // A NUL in the name would make the build work in /tmp/xqc-<prefix>.
  const std::string prefix = "e2e-nul-" + std::to_string(::getpid());
  // The raw string leaves the escape to the JSON decoder, so the NUL appears only in the decoded
  // name and not in the file.
  ts::WriteFile(work_ + "/nul.json", R"({"metadata":{"name":")" + prefix + R"(\u0000x"},"spec":{}})");
  r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/nul.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid content name"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(prefix + "\\\\x00x"), std::string::npos) << r.err;  // shown escaped, and quoted by the log
  EXPECT_FALSE(std::filesystem::exists("/tmp/xqc-" + prefix));

  // An artifact answering 404 stops the build.
  std::string name = "e2e-artifact-" + std::to_string(::getpid());
  ts::WriteFile(work_ + "/md.json",
                json{{"metadata", {{"name", name}}},
                     {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"artifacts", {{{"source", "http://" + peers->files->HostPort() + "/files/missing.bin"}}}}}}}}}}}}
                    .dump());
  r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", "--outfile", work_ + "/out/c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to download artifacts"), std::string::npos) << r.err;
  // Two messages are expected: the one from the download step and the one from the caller that
  // gives up because of it.
  EXPECT_NE(r.err.find("failed to create content from metadata"), std::string::npos) << r.err;
  EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name));

  // Two artifacts that would be stored under one name: the build fails before any download.
  const std::string a = "http://" + peers->files->HostPort() + "/files/tool.bin", b = "http://127.0.0.1:1/v2/tool.bin";
  ts::WriteFile(work_ + "/md.json",
                json{{"metadata", {{"name", name}}},
                     {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"artifacts", {{{"source", a}}, {{"source", a}}, {{"source", b}}}}}}}}}}}}
                    .dump());
  r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", "--outfile", work_ + "/out/c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("artifacts " + a + " and " + b + " would both be stored as /tmp/xqc-" + name + "/artifacts/tool.bin"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("downloading artifacts"), std::string::npos) << r.err;
}

// A requested signature that cannot be made fails the run, on either road,
// and leaves the unsigned archive where it is; the operator's metadata file
// stays.
TEST_F(BuildE2E, SignatureFailuresEndTheRunAndKeepTheArchive) {
  // Without mkisofs only the ISO cases are left out, not the whole test.
  const bool iso = ts::Run({"sh", "-c", "command -v mkisofs"}).status == 0;
  ts::WriteFile(work_ + "/not-a-key.pem", "not a key");
  // The failing keys stop at three different points: the file does not exist, the file is PEM but
  // holds a public key, and the file is not PEM at all. The last case repeats the first one with
  // an ISO image.
  struct Case {
    std::string key;
    bool iso;
    int status;
    std::string cause;  // "" for a signed archive
  } cases[] = {
      {peers->key, false, 0, ""},
      {work_ + "/no-such-key.pem", false, 1, "private key file not found " + work_ + "/no-such-key.pem"},
      {peers->pub, false, 1, "failed to parse private key " + peers->pub},
      {work_ + "/not-a-key.pem", false, 1, "failed to decode private key " + work_ + "/not-a-key.pem"},
      {work_ + "/no-such-key.pem", true, 1, "private key file not found " + work_ + "/no-such-key.pem"},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.iso && !iso) continue;
    // The counter gives each case a name of its own, and with it a separate working directory and
    // output folder.
    const std::string name = "e2e-sign-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    const std::string md = work_ + "/md-" + std::to_string(n) + ".json";
    // An empty spec needs no downloads, so the archive is quick to build and the signature is the
    // one step that can fail.
    const std::string doc = json{{"metadata", {{"name", name}}}, {"spec", json::object()}}.dump();
    ts::WriteFile(md, doc);
    const std::string out = work_ + "/signed-" + std::to_string(n++);
    std::vector<std::string> args = {"build", "--build-from-metadata", "--metadata-file", md,
                                     "--outfile", out + "/c", "--private-key", c.key};
    if (c.iso) args.push_back("--iso");
    auto r = Build(args);
    EXPECT_EQ(r.status, c.status) << c.key << "\n" << r.err;
    const std::string s = Suffix(name);
    // With --iso both the image and the signature lie directly in the output folder; otherwise
    // both are in the content folder below it.
    const std::string archive = c.iso ? out + "/core-c-" + s + ".iso" : out + "/content-" + s + "/core-c-" + s + ".zst";
    const std::string sig = c.iso ? out + "/core-c-" + s + ".sig" : out + "/content-" + s + "/core-c-" + s + ".sig";
    EXPECT_TRUE(fsys::exists(archive)) << r.err;
    // A signature exists exactly when no failure is expected, so a half-written one is caught too.
    EXPECT_EQ(fsys::exists(sig), c.cause.empty()) << r.err;
    EXPECT_EQ(ts::ReadFile(md), doc);
    if (c.cause.empty()) continue;
    EXPECT_NE(r.err.find("failed to sign content"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the unsigned archive stays at " + archive), std::string::npos) << r.err;
  }
}

// SIGINT or SIGTERM in the middle of a download ends the run through its
// clean-up: the working directory, its lock and every scratch file go, and
// the status tells which signal ended it.
TEST_F(BuildE2E, InterruptedBuildLeavesNothingBehind) {
  // The status follows the shell's convention of 128 plus the signal number: SIGINT is 2 and gives
  // 130, SIGTERM is 15 and gives 143.
  struct Case {
    int sig;
    const char* name;
    int status;
  } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
  for (const auto& c : cases) {
    // At 8 GiB the download cannot finish before the signal comes. The 64-bit type is needed
    // because 8 << 30 does not fit into an int.
    SlowServer slow(uint64_t{8} << 30, 256 << 10, true);
    const std::string id = "e2e-stop-" + std::to_string(::getpid()) + "-" + c.name;
    peers->ArtifactProfile(id, slow.Url("/big.bin"));
    const std::string out = work_ + "/out-" + c.name;
    auto args = ProfileArgs(id);
    // The archive and the metadata document share a folder that does not exist yet, so the run has
    // to create it and is therefore also the one to remove it.
    args.insert(args.end(), {"--outfile", out + "/c", "--metadata-out-file", out + "/md.json"});
    Running run = Start(args, Env(), work_);
    // Waiting until 262144 bytes have arrived makes sure that the signal meets a running download
    // and a working directory that is in use, not the start-up of the process.
    ASSERT_TRUE(WaitForSize("/tmp/xqc-" + id + "/artifacts/big.bin", 256 << 10)) << ts::ReadFile(run.err_path);
    ::kill(run.pid, c.sig);
    auto r = run.Wait();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(std::string("received ") + c.name), std::string::npos) << r.err;
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + id)) << c.name;
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + id + ".lock")) << c.name;
    // The metadata document the run wrote goes too, and so does the folder
    // the run made for it and the archive.
    EXPECT_FALSE(fsys::exists(out)) << c.name;
  }
}

// A second build of the same profile fails at once while the first one holds
// the working directory; the first one goes on undisturbed.
TEST_F(BuildE2E, ConcurrentBuildsOfOneProfile) {
  // The server sends 100000 of 300000 bytes and then waits for Release, which keeps the first
  // build in its download for as long as the test needs.
  SlowServer gated(300000, 100000, false);
  const std::string id = "e2e-twice-" + std::to_string(::getpid());
  peers->ArtifactProfile(id, gated.Url("/tool.bin"));
  const std::string dir = "/tmp/xqc-" + id;
  // Both builds use one id and so one working directory, but they write to separate output
  // folders. This way the test can tell which of them left something behind.
  auto first = ProfileArgs(id), second = ProfileArgs(id);
  first.insert(first.end(), {"--outfile", work_ + "/a/c", "--metadata-out-file", work_ + "/a/md.json"});
  second.insert(second.end(), {"--outfile", work_ + "/b/c", "--metadata-out-file", work_ + "/b/md.json"});
  Running run = Start(first, Env(), work_);
  // The second build may start only now: the partial artifact proves that the first one already
  // holds the lock.
  ASSERT_TRUE(WaitForSize(dir + "/artifacts/tool.bin", 100000)) << ts::ReadFile(run.err_path);

  auto r = Build(second);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the working directory " + dir + " is in use: another build holds its lock " + dir + ".lock"),
            std::string::npos)
      << r.err;
  // The refused build must not even create its output folder.
  EXPECT_FALSE(fsys::exists(work_ + "/b"));
  EXPECT_TRUE(fsys::exists(dir + "/packs/web-1.0.tgz")) << "the first build's files are untouched";

  // This has to come before the wait, because the first build cannot end until the rest of its
  // artifact arrives.
  gated.Release();
  r = run.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = Suffix(id);
  std::string x = Unpack(work_ + "/a/content-" + s + "/core-c-" + s + ".zst");
  // The full 300000 bytes show that the download went on from where it was held and was not cut
  // short by the second build.
  EXPECT_EQ(ts::ReadFile(x + "/artifacts/tool.bin").size(), 300000u);
  EXPECT_TRUE(fsys::exists(x + "/packs/web-1.0.tgz"));
  EXPECT_TRUE(fsys::exists(x + "/packs/manifests/manifest-a.yml"));
  EXPECT_FALSE(fsys::exists(dir));
  EXPECT_FALSE(fsys::exists(dir + ".lock"));
}

// What an earlier run left in the working directory never reaches an
// archive; the packs a metadata-only run left for a later build do.
TEST_F(BuildE2E, LeftoversOfAnEarlierRunAreNotPacked) {
  const std::string name = "e2e-stale-" + std::to_string(::getpid());
  const std::string dir = "/tmp/xqc-" + name;
  // One leftover for each folder that goes into an archive. Artifacts, images and charts belong to
  // a single run and have to be cleared, while packs may be what an earlier --metadata-only run
  // prepared for this build.
  for (const char* f : {"/artifacts/stale.bin", "/images/zorvik/old-v1.tar", "/charts/old-0.1.tgz", "/packs/kept.tgz"})
    ts::WriteFile(dir + f, "left by an earlier run");
  ts::WriteFile(work_ + "/md.json", json{{"metadata", {{"name", name}}}, {"spec", json::object()}}.dump());
  // Uncompressed output lets tar list the archive directly.
  auto r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", "--zst=false", "--outfile",
                  work_ + "/out/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = Suffix(name);
  auto list = Sh("tar -tf " + work_ + "/out/content-" + s + "/core-c-" + s + ".tar");
  EXPECT_NE(list.out.find("/packs/kept.tgz\n"), std::string::npos) << list.out;
  for (const char* f : {"stale.bin", "old-v1.tar", "old-0.1.tgz"}) EXPECT_EQ(list.out.find(f), std::string::npos) << list.out;

  // A build from profiles starts from an empty directory: its own packs only.
  const std::string own = "/tmp/xqc-" + peers->p1;
  // A build from profiles downloads its packs itself, so here even an old pack has to go, unlike
  // in the build from a document above.
  ts::WriteFile(own + "/packs/old-0.9.tgz", "left by an earlier run");
  auto args = ProfileArgs(peers->p1);
  args.insert(args.end(), {"--metadata-only", "--metadata-out-file", work_ + "/p1.json"});
  r = Build(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The folder is compared as a whole, so one extra file from before would show.
  EXPECT_EQ(ts::ListDir(own + "/packs"), (std::vector<std::string>{"manifests", "web-1.0.tgz"}));
  EXPECT_FALSE(fsys::exists(own + ".lock"));
  fsys::remove_all(own);
}

// A write beyond the file-size limit, as on a full disk, fails the run and
// leaves no cut archive under any name, nor the run's scratch.
//
// The limit is put on the run only once it has started its first download,
// so that it falls on the steps under test: at its start a run writes its
// image tool when its copy is missing, which no limit here would let pass.
TEST_F(BuildE2E, FullDiskLeavesNoPartialOutput) {
  const bool iso = ts::Run({"sh", "-c", "command -v mkisofs"}).status == 0;
  const std::string files = peers->static_dir + "/files/";
  ts::WriteFile(files + "big-2.bin", RandomBytes(600000, 2));
  // In the tar case the two artifacts have 600000 bytes each and stay below the limit of 1000000,
  // but the tar with both needs over 1200000 and fails. In the iso case the artifact of 20000
  // bytes and its archive fit under 100000, while the image around them does not.
  struct Case {
    const char* what;
    uint64_t held;  // size of the first artifact, from a server that holds it back
    std::vector<const char*> more;  // further artifacts, from the static server
    std::vector<std::string> flags;
    uint64_t limit;
    // The two causes differ because the limit strikes in different processes. The build gets an
    // error from its own write, whereas mkisofs, which inherits the limit as a child, is ended by
    // a signal.
    std::string cause;
    std::vector<std::string> left;  // in the output folder afterwards; none: the folder is gone
  } cases[] = {
      // The tar cannot be written: neither it nor the folders made for it stay.
      {"tar", 600000, {"big-2.bin"}, {"--zst=false"}, 1000000, "file too large", {}},
      // The ISO tool cannot write the image: the archive it was to hold
      // stays, as the failed step found it.
      {"iso", 20000, {}, {"--iso"}, 100000, "signal: file size limit exceeded", {"content-"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (std::string(c.what) == "iso" && !iso) continue;
    SCOPED_TRACE(c.what);
    // Small enough to stay below the limit of either case, and enough to show that the download
    // has begun.
    constexpr uint64_t kHead = 4096;
    SlowServer held(c.held, kHead, false);
    ASSERT_TRUE(held.ok());
    // The held artifact comes first, so that the others are not fetched before the limit is in
    // place.
    json artifacts = json::array({{{"source", held.Url("/held.bin")}}});
    for (const char* f : c.more) artifacts.push_back({{"source", "http://" + peers->files->HostPort() + "/files/" + f}});
    const std::string name = "e2e-full-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    const std::string md = work_ + "/md-" + std::to_string(n) + ".json";
    ts::WriteFile(md, json{{"metadata", {{"name", name}}},
                           {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"artifacts", artifacts}}}}}}}}}
                          .dump());
    const std::string out = work_ + "/full-" + std::to_string(n++);
    std::vector<std::string> args = {"build", "--build-from-metadata", "--metadata-file", md, "--outfile", out + "/c"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Running run = Start(args, Env(), work_);
    // Not an ASSERT: if the wait fails, the test must still release the server and wait for the
    // process, or it would leave both hanging.
    EXPECT_TRUE(WaitForSize("/tmp/xqc-" + name + "/artifacts/held.bin", kHead)) << ts::ReadFile(run.err_path);
    const rlimit limit{c.limit, c.limit};
    // The limit is set from outside on the running process and has to be in place before Release
    // lets the build go on.
    EXPECT_EQ(::prlimit(run.pid, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    held.Release();
    auto r = run.Wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    if (c.left.empty()) {
      EXPECT_FALSE(fsys::exists(out)) << "the folder made for the archive goes\n" << r.err;
    } else {
      std::vector<std::string> left;
      // Keeps the part up to the first hyphen, as the rest changes with the process id:
      // "content-12345-1" becomes "content-". An image left behind would show up as "core-" and a
      // name without a hyphen as an empty string.
      for (const auto& f : ts::ListDir(out)) left.push_back(f.substr(0, f.find('-') + 1));
      EXPECT_EQ(left, c.left);
      const std::string s = Suffix(name);
      // The archive must be the only file in the folder, which also rules out a remaining tar or
      // checksum.
      EXPECT_EQ(ts::ListDir(out + "/content-" + s), std::vector<std::string>{"core-c-" + s + ".zst"});
    }
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name));
  }
}

// Three attempts 10 s apart: the slowest case, kept alone.
TEST_F(BuildE2E, MissingImageEndsTheBuildAfterThreeAttempts) {
  std::string name = "e2e-missing-" + std::to_string(::getpid());
  // The registry itself is running and merely lacks this repository, so the failure is an answer
  // from the registry and not a refused connection.
  ts::WriteFile(work_ + "/md.json",
                json{{"metadata", {{"name", name}}},
                     {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"providerImage", {{"image", peers->R("nope/missing:1")}}}}}}}}}}}
                    .dump());
  auto r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", "--outfile", work_ + "/out/c"});
  EXPECT_EQ(r.status, 1);
  size_t attempts = 0;
  // Counts the message: find starts at the last hit, and the step by one keeps it from finding
  // that same hit again.
  for (size_t at = 0; (at = r.err.find("Failed to pull the image", at)) != std::string::npos; ++at) ++attempts;
  EXPECT_EQ(attempts, 3u) << r.err;
  EXPECT_NE(r.err.find("Failed to save provider image"), std::string::npos);
  EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name));
}

// A working directory that is not a plain directory of the running user is
// refused before anything in it, or behind it, is removed; a missing one is
// made with mode 0750.
TEST_F(BuildE2E, WorkingDirectoryNotTheUsersOwnIsRefused) {
  // Handing a folder to another owner takes root, so that case is added only then.
  const bool root = ::geteuid() == 0;
  // Each case plants something at the path of the working directory, names the reason expected in
  // the refusal and then checks that the planted thing is still there.
  struct Case {
    const char* what;
    bool profiles;  // the road from profiles, else from a metadata file
    std::function<void(const std::string& dir)> plant;
    std::string why;
    std::function<void(const std::string& dir)> check;  // what was planted is untouched
  };
  const std::string victim = work_ + "/victim";
  // The file lies behind the link, so a build that cleared its working directory through the link
  // would delete it.
  auto linkToVictim = [&](const std::string& dir) {
    ts::WriteFile(victim + "/precious", "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), dir.c_str()), 0);
  };
  auto victimKept = [&](const std::string& dir) {
    EXPECT_EQ(ts::ReadFile(victim + "/precious"), "keep me");
    EXPECT_TRUE(fsys::is_symlink(dir));
  };
  // Returns the planting step for a folder with the given mode and owner.
  auto folder = [](mode_t mode, uid_t uid) {
    return [=](const std::string& dir) {
      ts::WriteFile(dir + "/precious", "keep me");
      // The mode is set explicitly because the creation mask would take bits away from a new
      // folder: with a mask of 022, 0777 would become 0755 and the case would test nothing.
      ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
      // Changing the owner is left out when the folder already belongs to the running user, as it
      // needs rights an ordinary user lacks.
      if (uid != ::geteuid()) ASSERT_EQ(::chown(dir.c_str(), uid, uid), 0);
    };
  };
  auto folderKept = [](const std::string& dir) { EXPECT_EQ(ts::ReadFile(dir + "/precious"), "keep me"); };
  std::vector<Case> cases = {
      {"a link to a folder", false, linkToVictim, "it is a symbolic link", victimKept},
      {"a link to a folder, from profiles", true, linkToVictim, "it is a symbolic link", victimKept},
      {"a plain file", false, [](const std::string& dir) { ts::WriteFile(dir, "keep me"); }, "it is a file",
       [](const std::string& dir) { EXPECT_EQ(ts::ReadFile(dir), "keep me"); }},
      {"a folder that others can write", false, folder(0777, ::geteuid()),
       "its mode 0777 lets other users write to it", folderKept},
      {"a folder that its group can write", false, folder(0770, ::geteuid()),
       "its mode 0770 lets other users write to it", folderKept},
  };
  if (root)
    cases.push_back({"another owner's folder", false, folder(0750, 65534),
                     "it is owned by uid 65534, not 0", folderKept});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The road from profiles needs an id the platform knows; the other cases can use a new name
    // each.
    const std::string name = c.profiles ? peers->p2 : "e2e-wd-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    const std::string dir = "/tmp/xqc-" + name;
    // The path must be free before planting, since symlink fails on an existing name.
    fsys::remove_all(dir);
    fsys::remove_all(victim);
    c.plant(dir);
    const std::string out = work_ + "/wd-" + std::to_string(n++);
    ts::ProcResult r;
    if (c.profiles) {
      auto args = ProfileArgs(name);
      args.insert(args.end(), {"--outfile", out + "/c", "--metadata-out-file", out + "/md.json"});
      r = Build(args);
    } else {
      ts::WriteFile(work_ + "/wd.json", json{{"metadata", {{"name", name}}}, {"spec", json::object()}}.dump());
      r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/wd.json", "--outfile", out + "/c"});
    }
    EXPECT_EQ(r.status, 1) << r.err;
    // The final message is compared as a whole, so the refusal has to name both the directory and
    // the right reason.
    EXPECT_EQ(FatalMessage(r.err), Quoted("refusing working directory " + dir + ": " + c.why)) << r.err;
    // Runs before the clean-up below, which removes what was planted.
    c.check(dir);
    EXPECT_FALSE(fsys::exists(dir + ".lock"));
    EXPECT_FALSE(fsys::exists(out + "/c")) << "nothing is built";
    // For a link this removes the link and not the folder behind it; the victim folder is cleared
    // at the start of the next round.
    fsys::remove_all(dir);
  }

  // A missing one is made as a directory of the running user, mode 0750
  // (less the creation mask); --metadata-only keeps it.
  const std::string dir = "/tmp/xqc-" + peers->p2;
  fsys::remove_all(dir);
  auto args = ProfileArgs(peers->p2);
  args.insert(args.end(), {"--metadata-only", "--metadata-out-file", work_ + "/wd-md.json"});
  auto r = Build(args);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  // With lstat a symbolic link would be seen as a link and fail the directory check, where stat
  // would follow it.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  // The mask can be read only by setting a new one, so it is put back at once. Files created by
  // another thread in between would get wider modes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // With the usual mask 022 the result is 0750; with 077 it is 0700.
  EXPECT_EQ(st.st_mode & 07777, 0750 & ~mask);
  EXPECT_EQ(st.st_uid, ::geteuid());
  fsys::remove_all(dir);
}

// A rebuild into the same output folder never leaves the signature of the
// earlier archive beside the new one: the folder holds the new archive's
// signature, or none.
TEST_F(BuildE2E, RebuildLeavesNoStaleSignature) {
  const bool iso = ts::Run({"sh", "-c", "command -v mkisofs"}).status == 0;
  const std::string name = "e2e-resign-" + std::to_string(::getpid());
  const std::string s = Suffix(name);
  const std::string md = work_ + "/md.json";
  ts::WriteFile(md, json{{"metadata", {{"name", name}}}, {"spec", json::object()}}.dump());
  const std::string noKey = work_ + "/no-such-key.pem";
  // The steps go through the changes that matter, first with a plain archive and then with an ISO
  // image: from signed to unsigned, back to signed, and from signed to a failed signature. After
  // the step without a key and the one with a bad key, the signature of the step before must be
  // gone.
  struct Step {
    std::string key;  // "" for none
    bool iso;
    int status;
    bool signedArchive;
  } steps[] = {
      {peers->key, false, 0, true},  {"", false, 0, false}, {peers->key, false, 0, true},
      {noKey, false, 1, false},      {peers->key, false, 0, true},
      {peers->key, true, 0, true},   {"", true, 0, false},  {peers->key, true, 0, true},
      {noKey, true, 1, false},
  };
  int n = 0;
  for (const auto& st : steps) {
    if (st.iso && !iso) continue;
    SCOPED_TRACE("step " + std::to_string(n) + (st.key.empty() ? " without a key" : " with " + st.key) +
                 (st.iso ? " --iso" : ""));
    // Every archive differs from the one before it.
    ts::WriteFile(work_ + "/local/step.txt", "step " + std::to_string(n++));
    // Steps of one kind share an output folder on purpose, since the test is about what the
    // previous step left in it. The plain and the ISO steps are kept apart.
    const std::string out = work_ + (st.iso ? "/iso" : "/re");
    // The local folder brings the changed step file into the archive. With identical content, an
    // old signature would still verify and a stale one would go unnoticed.
    std::vector<std::string> args = {"build", "--build-from-metadata", "--metadata-file", md, "--outfile", out + "/c",
                                     "--local-dir", work_ + "/local"};
    if (!st.key.empty()) args.insert(args.end(), {"--private-key", st.key});
    if (st.iso) args.push_back("--iso");
    auto r = Build(args);
    EXPECT_EQ(r.status, st.status) << r.err;
    const std::string archive = st.iso ? out + "/core-c-" + s + ".iso" : out + "/content-" + s + "/core-c-" + s + ".zst";
    const std::string sig = st.iso ? out + "/core-c-" + s + ".sig" : out + "/content-" + s + "/core-c-" + s + ".sig";
    // The archive has to be there even in the steps where signing fails.
    ASSERT_TRUE(fsys::exists(archive)) << r.err;
    ASSERT_EQ(fsys::exists(sig), st.signedArchive) << r.err;
    if (!st.signedArchive) continue;
    // The signature covers the archive; with --iso, the archive inside the image.
    std::string covered = archive;
    // The signature was made over the .zst file before it went into the image, so that file has to
    // be taken out again for the check. The -R option makes isoinfo use the long Rock Ridge names.
    if (st.iso) {
      covered = work_ + "/from-iso.zst";
      auto x = Sh("isoinfo -i " + archive + " -R -x /core-c-" + s + ".zst > " + covered);
      if (x.status != 0) continue;  // isoinfo not installed: the signature's presence is what holds
    }
    ts::WriteFile(work_ + "/sig.bin", Unhex(ts::ReadFile(sig)));
    auto v = Sh("openssl dgst -sha256 -verify " + peers->pub + " -signature " + work_ + "/sig.bin " + covered);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
}

// A network failure of the build ends with a final line that names the URL
// it went to (a password in it masked) and the cause.
TEST_F(BuildE2E, NetworkFailuresNameTheUrl) {
  // Nothing listens on this port, so connections are refused at once and no case has to wait for a
  // timeout.
  ClosedPort closed;
  ASSERT_GT(closed.port, 0);
  const std::string hp = closed.HostPort();
  const std::string name = "e2e-net-" + std::to_string(::getpid());
  // Wraps the given content into a full document with a single profile, so the cases below state
  // only what they are about.
  auto content = [&](json c) {
    return json{{"metadata", {{"name", name}}}, {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", c}}}}}}}.dump();
  };
  // The cases take different routes to the network: the artifact download, the chart repository,
  // the chart registry and the platform client. Each words its error in its own way, but all have
  // to name the address and the cause.
  struct Case {
    const char* what;
    std::string metadata;  // "" for the road from profiles, with the platform at the closed port
    std::string fatal;
  } cases[] = {
      {"artifact", content({{"artifacts", {{{"source", "http://" + hp + "/files/tool.bin"}}}}}),
       "failed to download http://" + hp + "/files/tool.bin: connect: connection refused"},
      {"artifact with credentials", content({{"artifacts", {{{"source", "http://bob:hunter2@" + hp + "/files/tool.bin"}}}}}),
       "failed to download http://bob:xxxxx@" + hp + "/files/tool.bin: connect: connection refused"},
      {"chart repository", content({{"charts", {{{"repo", "http://" + hp + "/charts"}, {"name", "mychart"}, {"version", "0.1.0"}}}}}),
       "looks like \"http://" + hp + "/charts\" is not a valid chart repository or cannot be reached: GET http://" + hp +
           "/charts/index.yaml: Failed to connect to 127.0.0.1 port " + std::to_string(closed.port) +
           " after N ms: Couldn't connect to server"},
      {"chart registry", content({{"charts", {{{"repo", "oci://" + hp + "/charts"}, {"name", "mychart"}, {"version", "0.1.0"}}}}}),
       "manifest " + hp + "/charts/mychart:0.1.0: cannot reach registry " + hp + ": GET http://" + hp +
           "/v2/: Failed to connect to 127.0.0.1 port " + std::to_string(closed.port) +
           " after N ms: Couldn't connect to server"},
      {"platform", "", "Get https://" + hp + "/v1/services/zorvik/version?edgeHostID=: connect: connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ts::ProcResult r;
    if (c.metadata.empty()) {
      // The arguments are written out here because ProfileArgs always points at the running
      // platform server.
      r = Build({"build", "--cluster-profile-ids", name, "--project-id", "proj-1", "--api-key", "key-1",
                 "--nerith-endpoint", "https://" + hp, "--outfile", work_ + "/net/c"});
    } else {
      ts::WriteFile(work_ + "/net.json", c.metadata);
      r = Build({"build", "--build-from-metadata", "--metadata-file", work_ + "/net.json", "--outfile", work_ + "/net/c"});
    }
    EXPECT_EQ(r.status, 1);
    // The connection library tells how long the attempt took.
    const std::string fatal = std::regex_replace(FatalMessage(r.err), std::regex("after [0-9]+ ms"), "after N ms");
    EXPECT_EQ(fatal, Quoted(c.fatal)) << r.err;
    // Looks at the whole error output and not just the final line, because the password could also
    // slip out in an earlier log message.
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name));
  }
}

// An output folder that cannot be written fails the build before the first
// image is pulled, with the folder's path and the first failure's own cause.
TEST_F(BuildE2E, UnwritableOutputFolderFailsBeforeTheFirstPull) {
  ClosedPort closed;
  ASSERT_GT(closed.port, 0);
  const bool root = ::geteuid() == 0;
  // Mode bits do not stop root: as root the run is made as nobody, in a
  // place nobody can reach.
  char tmpl[] = "/tmp/nerith-out-XXXXXX";
  // The test's own folder is not used here, as another user may be unable to enter it. A folder
  // made by mkdtemp has mode 0700, so it is opened to others right after.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  fsys::create_directories(base + "/ro");
  fsys::create_directories(base + "/scratch");
  fsys::create_directories(base + "/rofs");
  ASSERT_EQ(::chmod((base + "/ro").c_str(), 0555), 0);
  // The run as nobody gets this folder as TMPDIR and has to be able to write there.
  ASSERT_EQ(::chmod((base + "/scratch").c_str(), 0777), 0);
  ts::WriteFile(base + "/afile", "a file");
  const std::string name = "e2e-out-" + std::to_string(::getpid());
  // An image that cannot be pulled: a pull would end the run with its own error.
  const std::string image = closed.HostPort() + "/app/x:1";
  ts::WriteFile(base + "/md.json",
                json{{"metadata", {{"name", name}}},
                     {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"providerImage", {{"image", image}}}}}}}}}}}
                    .dump());
  // Set explicitly so that nobody can read the document even under a strict creation mask.
  ASSERT_EQ(::chmod((base + "/md.json").c_str(), 0644), 0);
  // Tries out whether this environment allows a private mount namespace. The mount exists in that
  // namespace alone and disappears with the command, so there is nothing to unmount.
  const bool rofs = Sh("unshare -m sh -c 'mount -t tmpfs -o ro none " + base + "/rofs'").status == 0;
  // The first two cases depend on permission bits and therefore drop root. The other two fail for
  // root as well: a file cannot serve as a folder, and a read-only file system refuses writes from
  // anyone.
  struct Case {
    const char* what;
    std::string outfile;
    std::string fatal;
    bool asNobody, readOnlyMount;
  } cases[] = {
      {"a folder of mode 0555", base + "/ro/c",
       "cannot write the output folder " + base + "/ro: createtemp " + base + "/ro/.nerith-edge-probe-*: permission denied",
       root, false},
      {"a missing folder under one of mode 0555", base + "/ro/new/c",
       "cannot write the output folder " + base + "/ro/new: mkdir " + base + "/ro/new: permission denied", root, false},
      {"a file in the folder's place", base + "/afile/c",
       "cannot write the output folder " + base + "/afile: createtemp " + base + "/afile/.nerith-edge-probe-*: not a directory",
       false, false},
      {"a read-only file system", base + "/rofs/out/c",
       "cannot write the output folder " + base + "/rofs/out: mkdir " + base + "/rofs/out: read-only file system", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.readOnlyMount && !rofs) {
      std::cout << "[  SKIPPED ] " << c.what << ": no mount namespace with a read-only file system here\n";
      continue;
    }
    std::vector<std::string> argv;
    // Clearing the supplementary groups matters as well, since root's groups could still grant
    // access.
    if (c.asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // In the command below, the mount point is passed as $0 and the build command as the remaining
    // arguments. Handing them over this way avoids quoting them in the script, and exec lets the
    // build take the shell's place, so its status is the one reported.
    if (c.readOnlyMount)
      argv = {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o ro none \"$0\" && exec \"$@\"", base + "/rofs"};
    // The binary is started through RunProcess and not through the Build helper, because the
    // command may need one of the prefixes above.
    argv.insert(argv.end(), {ts::NerithEdgeBinary(), "build", "--build-from-metadata", "--metadata-file",
                             base + "/md.json", "--outfile", c.outfile});
    auto r = ts::RunProcess(argv, {.env = {"TMPDIR=" + base + "/scratch"}, .dir = base});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(FatalMessage(r.err), Quoted(c.fatal)) << r.err;
    // The image's registry cannot be reached, so a pull would also have failed. This check makes
    // sure that the folder was the first thing to be tried.
    EXPECT_EQ(r.err.find("saving image"), std::string::npos) << "no image is pulled\n" << r.err;
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name));
  }
  // The build tests the folder by creating a probe file, and neither that file nor any scratch may
  // remain.
  EXPECT_EQ(ts::ListDir(base + "/ro"), std::vector<std::string>{});
  EXPECT_EQ(ts::ListDir(base + "/scratch"), std::vector<std::string>{});
  fsys::remove_all(base);
}

}  // namespace
