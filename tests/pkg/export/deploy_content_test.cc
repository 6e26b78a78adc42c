// Unpacking content archives for deploy and planning the image directories.
#include "pkg/export/deploy_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/utils/tar_writer.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::export_ {
namespace {

using testing_support::ScratchTest;
using testing_support::Tool;

utils::TarHeader Dir(std::string name) {
  utils::TarHeader h;
  h.typeflag = '5';
  h.name = std::move(name);
  h.mode = 0755;
  return h;
}

struct Entry {
  utils::TarHeader h;
  std::string data;
};
Entry File(std::string name, std::string data) {
  utils::TarHeader h;
  h.name = std::move(name);
  h.mode = 0644;
  h.size = data.size();
  return {h, std::move(data)};
}
Entry Link(std::string name, std::string target, char type) {
  utils::TarHeader h;
  h.typeflag = type;
  h.name = std::move(name);
  h.linkname = std::move(target);
  h.mode = 0777;
  return {h, ""};
}

const char* kMetadataA = R"({"metadata":{"name":"first"},"spec":{}})";
const char* kMetadataB =
    R"({"metadata":{"name":"second"},"spec":{"clusterProfiles":[{"name":"p","content":{"providerImage":{"image":"r/p:1"}}}]}})";

class DeployContentTest : public ScratchTest {
 protected:
  void WriteTar(const std::string& rel, const std::vector<Entry>& entries) {
    int fd = ::open(P(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    utils::TarWriter tw(fd, rel);
    for (const auto& e : entries) {
      ASSERT_FALSE(tw.WriteHeader(e.h));
      if (!e.data.empty()) ASSERT_FALSE(tw.Write(e.data));
    }
    ASSERT_FALSE(tw.Close());
    ::close(fd);
  }
  std::vector<Entry> Content() {
    return {{Dir(""), ""},
            {Dir("/images"), ""},
            {Dir("/images/provider"), ""},
            File("/images/provider/p.tar", "provider-bytes"),
            File("/content-metadata.json", kMetadataA),
            {Dir("/app"), ""},
            File("/app/content-metadata.json", kMetadataB),
            Link("/images/lnk", "../../../etc/passwd", '2')};
  }
};

TEST_F(DeployContentTest, UnpacksPlainAndZstandardArchives) {
  WriteTar("content.tar", Content());
  ASSERT_EQ(Tool("zstd -q -k " + P("content.tar") + " -o " + P("content.zst")).status, 0);
  for (std::string archive : {"content.tar", "content.zst", "sub/../content.zst"}) {
    SCOPED_TRACE(archive);
    const std::string dest = P("dest-" + std::to_string(archive.size()));
    ASSERT_FALSE(fs::OSFS().MkdirAll(dest, 0700));
    auto got = GetImagesListAndMetadata(P(archive), dest);
    ASSERT_FALSE(got.err) << got.err;
    // The later metadata entry wins; neither is written to disk.
    EXPECT_EQ(got.metadata.metadata.name, "second");
    EXPECT_FALSE(fs::OSFS().Lstat(dest + "/content-metadata.json"));
    EXPECT_FALSE(fs::OSFS().Lstat(dest + "/app/content-metadata.json"));
    EXPECT_EQ(got.paths, (std::vector<std::string>{dest + "/images/provider/p.tar", dest + "/images/lnk"}));
    EXPECT_EQ(*fs::OSFS().ReadFile(dest + "/images/provider/p.tar"), "provider-bytes");
    // A link entry becomes an empty regular file, never a link.
    auto lnk = fs::OSFS().Lstat(dest + "/images/lnk");
    ASSERT_TRUE(lnk);
    EXPECT_TRUE(lnk->IsRegular());
    EXPECT_EQ(lnk->size, 0u);
    EXPECT_EQ(lnk->mode, 0600u);
    EXPECT_EQ(fs::OSFS().Stat(dest + "/images")->mode, 0750u);
  }
}

TEST_F(DeployContentTest, RefusesBadArchives) {
  struct Case {
    const char* label;
    std::string archive;
    std::vector<Entry> entries;  // written as a tar at `archive` when not empty
    std::string message;
  } cases[] = {
      {"parent", "a.tar", {File("../evil", "x")}, "leads outside"},
      {"nested parent", "b.tar", {{Dir("/d"), ""}, File("d/../../evil", "x")}, "leads outside"},
      {"directory outside", "c.tar", {{Dir("../evil-dir"), ""}}, "leads outside"},
      {"file without its directory", "d.tar", {File("/no/such/dir/f", "x")}, "no/such/dir/f"},
      {"bad metadata", "e.tar", {File("/content-metadata.json", "{not json")}, ""},
      {"upper-case extension read as tar", "f.ZST", {}, ""},
      {"missing", "none.tar", {}, "none.tar"},
  };
  WriteTar("plain.tar", Content());
  ASSERT_EQ(Tool("zstd -q " + P("plain.tar") + " -o " + P("f.ZST")).status, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string base = "case" + std::to_string(i);
    ASSERT_FALSE(fs::OSFS().MkdirAll(P(base + "/dest"), 0700));
    if (!c.entries.empty()) WriteTar(base + "/" + c.archive, c.entries);
    const std::string archive = c.entries.empty() ? P(c.archive) : P(base + "/" + c.archive);
    auto got = GetImagesListAndMetadata(archive, P(base + "/dest"));
    ASSERT_TRUE(got.err);
    EXPECT_NE(got.err.Message().find(c.message), std::string::npos) << got.err;
    // Nothing lands beside the destination.
    auto left = fs::OSFS().ReadDir(P(base));
    ASSERT_TRUE(left);
    for (const auto& e : *left) EXPECT_TRUE(e.name == "dest" || e.name == c.archive) << e.name;
  }
  EXPECT_FALSE(Exists("evil"));
  EXPECT_FALSE(Exists("evil-dir"));
}

// The tar inside ends before the zstd frame does; a frame cut after the tar's
// end, a damaged checksum or bytes that are no frame still fail the unpack.
TEST_F(DeployContentTest, CutOrDamagedZstandardStreamsFail) {
  WriteTar("content.tar", Content());
  ASSERT_EQ(Tool("zstd -q " + P("content.tar") + " -o " + P("whole.zst")).status, 0);
  const std::string whole = Read("whole.zst");
  std::string flipped = whole;
  flipped.back() ^= 0x01;  // in the content checksum
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"whole", whole, ""},
      {"checksum cut", whole.substr(0, whole.size() - 4), "zstd: unexpected EOF"},
      {"last byte cut", whole.substr(0, whole.size() - 1), "zstd: unexpected EOF"},
      {"checksum damaged", flipped, "zstd: Restored data doesn't match checksum"},
      {"trailing garbage", whole + "garbage!", "zstd: Unknown frame descriptor"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string archive = "z" + std::to_string(i) + ".zst";
    Write(archive, c.bytes);
    ASSERT_FALSE(fs::OSFS().MkdirAll(P("dest" + std::to_string(i)), 0700));
    auto got = GetImagesListAndMetadata(P(archive), P("dest" + std::to_string(i)));
    EXPECT_EQ(got.err ? got.err.Message() : std::string(), c.error);
  }
}

// Entries of several megabytes arrive byte for byte, and a stream cut in the
// middle of one fails with the decoder's error.
TEST_F(DeployContentTest, LargeEntriesArriveWholeAndACutInsideOneFails) {
  std::string big(5 * 1024 * 1024 + 3, '\0');
  uint32_t x = 7;
  for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  WriteTar("big.tar", {{Dir(""), ""}, File("/a.tar", big), File("/b.tar", "after")});
  ASSERT_EQ(Tool("zstd -q -1 " + P("big.tar") + " -o " + P("big.zst")).status, 0);
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("dest"), 0700));
  auto got = GetImagesListAndMetadata(P("big.zst"), P("dest"));
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_TRUE(Read("dest/a.tar") == big);
  EXPECT_EQ(Read("dest/b.tar"), "after");

