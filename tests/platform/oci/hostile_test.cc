// Manifests, indexes and layouts made to crash, stall or mislead the image
// tool: each is refused with its own error, a layout before anything is sent.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/oci/digest.h"
#include "platform/oci/image.h"
#include "platform/oci/layout.h"
#include "platform/oci/manifest.h"
#include "platform/oci/registry.h"
#include "tests/support/support.h"

namespace oci = nerith::oci;
using nlohmann::json;

namespace {

// A well-formed digest for the cases that break some other field, so that the digest check cannot
// be what refuses them.
const std::string kDigest = oci::DigestOf("x");

// Digest and size both come from the bytes, so the descriptor is true of them: "{}" gives size 2.
// Tests that need a false descriptor change a copy afterwards.
json Desc(const std::string& media_type, const std::string& bytes) {
  return {{"mediaType", media_type}, {"digest", oci::DigestOf(bytes)}, {"size", bytes.size()}};
}

TEST(ManifestHostile, RefusedWithExactErrors) {
  json layer = {{"mediaType", "l"}, {"digest", kDigest}, {"size", 1}};
  // Takes the document by value, so each case changes its own copy and image and index stay whole
  // for the next one.
  auto with = [](json j, const std::string& key, json v) {
    j[key] = std::move(v);
    return j.dump();
  };
  json image = {{"mediaType", oci::kOCIManifest}, {"config", layer}, {"layers", {layer}}};
  json index = {{"mediaType", oci::kOCIIndex}, {"manifests", {layer}}};
  json bad_digest = layer, negative = layer, huge = layer;
  // A digest names the blob's file inside a layout, so these parent steps would lead out of its
  // directory if the text were taken as it is.
  bad_digest["digest"] = "sha256:../../etc/passwd";
  negative["size"] = -5;
  // The largest unsigned 64-bit number, which is -1 when held as a signed one. Its case therefore
  // expects the same message as the size of -5.
  huge["size"] = 18446744073709551615ull;
  // served is the media type that came with the bytes, empty if there was none. It wins over the
  // type in the body: the last case is a whole image manifest, yet served as an index it is
  // refused for having no manifests list. The 100000 open brackets must come back as an ordinary
  // error and not use up the stack.
  struct Case {
    std::string name, bytes, served, error;
  } cases[] = {
      {"not JSON", "{\"mediaType\":", "", "manifest is not a JSON object"},
      {"deep nesting", std::string(100000, '['), "", "manifest is not a JSON object"},
      {"an array", "[]", std::string(oci::kOCIManifest), "manifest is not a JSON object"},
      {"unknown media type", with(image, "mediaType", "application/x-evil"), "",
       "unsupported manifest media type \"application/x-evil\""},
      {"no config", R"({"layers":[]})", "", "manifest has no config"},
      {"config not an object", with(image, "config", "x"), "", "manifest config: descriptor is not an object"},
      {"layer escaping the layout", with(image, "layers", json::array({bad_digest})), "",
       "manifest layer: unsupported or malformed digest \"sha256:../../etc/passwd\""},
      {"negative size", with(image, "layers", json::array({negative})), "",
       "manifest layer: negative size for " + kDigest},
      {"huge size", with(image, "layers", json::array({huge})), "", "manifest layer: negative size for " + kDigest},
      {"index without list", with(index, "manifests", json::object()), "", "index has no manifests list"},
      {"index entry not an object", with(index, "manifests", json::array({1})), "",
       "index entry: descriptor is not an object"},
      {"served as index", image.dump(), std::string(oci::kOCIIndex), "index has no manifests list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = oci::ParseManifest(c.bytes, c.served);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Message(), c.error);
  }
}

// Gives each test its own layout on disk. Blob and AddImage fill it through the layout's own
// calls, and LoadError turns the load into one text to compare.
class LayoutHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = oci::Layout::Create(tmp_.path() + "/layout");
    ASSERT_TRUE(l) << l.error().Message();
    layout_.emplace(std::move(*l));
  }

