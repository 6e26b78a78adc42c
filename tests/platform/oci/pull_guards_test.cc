// Image and chart pulls trust nothing the registry says about content: a
// blob whose bytes miss its digest and a manifest whose digest header
// disagrees with its body are refused, and no file is left of either. Busy
// registries are asked again a bounded number of times.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <httplib.h>

#include "tests/support/http_server.h"

#include "pkg/service-handler/helm/helm.h"
#include "platform/oci/digest.h"
#include "platform/oci/image.h"
#include "platform/oci/layout.h"
#include "platform/oci/reference.h"
#include "platform/oci/registry.h"
#include "tests/support/support.h"

namespace oci = nerith::oci;
using nlohmann::json;

namespace {

// Every regular file below dir, relative to it.
void Files(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    if (e->d_type == DT_DIR) {
      Files(dir + "/" + n, r, out);
    } else {
      out.push_back(r);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
}
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  Files(dir, "", out);
  return out;
}

// A registry on 127.0.0.1 that serves one image and one chart whose content
// blobs are not what their digests say, a manifest under a false digest
// header and a repository that is always busy.
class LyingRegistry {
 public:
  LyingRegistry() {
    config_ = R"({"architecture":"amd64","os":"linux"})";
    const std::string layer_named = "the layer the manifest names";
    const std::string chart_named = "the chart archive the manifest names";
    image_manifest_ = Manifest("application/vnd.oci.image.config.v1+json", config_,
                               "application/vnd.oci.image.layer.v1.tar+gzip", layer_named);
    chart_manifest_ = Manifest("application/vnd.cncf.helm.config.v1+json", config_,
                               "application/vnd.cncf.helm.chart.content.v1.tar+gzip", chart_named);
    srv_.Get("/v2/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    srv_.Get(R"(/v2/(.+)/manifests/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string repo = req.matches[1], tag = req.matches[2];
      if (repo == "ns/busy") {
        ++busy_requests;
        res.status = 503;
        return;
      }
      const std::string& body = repo == "charts/mychart" ? chart_manifest_ : image_manifest_;
      res.set_header("Docker-Content-Digest", tag == "lying" ? oci::DigestOf(body + " ") : oci::DigestOf(body));
      res.set_content(body, "application/vnd.oci.image.manifest.v1+json");
    });
    srv_.Get(R"(/v2/(.+)/blobs/(sha256:[0-9a-f]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string digest = req.matches[2];
      if (digest == oci::DigestOf(config_)) {
        res.set_content(config_, "application/octet-stream");
        return;
      }
      // Every other blob: bytes of the announced length that are not it.
      res.set_content(std::string(sizes_[digest], 'Z'), "application/octet-stream");
    });
    // One request per connection: connections the client pools do not hold
    // up the server's stop.
    srv_.set_keep_alive_max_count(1);
    nerith::testsupport::BindExclusively(srv_);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LyingRegistry() {
    srv_.stop();
    thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ImageManifestDigest() const { return oci::DigestOf(image_manifest_); }
  std::atomic<int> busy_requests{0};

 private:
  std::string Manifest(const std::string& config_type, const std::string& config, const std::string& layer_type,
                       const std::string& layer) {
    sizes_[oci::DigestOf(layer)] = layer.size();
    return json{{"schemaVersion", 2},
                {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
                {"config", {{"mediaType", config_type}, {"digest", oci::DigestOf(config)}, {"size", config.size()}}},
                {"layers", {{{"mediaType", layer_type}, {"digest", oci::DigestOf(layer)}, {"size", layer.size()}}}}}
        .dump();
  }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::string config_, image_manifest_, chart_manifest_;
  std::map<std::string, size_t> sizes_;
};

oci::ClientOptions Fast() {
  oci::ClientOptions o;
  o.credentials_file = "/nonexistent/config.json";
  o.max_attempts = 3;
  o.backoff_ms = 1;
  return o;
}

TEST(PullGuards, ManifestAndBlobContentIsChecked) {
  LyingRegistry reg;
  nerith::testsupport::TempDir tmp("pull-guards");
  oci::Registry client(reg.Host(), Fast());
  auto good = client.GetManifest("ns/img", "v1");
  ASSERT_TRUE(good) << good.error().Message();

  auto m = client.GetManifest("ns/img", "lying");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "manifest " + reg.Host() + "/ns/img:lying: content has digest " + good->digest +
                                     ", registry says " + oci::DigestOf(good->bytes + " "));

  auto parsed = oci::ParseManifest(good->bytes, good->media_type);
  ASSERT_TRUE(parsed);
  const oci::Descriptor& layer = parsed->layers.at(0);
  nerith::Error e = client.FetchBlob("ns/img", layer, tmp.path() + "/layer");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("blob " + reg.Host() + "/ns/img@" + layer.digest +
                                      ": content does not match its digest (got sha256:"))
      << e.Message();
  EXPECT_TRUE(Files(tmp.path()).empty()) << ::testing::PrintToString(Files(tmp.path()));
}

// Saving the image into a layout fails on the false layer or the false
// manifest and adds nothing but the layout's own files.
TEST(PullGuards, ImagePullLeavesNoFileOfRefusedContent) {
  LyingRegistry reg;
  for (std::string tag : {"v1", "lying"}) {
    SCOPED_TRACE(tag);
    nerith::testsupport::TempDir tmp("pull-guards");
    oci::Registry client(reg.Host(), Fast());
    auto layout = oci::Layout::Create(tmp.path() + "/layout");
    ASSERT_TRUE(layout);
    auto ref = oci::ParseReference(reg.Host() + "/ns/img:" + tag);
    ASSERT_TRUE(ref);
    auto saved = oci::SaveImage(client, *ref, *layout, {});
    ASSERT_FALSE(saved);
    std::vector<std::string> files = Files(tmp.path() + "/layout");
    std::vector<std::string> allowed = {"index.json", "oci-layout"};
    if (tag == "v1") {
      // The config blob matched and may stay; the layer and the manifest may not.
      std::vector<std::string> with_config = files;
      std::erase_if(with_config, [](const std::string& f) { return f.starts_with("blobs/sha256/"); });
      EXPECT_EQ(with_config, allowed);
      EXPECT_LE(files.size(), 3u) << ::testing::PrintToString(files);
    } else {
      EXPECT_EQ(files, allowed);
    }
    auto index = layout->Index();
    ASSERT_TRUE(index);
    EXPECT_TRUE(index->empty());
  }
}

// A chart pull refuses a chart archive that misses its digest, and a manifest
// under a false digest header; the destination stays empty.
TEST(PullGuards, ChartPullRefusesLyingContentAndLeavesNoFile) {
  LyingRegistry reg;
  nerith::testsupport::TempDir tmp("pull-guards");
  ::setenv("HELM_REGISTRY_CONFIG", (tmp.path() + "/registry.json").c_str(), 1);
  ::unsetenv("HELM_DRIVER");
  auto helm = nerith::helm::NewHelmHandler();
  const std::string dest = tmp.path() + "/charts";
  nerith::testsupport::WriteFile(dest + "/.keep", "");
  for (std::string version : {"0.1.0", "lying"}) {
    SCOPED_TRACE(version);
    auto pulled = helm->Pull("oci://" + reg.Host() + "/charts/mychart", {.Version = version, .DestDir = dest});
    ASSERT_TRUE(pulled.err);
    EXPECT_NE(pulled.err.Message().find(version == "lying" ? "registry says" : "content does not match its digest"),
              std::string::npos)
        << pulled.err.Message();
    EXPECT_EQ(Files(dest), std::vector<std::string>{".keep"});
  }
  ::unsetenv("HELM_REGISTRY_CONFIG");
}

// 429, 5xx and dropped connections are tried again, up to the attempts asked
// for and no further.
TEST(PullGuards, BusyRegistryIsAskedABoundedNumberOfTimes) {
  LyingRegistry reg;
  for (int attempts : {1, 3}) {
    reg.busy_requests = 0;
    auto o = Fast();
    o.max_attempts = attempts;
    oci::Registry client(reg.Host(), o);
    auto m = client.GetManifest("ns/busy", "v1");
    ASSERT_FALSE(m);
    EXPECT_EQ(reg.busy_requests.load(), attempts);
  }
}

}  // namespace
