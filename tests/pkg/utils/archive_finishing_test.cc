/*
 * Covers the last steps of building a content bundle: packing the working directory into a tar,
 * compressing it, and wrapping the result in an ISO image with a signature. Each step takes the
 * path the step before returned, together with one shared options object. ArchiveDirMade in those
 * options carries from the tar step to the ISO step whether the archive directory is this run's
 * own. The results are checked with external tools, so zstd, tar, openssl and isoinfo have to be
 * installed for the tests that call them.
 */
#include "pkg/utils/archive_finishing.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "pkg/utils/archive.h"
#include "pkg/utils/signing.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Tool;

class ArchiveFinishingTest : public testing_support::ScratchTest {
 protected:
  void MakeContent() {
    Write("work/content-metadata.json", "{}");
    Write("work/images/zorvik/agent-v1.tar", std::string(5000, 'i'));
    Write("work/images/zorvik/agent-v1.tar.sha256sum", std::string(64, 'a'));
    // Write makes folders only as parents of a file, so the empty one needs its own call.
    ASSERT_FALSE(fs::OSFS().MkdirAll(P("work/charts"), 0750));
  }
  ArchiveFinishingOptions Opts(const std::string& out_rel, bool zst, bool iso) {
    ArchiveFinishingOptions o;
    o.ContentDirPath = P("work");
    o.OutFile = P(out_rel);
    o.ZstCompress = zst;
    o.ISO = iso;
    return o;
  }
};

TEST_F(ArchiveFinishingTest, TarThenZstInArchiveDirectory) {
  MakeContent();
  // The output directory does not exist yet.
  auto opts = Opts("out/bundle.tar", true, false);
  auto tar = createTarFiles("abcdefgh", opts);
  ASSERT_TRUE(tar) << tar.error();
  // The path is built from the output file and the id: "out/bundle.tar" with "abcdefgh" gives the
  // folder content-abcdefgh beside the output, and core- plus the whole base name, its ".tar"
  // included, plus the id.
  EXPECT_EQ(*tar, P("out/content-abcdefgh/core-bundle.tar-abcdefgh.tar"));
  // The working directory keeps only its directories.
  EXPECT_FALSE(Exists("work/content-metadata.json"));
  EXPECT_FALSE(Exists("work/images/zorvik/agent-v1.tar"));
  EXPECT_TRUE(Exists("work/images/zorvik"));

  auto zst = createZstFiles(*tar, opts);
  ASSERT_TRUE(zst) << zst.error();
  // Just the last extension changes; the ".tar" inside the name stays.
  EXPECT_EQ(*zst, P("out/content-abcdefgh/core-bundle.tar-abcdefgh.zst"));
  EXPECT_FALSE(Exists("out/content-abcdefgh/core-bundle.tar-abcdefgh.tar"));
  // The status of a pipeline is that of its last command, so it is tar that vouches for the
  // decompressed stream here.
  auto listing = Tool("zstd -q -d -c " + *zst + " | tar -tf -");
  EXPECT_EQ(listing.status, 0) << listing.out;
  EXPECT_NE(listing.out.find("/images/zorvik/agent-v1.tar.sha256sum"), std::string::npos) << listing.out;

  // Compression switched off is a success with an empty path, which a caller has to tell apart
  // from an archive name.
  auto off = createZstFiles(*zst, Opts("out/bundle.tar", false, false));
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, "");
  EXPECT_FALSE(createIsoFiles(*zst, opts));  // ISO off: nothing happens
  EXPECT_TRUE(Exists("out/content-abcdefgh/core-bundle.tar-abcdefgh.zst"));
}