  const std::string whole = Read("big.zst");
  Write("cut.zst", whole.substr(0, whole.size() / 2));
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("cut"), 0700));
  got = GetImagesListAndMetadata(P("cut.zst"), P("cut"));
  EXPECT_EQ(got.err ? got.err.Message() : std::string(), "zstd: unexpected EOF");
}

TEST_F(DeployContentTest, AbsoluteAndRootNamesStayBelowTheDestination) {
  WriteTar("abs.tar", {{Dir(""), ""}, {Dir("/"), ""}, File("/../../top", "t"), {Dir("/x"), ""}, File("//x//./y", "y")});
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("dest"), 0700));
  auto got = GetImagesListAndMetadata(P("abs.tar"), P("dest"));
  ASSERT_FALSE(got.err) << got.err;
  EXPECT_EQ(Read("dest/top"), "t");
  EXPECT_EQ(Read("dest/x/y"), "y");
  EXPECT_FALSE(Exists("top"));
}

domain::ContentMetadata Metadata(std::vector<domain::ClusterProfile> profiles) {
  domain::ContentMetadata md;
  md.spec.clusterProfiles = std::move(profiles);
  return md;
}
domain::ClusterProfile Profile(std::string provider, std::string agent, std::vector<domain::Images> images) {
  domain::ClusterProfile p;
  p.content.providerImage.image = std::move(provider);
  p.content.zorvikImage.image = std::move(agent);
  p.content.images = std::move(images);
  return p;
}
domain::Images Img(std::string ref, std::string layer) {
  domain::Images i;
  i.image = std::move(ref);
  i.layer = std::move(layer);
  return i;
}

TEST(ImagePathsToPush, FollowsTheMetadata) {
  struct Case {
    const char* label;
    domain::ContentMetadata md;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", {}, {}},
      {"provider and agent per profile",
       Metadata({Profile("r/prov:1", "r/edge/zorvik:1", {}), Profile("r/prov:2", "", {})}),
       {"images/provider", "images/zorvik", "images/provider"}},
      {"app then core",
       Metadata({Profile("", "", {Img("r/core:1", "core")}), Profile("", "", {Img("r/app:1", "app")})}),
       {"app/images", "images"}},
      {"agent images and other layers do not count",
       Metadata({Profile("", "", {Img("r/edge/zorvik:1", "core"), Img("r/edge/zorvik:1", "app"), Img("r/x:1", "Core"),
                                  Img("r/y:1", "k8s")})}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(GetAllImagePathsToPush(c.md), c.want);
  }
  auto md = Metadata({Profile("", "", {Img("r/edge/zorvik:1", "k8s"), Img("r/y:1", "k8s")})});
  EXPECT_EQ(getAllImages("k8s", md), (std::vector<std::string>{"r/edge/zorvik:1", "r/y:1"}));
}

}  // namespace
}  // namespace nerith::export_