  // Stores bytes as a blob and returns its descriptor.
  json Blob(const std::string& media_type, const std::string& bytes) {
    // WriteBlob returns an error that is true on failure, so false means the blob was stored.
    EXPECT_FALSE(layout_->WriteBlob(oci::DigestOf(bytes), bytes));
    return Desc(media_type, bytes);
  }

  // Copies the descriptor unchecked and puts the name in the annotation; load errors start with
  // that name.
  void AddImage(const json& d, const std::string& name) {
    oci::Descriptor e;
    e.media_type = d["mediaType"];
    e.digest = d["digest"];
    e.size = d["size"];
    e.annotations[std::string(oci::kRefNameAnnotation)] = name;
    ASSERT_FALSE(layout_->AddToIndex(e));
  }

  // Loads into a registry that must never be contacted.
  std::string LoadError() {
    oci::ClientOptions co;
    // With a single attempt, a request that did go out would fail without retries and show up as a
    // different message.
    co.max_attempts = 1;
    oci::Registry reg("127.0.0.1:1", co);
    auto r = oci::LoadLayout(reg, {"127.0.0.1:1", ""}, *layout_);
    return r ? "loaded" : r.error().Message();
  }

  nerith::testsupport::TempDir tmp_;
  // Empty until SetUp, because Create can fail. Being declared after tmp_, it is destroyed before
  // it.
  std::optional<oci::Layout> layout_;
};

TEST_F(LayoutHostile, NestedIndexesAreBounded) {
  json config = Blob("application/vnd.oci.image.config.v1+json", "{}");
  json top = Blob(std::string(oci::kOCIManifest), json{{"config", config}, {"layers", json::array()}}.dump());
  // Built from the inside out, since an index needs the digest of what it holds: the image
  // manifest is wrapped 3000 times and only the outermost index is named.
  for (int i = 0; i < 3000; ++i) {
    top = Blob(std::string(oci::kOCIIndex), json{{"mediaType", oci::kOCIIndex}, {"manifests", {top}}}.dump());
  }
  AddImage(top, "reg.example/deep:v1");
  EXPECT_EQ(LoadError(), "load reg.example/deep:v1: indexes nested too deeply");
}

TEST_F(LayoutHostile, BlobsThatDifferFromTheirDescriptorsFailBeforeAnyRequest) {
  json config = Blob("application/vnd.oci.image.config.v1+json", "{}");
  std::string layer_bytes = "layer bytes";
  json layer = Blob("application/vnd.oci.image.layer.v1.tar", layer_bytes);
  // WriteBlob refuses bytes that miss their digest, so the test damages the stored file through
  // its path.
  const std::string path = layout_->BlobPath(layer["digest"]);
  const std::string name = "reg.example/app:v1";
  // Using one name throughout moves the index entry to the newest manifest, so a load sees only
  // the latest image.
  auto image_with = [&](json l) {
    AddImage(Blob(std::string(oci::kOCIManifest), json{{"config", config}, {"layers", {l}}}.dump()), name);
  };

  // The stored layer stays at 11 bytes and only the manifest's claim changes: 11 + 100 gives 111,
  // and 11 - 1 gives 10.
  struct SizeCase {
    std::string name;
    size_t size;
    std::string says;
  } sizes[] = {
      {"file shorter than its descriptor", layer_bytes.size() + 100, "111"},
      {"file longer than its descriptor", layer_bytes.size() - 1, "10"},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    json sized = layer;
    sized["size"] = c.size;
    image_with(sized);
    EXPECT_EQ(LoadError(), fmt::format("load {}: blob {}: the file holds 11 bytes, its descriptor says {}", name,
                                       std::string(layer["digest"]), c.says));
  }

  image_with(layer);
  // Same length, other letters: the size check passes and only the hash can tell. The temporary
  // stream closes at the end of the statement, so the bytes are on disk before the load.
  std::ofstream(path, std::ios::trunc) << "LAYER BYTES";
  EXPECT_EQ(LoadError(),
            fmt::format("load {}: blob {}: content does not match its digest", name, std::string(layer["digest"])));

  std::filesystem::remove(path);
  EXPECT_EQ(LoadError(), fmt::format("load {}: layout {} lacks blob {}", name, layout_->Dir(),
                                     std::string(layer["digest"])));
}

}  // namespace