TEST_F(ArchiveFinishingTest, IsoHoldsTheArchiveAndTheSignatureLiesBesideIt) {
  MakeContent();
  ASSERT_EQ(Tool("openssl genpkey -algorithm ed25519 -out " + P("key.pem")).status, 0);
  // Blanks in the output path reach the ISO tool as one argument.
  auto opts = Opts("with blank/tarvo-content", true, true);
  opts.PrivateKey = P("key.pem");
  // The third argument receives whether this call created the archive directory. Stored in the
  // same options, it later lets createIsoFiles remove that directory.
  auto tar = createTarFiles("12345678", opts, &opts.ArchiveDirMade);
  ASSERT_TRUE(tar) << tar.error();
  EXPECT_TRUE(opts.ArchiveDirMade);
  auto zst = createZstFiles(*tar, opts);
  ASSERT_TRUE(zst) << zst.error();
  // The ISO step deletes the archive, so a copy is kept for computing the digest the signature is
  // checked against.
  ASSERT_FALSE(fs::OSFS().WriteFile(P("copy.zst"), *fs::OSFS().ReadFile(*zst), 0644));

  // Empties the recorder, so what is taken after the call was logged by the ISO step.
  testing_support::Recorder().Take();
  ASSERT_FALSE(createIsoFiles(*zst, opts));
  // The image goes one level above the archive directory, beside the requested output.
  const std::string iso = P("with blank/core-tarvo-content-12345678.iso");
  EXPECT_TRUE(fs::OSFS().Stat(iso));
  EXPECT_FALSE(Exists("with blank/content-12345678"));  // the archive directory is gone
  auto logged = testing_support::Recorder().Take();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "ISO file created successfully"), logged.end());

  auto l = Tool("isoinfo -R -l -i '" + iso + "'");
  EXPECT_EQ(l.status, 0) << l.out;
  EXPECT_NE(l.out.find("core-tarvo-content-12345678.zst"), std::string::npos) << l.out;
  auto vol = Tool("isoinfo -d -i '" + iso + "'");
  // The volume id is the output name without its hyphen: "tarvo-content" becomes "tarvocontent".
  EXPECT_NE(vol.out.find("Volume id: tarvocontent"), std::string::npos) << vol.out;

  // The signature of the archive, named after it, beside the image.
  auto hex = fs::OSFS().ReadFile(P("with blank/core-tarvo-content-12345678.sig"));
  ASSERT_TRUE(hex);
  auto signer = ParsePrivateKey(fs::OSFS(), P("key.pem"));
  auto digest = GetSha256Sum(fs::OSFS(), P("copy.zst"));
  ASSERT_TRUE(signer && digest);
  std::string raw;
  // The signature file is hex text, two digits to a byte, so "0a" becomes the byte 10. The bound i
  // + 1 leaves out a single trailing character, which has no partner.
  for (size_t i = 0; i + 1 < hex->size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16)));
  // The signature covers the SHA-256 digest of the archive, not the archive's own bytes. Verify
  // returns an Error, so false means it matches.
  EXPECT_FALSE((*signer)->PublicKey()->Verify(*digest, Signature{"", raw, ""}));
}

// The archive stays when no image could be made; an earlier archive's
// signature beside it does not vouch for it and goes.
TEST_F(ArchiveFinishingTest, IsoToolFailureKeepsTheArchive) {
  Write("content-x/core-a-x.tar", "tar");
  Write("content-x/core-a-x.sig", "earlier");
  const char* old = ::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned. PATH is restored
  // before the checks so that later tests find their tools.
  std::string saved = old ? old : "";
  ::setenv("PATH", P("empty-path").c_str(), 1);
  Error e = createIsoFiles(P("content-x/core-a-x.tar"), Opts("a", false, true));
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(e.Message(), "exec: \"mkisofs\": executable file not found in $PATH");
  EXPECT_TRUE(Exists("content-x/core-a-x.tar"));
  EXPECT_FALSE(Exists("content-x/core-a-x.sig"));
}

// The ISO step takes away only what this run made in the archive directory:
// a folder that stood before stays (even empty), and so does a signature
// beside the archive, which no step of the ISO road writes there.
TEST_F(ArchiveFinishingTest, IsoStepRemovesOnlyWhatThisRunMadeBesideTheArchive) {
  if (Tool("command -v mkisofs").status != 0) GTEST_SKIP() << "mkisofs not installed";
  struct Case {
    const char* what;
    bool dirMade;
    bool dirStays, sigStays;
  } cases[] = {
      {"folder of this run, an earlier signature", true, true, true},
      {"a folder that stood before", false, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case keeps leftovers of one from counting in the next.
    const std::string out = "case" + std::to_string(n++);
    Write(out + "/content-x/core-a-x.tar", "tar");
    Write(out + "/content-x/core-a-x.sig", "sig");
    auto opts = Opts(out + "/a", false, true);
    // Set by hand, as no tar step runs here. In the first case the flag allows removing the
    // folder, but the earlier signature still lies in it, so it stays.
    opts.ArchiveDirMade = c.dirMade;
    ASSERT_FALSE(createIsoFiles(P(out + "/content-x/core-a-x.tar"), opts));
    EXPECT_TRUE(Exists(out + "/core-a-x.iso"));
    EXPECT_FALSE(Exists(out + "/content-x/core-a-x.tar"));
    EXPECT_EQ(Exists(out + "/content-x/core-a-x.sig"), c.sigStays);
    EXPECT_EQ(Exists(out + "/content-x"), c.dirStays);
  }
}

TEST_F(ArchiveFinishingTest, CopyFileCopiesRegularFilesOnly) {
  Write("src.txt", "payload");
  ASSERT_FALSE(copyFile(P("src.txt"), P("dst.txt")));
  EXPECT_EQ(Read("dst.txt"), "payload");
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("adir"), 0755));
  // The refusal names the source and comes before the target is created, as the next check shows.
  EXPECT_EQ(copyFile(P("adir"), P("dst2")).Message(), P("adir") + " is not a regular file");
  EXPECT_FALSE(Exists("dst2"));
}

}  // namespace
}  // namespace nerith::utils
