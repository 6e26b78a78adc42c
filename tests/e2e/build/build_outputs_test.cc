// Runs of the real nerith-edge build that look at the operator's files
// around its outputs: a metadata document the run did not write, files
// beside an archive that an ISO build wraps, the folders that a failed or
// interrupted run made, and a stale signature that cannot be removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/build/slow_server.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/support/private_dev.h"
#include "tests/support/support.h"

namespace ts = nerith::testsupport;
namespace fsys = std::filesystem;
using nlohmann::json;

namespace {

using ts::FatalMessage;
using ts::LastLine;
using ts::Quoted;

std::string Suffix(const std::string& name) { return name.size() > 8 ? name.substr(name.size() - 8) : name; }

using Entries = std::vector<std::string>;

// Every entry below `dir`, relative to it, sorted; folders end with "/". The
// standard error files of started runs are left out.
Entries Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(dir, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fsys::relative(it->path(), dir).string();
    if (rel.starts_with("stderr-")) continue;
    out.push_back(rel + (it->is_directory() && !it->is_symlink() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The platform with profile exports, a static server for artifacts, and a
// signing key: started once for the suite.
struct Peers {
  ts::TempDir tmp{"build-outputs"};
  std::unique_ptr<nerith::testing::PlatformServer> platform, files;
  std::string fixtures, key;

  std::string File(const std::string& name) const { return "http://" + files->HostPort() + "/files/" + name; }

  // A profile whose one pack lists one artifact at `url`.
  void Profile(const std::string& id, const std::string& url) {
    const std::string src = tmp.path() + "/export-" + id;
    const std::string pack = json{{"name", "tools"}, {"layer", "addon"}, {"version", "1.0"},
                                  {"values", "pack:\n  content:\n    artifacts:\n      - source: " + url + "\n"}}
                                 .dump();
    ts::WriteFile(src + "/" + id + "/xqc.json",
                  R"({"metadata":{"name":"edge-tools"},"spec":{"clusterProfileTemplates":[{"name":"t","packs":[)" +
                      pack + "]}]}}");
    const std::string dest = fixtures + "/v1/clusterprofiles/" + id + "/xqc";
    fsys::create_directories(dest);
    auto r = ts::Run({"tar", "czf", dest + "/download", "-C", src, id});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void SetUp() {
    fixtures = tmp.path() + "/platform";
    const std::string statics = tmp.path() + "/static";
    ts::WriteFile(statics + "/files/tool.bin", std::string(20000, 't'));
    files = std::make_unique<nerith::testing::PlatformServer>(
        nerith::testing::ServerOptions{.tls = false, .fixtures_dir = statics});
    ASSERT_TRUE(files->Start()) << files->StartError();
    nerith::testing::WriteAgentVersionFixtures(fixtures, "reg.example/zorvik/agent:v4.6.21");
    platform = std::make_unique<nerith::testing::PlatformServer>(nerith::testing::ServerOptions{.fixtures_dir = fixtures});
    ASSERT_TRUE(platform->Start()) << platform->StartError();
    key = tmp.path() + "/key.pem";
    ASSERT_EQ(ts::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).status, 0);
  }
};

Peers* peers = nullptr;

class BuildOutputsE2E : public ::testing::Test {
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
    if (!peers || !peers->platform) GTEST_SKIP() << "peers did not start";
    work_ = tmp_.path();
    fsys::create_directories(work_ + "/scratch");
  }
  void TearDown() override {
    if (!work_.empty()) EXPECT_EQ(ts::ListDir(work_ + "/scratch"), std::vector<std::string>{});
  }

  std::vector<std::string> Env() const {
    return {"HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json", "TMPDIR=" + work_ + "/scratch"};
  }
  // Env() for a run whose file system refuses the calls `refused` in `dir`
  // (tests/support/fs_refusal/fs_refusal.c).
  std::vector<std::string> RefusingEnv(const std::string& dir, const std::string& refused) const {
    auto env = Env();
    const char* asan = ::getenv("ASAN_OPTIONS");
    env.insert(env.end(), {"LD_PRELOAD=" NERITH_FS_REFUSAL, "NERITH_TEST_FS_DIR=" + dir, "NERITH_TEST_FS_REFUSE=" + refused,
                           // A sanitized build lets the stand-in come first.
                           std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
    return env;
  }
  std::vector<std::string> PlatformArgs() const {
    return {"build", "--project-id", "proj-1", "--api-key", "key-1", "--nerith-endpoint",
            "https://" + peers->platform->HostPort(), "--insecure"};
  }
  std::vector<std::string> ProfileArgs(const std::string& ids) const {
    auto args = PlatformArgs();
    args.insert(args.end(), {"--cluster-profile-ids", ids});
    return args;
  }
  // A metadata document outside every case's folder, naming `name` and
  // listing one artifact at `url`; the arguments of a build from it.
  std::vector<std::string> MetadataArgs(const std::string& name, const std::string& url) {
    const std::string md = work_ + "/md-" + name + ".json";
    ts::WriteFile(md, json{{"metadata", {{"name", name}}},
                           {"spec", {{"clusterProfiles", {{{"name", "p"}, {"content", {{"artifacts", {{{"source", url}}}}}}}}}}}}
                          .dump());
    return {"build", "--build-from-metadata", "--metadata-file", md};
  }
  static std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  }
  // A fresh folder for one case, the run's current directory.
  std::string CaseDir() {
    const std::string dir = work_ + "/case-" + std::to_string(cases_++);
    fsys::create_directories(dir);
    return dir;
  }
  static void Plant(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [rel, content] : files) {
      if (rel.ends_with("/")) fsys::create_directories(dir + "/" + rel);
      else ts::WriteFile(dir + "/" + rel, content);
    }
  }

  // Runs the build in `dir` to its end, or, with `sig`, signals it once the
  // artifact it downloads into the working directory `name` holds `bytes`.
  ts::ProcResult Run(const std::vector<std::string>& args, const std::string& dir, int sig = 0,
                     const std::string& name = "", uint64_t bytes = 0) {
    if (!sig) return ts::RunNerithEdge(args, {.env = Env(), .dir = dir});
    ts::Running run = ts::StartNerithEdge(args, Env(), dir);
    EXPECT_GT(run.pid, 0);
    EXPECT_TRUE(ts::WaitForSize("/tmp/xqc-" + name + "/artifacts/big.bin", bytes)) << ts::ReadFile(run.err_path);
    ::kill(run.pid, sig);
    return run.Wait();
  }

  ts::TempDir tmp_{"build-outputs-case"};
  std::string work_;
  int cases_ = 0;
};

const std::string kOperatorsDocument = R"({"metadata":{"name":"the-operators-own"},"spec":{}})";

// The refusal of a metadata path that is taken, `flag` having named it.
std::string Taken(const std::string& path, const std::string& flag = "--metadata-out-file") {
  return "metadata file " + path +
         " already exists: it may be the document an earlier run left or one another run in this folder is using; "
         "build from it with --build-from-metadata --metadata-file " +
         path + ", move it away, or name another path with " + flag;
}

// The refusal of a folder at the metadata path.
std::string Folder(const std::string& path) {
  return "metadata file " + path +
         " is a folder: the document of a build must be a file; name another path with --metadata-out-file";
}

// The refusal of a metadata path that is no file of its own.
std::string NotAFile(const std::string& path) {
  return "metadata file " + path +
         " is not a regular file: the document of a build must be a file; name another path with --metadata-out-file";
}

// A build from cluster profiles writes its metadata document only where none
// stands, and removes it again after the archive is built, or when the run
// is interrupted; with --metadata-only the document is the output and
// replaces one that stands there.
TEST_F(BuildOutputsE2E, ProfileBuildLeavesAMetadataDocumentItDidNotWrite) {
  const std::string id = "e2e-outputs-md-" + std::to_string(::getpid());
  const std::string s = Suffix(id);
  peers->Profile(id, peers->File("tool.bin"));
  const std::string slowId = id + "-slow";
  constexpr uint64_t kSize = uint64_t{8} << 30, kHead = 256 << 10;
  ts::SlowServer slow(kSize, kHead, true);
  ASSERT_TRUE(slow.ok());
  peers->Profile(slowId, slow.Url("/big.bin"));
  struct Case {
    const char* what;
    std::map<std::string, std::string> planted;
    std::vector<std::string> flags;
    int sig;
    int status;
    std::string last;  // the fatal message, or for a signal the last entry's (at error level)
    Entries tree;      // the case folder afterwards
    std::string kept;  // a planted document that stays as it was
    std::string doc;   // a document of this run that stays
  } cases[] = {
      {"a document at the default path", {{"content-metadata.json", kOperatorsDocument}}, {}, 0, 1,
       Taken("content-metadata.json"), {"content-metadata.json"}, "content-metadata.json", ""},
      {"--metadata-out-file naming a document", {{"mine.json", kOperatorsDocument}}, {"--metadata-out-file", "mine.json"},
       0, 1, Taken("mine.json"), {"mine.json"}, "mine.json", ""},
      {"--metadata-file naming a document", {{"in/mine.json", kOperatorsDocument}}, {"--metadata-file", "in/mine.json"},
       0, 1, Taken("in/mine.json", "--metadata-file"), {"in/", "in/mine.json"}, "in/mine.json", ""},
      {"a folder at the default path", {{"content-metadata.json/", ""}}, {}, 0, 1, Folder("content-metadata.json"),
       {"content-metadata.json/"}, "", ""},
      {"--metadata-only over a document", {{"content-metadata.json", kOperatorsDocument}}, {"--metadata-only"}, 0, 0, "",
       {"content-metadata.json"}, "", "content-metadata.json"},
      {"no document there", {}, {}, 0, 0, "",
       {"out/", "out/content-" + s + "/", "out/content-" + s + "/core-c-" + s + ".zst"}, "", ""},
      {"the document in folders of its own: they go with it", {}, {"--metadata-out-file", "newmd/sub/md.json"}, 0, 0,
       "", {"out/", "out/content-" + s + "/", "out/content-" + s + "/core-c-" + s + ".zst"}, "", ""},
      {"the document in a folder that holds the operator's file", {{"newmd/notes.txt", "notes"}},
       {"--metadata-out-file", "newmd/sub/md.json"}, 0, 0, "",
       {"newmd/", "newmd/notes.txt", "out/", "out/content-" + s + "/", "out/content-" + s + "/core-c-" + s + ".zst"},
       "", ""},
      {"SIGINT while the archive's content downloads", {}, {}, SIGINT, 130,
       "received SIGINT: ending the run and removing what it has written so far", {}, "", ""},
      {"SIGTERM, the document in a folder of its own", {}, {"--metadata-out-file", "md/deeper/doc.json"}, SIGTERM, 143,
       "received SIGTERM: ending the run and removing what it has written so far", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = CaseDir();
    Plant(dir, c.planted);
    const std::string profile = c.sig ? slowId : id;
    auto args = ProfileArgs(profile);
    args.insert(args.end(), {"--outfile", "out/c"});
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    peers->platform->ClearRequests();
    auto r = Run(args, dir, c.sig, profile, kHead);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(FatalMessage(r.err), Quoted(c.last)) << r.err;
      // Refused before anything is asked of the platform.
      EXPECT_EQ(peers->platform->Requests().size(), 0u);
    } else if (c.sig) {
      EXPECT_NE(LastLine(r.err).find("level=error msg=" + Quoted(c.last)), std::string::npos) << r.err;
    }
    EXPECT_EQ(Tree(dir), c.tree) << r.err;
    if (!c.kept.empty()) EXPECT_EQ(ts::ReadFile(dir + "/" + c.kept), kOperatorsDocument);
    if (!c.doc.empty()) EXPECT_EQ(json::parse(ts::ReadFile(dir + "/" + c.doc))["metadata"]["name"], profile);
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + profile + ".lock"));
    fsys::remove_all("/tmp/xqc-" + profile);  // --metadata-only keeps it
  }
}

// An ISO build wraps the archive and removes what it wrote into the archive
// folder: the archive, and the folder when this run made it and nothing else
// is left in it. A signature there is an earlier run's (the ISO build signs
// beside the image) and stays.
TEST_F(BuildOutputsE2E, IsoBuildRemovesOnlyWhatItWroteBesideTheArchive) {
  if (ts::Run({"sh", "-c", "command -v mkisofs"}).status != 0) GTEST_SKIP() << "mkisofs not installed";
  const std::string name = "e2e-outputs-iso-" + std::to_string(::getpid());
  const std::string s = Suffix(name);
  const std::string content = "out/content-" + s + "/";
  const std::string oldSig = content + "core-c-" + s + ".sig";
  const std::string notes = "release notes of the operator\n";
  struct Case {
    const char* what;
    std::vector<std::string> first;  // flags of a build before the ISO build (--outfile: out/c); none when empty
    std::map<std::string, std::string> planted;
    std::vector<std::string> iso;  // flags of the ISO build besides --iso
    Entries tree;
  } cases[] = {
      {"the operator's notes beside a signed archive", {"--private-key", peers->key},
       {{content + "RELEASE-NOTES.txt", notes}}, {"--private-key", peers->key},
       {"out/", content, content + "RELEASE-NOTES.txt", oldSig, "out/core-c-" + s + ".iso", "out/core-c-" + s + ".sig"}},
      {"nothing else beside a signed archive", {"--private-key", peers->key}, {}, {"--private-key", peers->key},
       {"out/", content, oldSig, "out/core-c-" + s + ".iso", "out/core-c-" + s + ".sig"}},
      {"another build's archive in the folder", {"--outfile", "out/other"}, {}, {},
       {"out/", content, content + "core-other-" + s + ".zst", "out/core-c-" + s + ".iso"}},
      {"an empty archive folder that stood before", {}, {{content, ""}}, {}, {"out/", content, "out/core-c-" + s + ".iso"}},
      {"an earlier signature alone in the archive folder", {}, {{oldSig, "earlier"}}, {},
       {"out/", content, oldSig, "out/core-c-" + s + ".iso"}},
      {"an archive folder this run makes", {}, {}, {}, {"out/", "out/core-c-" + s + ".iso"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = CaseDir();
    auto args = MetadataArgs(name, peers->File("tool.bin"));
    auto first = args;
    first.insert(first.end(), c.first.begin(), c.first.end());
    if (std::find(c.first.begin(), c.first.end(), "--outfile") == c.first.end())
      first.insert(first.end(), {"--outfile", "out/c"});
    args.insert(args.end(), {"--outfile", "out/c"});
    if (!c.first.empty()) {
      auto r = Run(first, dir);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    Plant(dir, c.planted);
    args.push_back("--iso");
    args.insert(args.end(), c.iso.begin(), c.iso.end());
    auto r = Run(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(dir), c.tree) << r.err;
    for (const auto& [rel, text] : c.planted)
      if (!rel.ends_with("/")) EXPECT_EQ(ts::ReadFile(dir + "/" + rel), text);
  }
}

// A run that fails or is interrupted removes every folder it made for its
// outputs, from the deepest up to the first that was there before, as far
// as they are empty; a folder that was there stays.
TEST_F(BuildOutputsE2E, FailedOrInterruptedBuildRemovesTheFoldersItMade) {
  const std::string pid = std::to_string(::getpid());
  const std::string missing = peers->File("missing.bin");
  const std::string bad = "e2e-outputs-bad-" + pid, good = "e2e-outputs-good-" + pid;
  peers->Profile(bad, missing);
  peers->Profile(good, peers->File("tool.bin"));
  constexpr uint64_t kSize = uint64_t{8} << 30, kHead = 256 << 10;
  ts::SlowServer slow(kSize, kHead, true);
  ASSERT_TRUE(slow.ok());
  const std::string slowProfile = "e2e-outputs-slow-" + pid;
  peers->Profile(slowProfile, slow.Url("/big.bin"));
  const std::string notFound = "failed to download " + missing + ": server answered 404 Not Found";
  const std::string longName(300, 'n');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> planted;
    int sig;
    std::string name;  // of the working directory, for a signal
    int status;
    std::string fatal;  // "" for a signal
    Entries tree;
  } cases[] = {
      {"an archive under a/b/c", With(MetadataArgs("e2e-outputs-abc-" + pid, missing), {"-o", "a/b/c/tarvo"}), {}, 0,
       "", 1, notFound, {}},
      {"an archive under a/b/c with a/ there",
       With(MetadataArgs("e2e-outputs-abc-" + pid, missing), {"-o", "a/b/c/tarvo"}), {{"a/", ""}}, 0, "", 1, notFound,
       {"a/"}},
      {"a profile build's archive under po/a/b/c: its document stays",
       With(ProfileArgs(bad), {"--outfile", "po/a/b/c/out"}), {}, 0, "", 1, notFound, {"content-metadata.json"}},
      {"a --metadata-only document that cannot be written under md/a",
       With(ProfileArgs(good), {"--metadata-only", "--metadata-out-file", "md/a/" + longName}), {}, 0, "", 1,
       "createtemp md/a/" + longName + ".partial-*: file name too long", {}},
      {"a cluster definition under def/a/b",
       With(PlatformArgs(), {"--cluster-definition-profile-ids", "p1", "--cluster-definition-outfile", "def/a/b/cd.tgz"}),
       {}, 0, "", 1, "failed to download tarvocluster: 404 ResourceNotFound: no fixture for /v1/tarvoclusters/xqc/download",
       {}},
      {"SIGHUP with the archive under new/deeper",
       With(MetadataArgs("e2e-outputs-hup-" + pid, slow.Url("/big.bin")), {"-o", "new/deeper/tarvo"}), {}, SIGHUP,
       "e2e-outputs-hup-" + pid, 129, "", {}},
      {"SIGPIPE with a profile build's archive and document in folders of their own, new/ there",
       With(ProfileArgs(slowProfile), {"-o", "new/deeper/tarvo", "--metadata-out-file", "md/deeper/doc.json"}),
       {{"new/", ""}}, SIGPIPE, slowProfile, 141, "", {"new/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = CaseDir();
    Plant(dir, c.planted);
    auto r = Run(c.args, dir, c.sig, c.name, kHead);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.sig) EXPECT_EQ(FatalMessage(r.err), Quoted(c.fatal)) << r.err;
    EXPECT_EQ(Tree(dir), c.tree) << r.err;
    for (const auto& planted : c.planted) EXPECT_TRUE(fsys::is_directory(dir + "/" + planted.first)) << planted.first;
  }
}

// A signature of an earlier archive that cannot be removed (here a folder
// with a file in it in its place: root may remove from a read-only folder)
// fails the run before the new archive or image takes its name beside it.
TEST_F(BuildOutputsE2E, StaleSignatureThatCannotGoFailsTheRun) {
  const bool iso = ts::Run({"sh", "-c", "command -v mkisofs"}).status == 0;
  const std::string name = "e2e-outputs-sig-" + std::to_string(::getpid());
  const std::string s = Suffix(name);
  const std::string content = "out/content-" + s + "/";
  struct Case {
    const char* what;
    bool iso;
    std::string sig;  // the stale signature's place
    Entries tree;
  } cases[] = {
      {"beside the archive", false, content + "core-c-" + s + ".sig",
       {"out/", content, content + "core-c-" + s + ".sig/", content + "core-c-" + s + ".sig/keep"}},
      {"beside the ISO image", true, "out/core-c-" + s + ".sig",
       {"out/", content, content + "core-c-" + s + ".zst", "out/core-c-" + s + ".sig/", "out/core-c-" + s + ".sig/keep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.iso && !iso) continue;
    const std::string dir = CaseDir();
    Plant(dir, {{c.sig + "/keep", "kept"}});
    auto args = MetadataArgs(name, peers->File("tool.bin"));
    args.insert(args.end(), {"--outfile", "out/c", "--private-key", peers->key});
    if (c.iso) args.push_back("--iso");
    auto r = Run(args, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(FatalMessage(r.err), Quoted("cannot remove the signature " + c.sig + " of an earlier archive: remove " +
                                          c.sig + ": directory not empty"))
        << r.err;
    EXPECT_EQ(Tree(dir), c.tree) << r.err;
    EXPECT_EQ(ts::ReadFile(dir + "/" + c.sig + "/keep"), "kept");
  }
}

// The metadata document takes its name only where nothing stands, also when
// something comes there while the profiles download, and at the end of the
// run, or on an interrupt, it goes only while its path still names the file
// this run wrote. A slow peer holds the download while the test puts the
// operator's document or folder at the path. The same holds on a file system
// without the no-replace rename (the claim takes a hard link), and on one
// without hard links as well (the claim creates the name exclusively): a
// stand-in for such a file system refuses the calls in the case folder.
TEST_F(BuildOutputsE2E, MetadataDocumentNeverTakesOrRemovesWhatCameMeanwhile) {
  const std::string id = "e2e-outputs-race-" + std::to_string(::getpid());
  const std::string s = Suffix(id);
  const std::string profilePath = "/v1/clusterprofiles/" + id + "/xqc/download";
  const Entries archive = {"out/", "out/content-" + s + "/", "out/content-" + s + "/core-c-" + s + ".zst"};
  struct Case {
    const char* what;
    bool holdProfile;  // the profile download is held; else the artifact's
    bool folder;       // the operator puts a folder there; else a document
    int sig;           // sent, instead of the release, once the test has put it there
    int status;
    std::string fatal;
    Entries tree;
  } cases[] = {
      {"a document while the profile downloads", true, false, 0, 1, Taken("content-metadata.json"),
       {"content-metadata.json"}},
      {"a folder while the profile downloads", true, true, 0, 1, Folder("content-metadata.json"),
       {"content-metadata.json/", "content-metadata.json/keep"}},
      {"a document in place of the run's while the content downloads", false, false, 0, 0, "",
       [&] { auto t = archive; t.insert(t.begin(), "content-metadata.json"); return t; }()},
      {"a folder in place of the run's, then SIGTERM", false, true, SIGTERM, 143, "",
       {"content-metadata.json/", "content-metadata.json/keep"}},
  };
  // The calls the case folder's file system refuses.
  for (const std::string refused : {"", "renameat2", "renameat2,link"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (refused.empty() ? "" : ", refused: " + refused));
      const std::string dir = CaseDir();
      const std::string md = dir + "/content-metadata.json";
      std::unique_ptr<ts::SlowServer> slow;
      if (c.holdProfile) {
        peers->Profile(id, peers->File("tool.bin"));
        slow = std::make_unique<ts::SlowServer>(ts::ReadFile(peers->fixtures + profilePath), 0);
        peers->platform->Script(profilePath, {{.status = 302, .headers = {{"Location", slow->Url("/profile.tgz")}}}});
      } else {
        slow = std::make_unique<ts::SlowServer>(std::string(20000, 't'), 1000);
        peers->Profile(id, slow->Url("/tool.bin"));
      }
      ASSERT_TRUE(slow->ok());
      auto args = ProfileArgs(id);
      args.insert(args.end(), {"--outfile", "out/c"});
      ts::Running run = ts::StartNerithEdge(args, refused.empty() ? Env() : RefusingEnv(dir, refused), dir);
      ASSERT_GT(run.pid, 0);
      ASSERT_TRUE(slow->WaitForHeld()) << ts::ReadFile(run.err_path);
      if (c.folder) {
        fsys::remove(md);
        ts::WriteFile(md + "/keep", kOperatorsDocument);
      } else {
        // Another inode under the name, as a second run writes it.
        ts::WriteFile(dir + "/other.json", kOperatorsDocument);
        fsys::rename(dir + "/other.json", md);
      }
      // A signal ends the run while the download is still held.
      if (c.sig) ::kill(run.pid, c.sig);
      else slow->Release();
      auto r = run.Wait();
      peers->platform->ClearScripts();
      EXPECT_EQ(r.status, c.status) << r.err;
      if (!c.fatal.empty()) EXPECT_EQ(FatalMessage(r.err), Quoted(c.fatal)) << r.err;
      EXPECT_EQ(Tree(dir), c.tree) << r.err;
      EXPECT_EQ(ts::ReadFile(c.folder ? md + "/keep" : md), kOperatorsDocument);
      fsys::remove_all("/tmp/xqc-" + id);
    }
  }
}

// A metadata path that stands and is, or leads to, no regular file (a pipe,
// a FIFO, a device) is written into with --metadata-only and never replaced;
// the content build refuses it, as its document must be a file. The cluster
// definition takes the same road into such a path.
TEST_F(BuildOutputsE2E, MetadataDocumentIntoAPipeOrDeviceLeavesThePathAsItIs) {
  const std::string id = "e2e-outputs-pipe-" + std::to_string(::getpid());
  peers->Profile(id, peers->File("tool.bin"));
  // A cluster definition as the platform sends it.
  const std::string defSrc = peers->tmp.path() + "/definition";
  ts::WriteFile(defSrc + "/xqc/app/xqc.json", R"({"metadata":{"name":"cd"},"spec":{}})");
  ASSERT_EQ(ts::Run({"tar", "czf", defSrc + ".tgz", "-C", defSrc, "xqc"}).status, 0);
  const std::string definition = ts::ReadFile(defSrc + ".tgz");
  enum Kind { kMetadataOnly, kContent, kDefinition };
  struct Case {
    const char* what;
    std::string path;  // relative to the case folder
    bool link;         // a link to this run's standard output (a pipe); else a FIFO
    Kind kind;
  } cases[] = {
      {"a link to standard output", "out-link", true, kMetadataOnly},
      {"a FIFO", "md.fifo", false, kMetadataOnly},
      {"a FIFO for a content build", "md.fifo", false, kContent},
      {"a cluster definition through a link to standard output", "out-link", true, kDefinition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = CaseDir();
    const std::string path = dir + "/" + c.path;
    if (c.link) fsys::create_symlink("/proc/self/fd/1", path);
    else ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string fromFifo;
    std::thread reader;
    if (!c.link && c.kind != kContent) reader = std::thread([&] { fromFifo = ts::ReadFile(path); });
    std::vector<std::string> args;
    if (c.kind == kDefinition) {
      peers->platform->Script("/v1/tarvoclusters/xqc/download",
                              {{.body = definition, .content_type = "application/octet-stream"}});
      args = With(PlatformArgs(), {"--cluster-definition-profile-ids", "p1", "--cluster-definition-outfile", c.path});
    } else {
      args = With(ProfileArgs(id), {"--outfile", "out/c", "--metadata-out-file", c.path});
      if (c.kind == kMetadataOnly) args.push_back("--metadata-only");
    }
    peers->platform->ClearRequests();
    auto r = Run(args, dir);
    if (reader.joinable()) reader.join();
    peers->platform->ClearScripts();
    const std::string got = c.link ? r.out : fromFifo;
    if (c.kind == kContent) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(FatalMessage(r.err), Quoted(NotAFile("md.fifo"))) << r.err;
      EXPECT_EQ(peers->platform->Requests().size(), 0u);
    } else if (c.kind == kDefinition) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(got, definition);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(json::accept(got)) << got;
      EXPECT_EQ(json::parse(got)["metadata"]["name"], id);
    }
    EXPECT_EQ(ts::ListDir(dir), Entries{c.path}) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(c.link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
    fsys::remove_all("/tmp/xqc-" + id);
  }
}

// The same as root with /dev/stdout itself, in a fresh /dev of its own: the
// link stays a link, and with --metadata-only the document reaches standard
// output, whether that is a pipe or a file ("> md.json"). A content build
// refuses a link to its own standard output or error sent to a file as it
// refuses a pipe: no document is read back from it nor removed.
TEST_F(BuildOutputsE2E, MetadataDocumentToDevStdoutKeepsTheLink) {
  if (auto why = ts::PrivateDevUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    bool metadataOnly;
    std::string path;
    std::string to;  // the stream sent to the file "sent" in the case folder; "" a pipe
    int status;
  } cases[] = {
      {"--metadata-only, standard output into a pipe", true, "/dev/stdout", "", 0},
      {"--metadata-only, standard output into a file", true, "/dev/stdout", "stdout", 0},
      {"a content build, standard output into a file", false, "/dev/stdout", "stdout", 1},
      {"a content build, standard error into a file", false, "/dev/stderr", "stderr", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "e2e-outputs-stdout-" + std::to_string(n++) + "-" + std::to_string(::getpid());
    peers->Profile(id, peers->File("tool.bin"));
    const std::string dir = CaseDir();
    auto args = With(ProfileArgs(id), {"--outfile", "out/c", "--metadata-out-file", c.path});
    if (c.metadataOnly) args.push_back("--metadata-only");
    args.insert(args.begin(), ts::NerithEdgeBinary());
    peers->platform->ClearRequests();
    // A run that waits on its own output is ended.
    auto run = ts::RunInPrivateDev(args, {.env = Env(), .dir = dir, .timeout_seconds = 300}, c.to,
                                   c.to.empty() ? "" : "sent");
    if (run.r.status == 90) GTEST_SKIP() << "no private /dev could be mounted: " << run.r.err;
    const std::string err = c.to == "stderr" ? run.outFile : run.r.err;
    EXPECT_EQ(run.r.status, c.status) << err;
    EXPECT_EQ(run.dev, ts::kFreshDev);
    EXPECT_EQ(ts::ListDir(dir), (c.to.empty() ? Entries{} : Entries{"sent"})) << err;
    if (c.status == 0) {
      const std::string got = c.to.empty() ? run.r.out : run.outFile;
      ASSERT_TRUE(json::accept(got)) << got;
      EXPECT_EQ(json::parse(got)["metadata"]["name"], id);
    } else {
      EXPECT_EQ(FatalMessage(err), Quoted(NotAFile(c.path))) << err;
      EXPECT_EQ(peers->platform->Requests().size(), 0u);
      if (c.to == "stdout") EXPECT_EQ(run.outFile, "");
    }
    fsys::remove_all("/tmp/xqc-" + id);
  }
}

// A cluster definition that is signed is read back and gets its signature
// beside it, so a build with --private-key refuses a definition path that is
// no file of its own before its first download; without a key the definition
// is written into it and nothing beside it is touched. The file written into
// is the one that stood there when the run began: a link to the operator's
// file put in place of the FIFO while the definition downloads gets nothing.
// Every run is made as root in a fresh /dev of its own.
TEST_F(BuildOutputsE2E, ClusterDefinitionIntoAPipeOrDevice) {
  if (auto why = ts::PrivateDevUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string defSrc = peers->tmp.path() + "/signed-definition";
  ts::WriteFile(defSrc + "/xqc/app/xqc.json", R"({"metadata":{"name":"cd"},"spec":{}})");
  ASSERT_EQ(ts::Run({"tar", "czf", defSrc + ".tgz", "-C", defSrc, "xqc"}).status, 0);
  const std::string definition = ts::ReadFile(defSrc + ".tgz");
  const std::string operators = "the operator's file";
  const std::string elsewhere = work_ + "/operators-file";
  auto refused = [](const std::string& path) {
    return "cluster definition file " + path +
           " is not a regular file: only a build without --private-key writes the definition into it";
  };
  struct Case {
    const char* what;
    std::string path;
    bool signed_;
    std::string to;  // the stream sent to the file "sent" in the case folder
    bool swap;       // the FIFO becomes a link to the operator's file while the definition downloads
    int status;
    std::string fatal;
    Entries tree;
  } cases[] = {
      {"a FIFO, signed", "def.fifo", true, "", false, 1, refused("def.fifo"), {"def.fifo"}},
      {"/dev/null, signed", "/dev/null", true, "", false, 1, refused("/dev/null"), {}},
      {"/dev/stdout into a file, signed", "/dev/stdout", true, "stdout", false, 1, refused("/dev/stdout"), {"sent"}},
      {"a FIFO, an earlier signature beside it", "def.fifo", false, "", false, 0, "", {"def.fifo", "def.sig"}},
      {"a FIFO that becomes a link to the operator's file", "def.fifo", false, "", true, 1,
       "failed to copy cluster definition to output file: def.fifo no longer names the pipe, device or output stream "
       "it named when the run began: nothing is written into it",
       {"def.fifo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = CaseDir();
    const std::string fifo = dir + "/def.fifo";
    if (c.path == "def.fifo") ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (!c.signed_ && !c.swap) ts::WriteFile(dir + "/def.sig", "earlier");
    ts::WriteFile(elsewhere, operators);
    std::unique_ptr<ts::SlowServer> slow;
    if (c.swap) {
      slow = std::make_unique<ts::SlowServer>(definition, 0);
      ASSERT_TRUE(slow->ok());
      peers->platform->Script("/v1/tarvoclusters/xqc/download",
                              {{.status = 302, .headers = {{"Location", slow->Url("/cd.tgz")}}}});
    } else {
      peers->platform->Script("/v1/tarvoclusters/xqc/download",
                              {{.body = definition, .content_type = "application/octet-stream"}});
    }
    std::string fromFifo;
    std::thread reader;
    if (c.status == 0) reader = std::thread([&] { fromFifo = ts::ReadFile(fifo); });
    auto args = With(PlatformArgs(), {"--cluster-definition-profile-ids", "p1", "--cluster-definition-outfile", c.path});
    if (c.signed_) args.insert(args.end(), {"--private-key", peers->key});
    args.insert(args.begin(), ts::NerithEdgeBinary());
    peers->platform->ClearRequests();
    ts::PrivateDevRun run;
    std::thread build([&] {
      // A run that waits on its own output is ended.
      run = ts::RunInPrivateDev(args, {.env = Env(), .dir = dir, .timeout_seconds = 300}, c.to, c.to.empty() ? "" : "sent");
    });
    if (c.swap) {
      EXPECT_TRUE(slow->WaitForHeld());
      fsys::remove(fifo);
      fsys::create_symlink(elsewhere, fifo);
      slow->Release();
    }
    build.join();
    if (reader.joinable()) {
      ts::ReleaseFifoReader(fifo);
      reader.join();
    }
    peers->platform->ClearScripts();
    if (run.r.status == 90) GTEST_SKIP() << "no private /dev could be mounted: " << run.r.err;
    EXPECT_EQ(run.r.status, c.status) << run.r.err;
    if (c.fatal.empty()) EXPECT_EQ(run.r.err.find("level=fatal"), std::string::npos) << run.r.err;
    else EXPECT_EQ(FatalMessage(run.r.err), Quoted(c.fatal)) << run.r.err;
    // Refused before anything is asked of the platform.
    if (c.signed_) EXPECT_EQ(peers->platform->Requests().size(), 0u);
    EXPECT_EQ(run.dev, ts::kFreshDev);
    EXPECT_EQ(ts::ListDir(dir), c.tree);
    EXPECT_EQ(ts::ReadFile(elsewhere), operators);
    if (c.status == 0) {
      EXPECT_EQ(fromFifo, definition);
      EXPECT_EQ(ts::ReadFile(dir + "/def.sig"), "earlier");
    }
    if (c.to == "stdout") EXPECT_EQ(run.outFile, "");
    struct stat st {};
    if (c.path == "def.fifo") {
      ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
      EXPECT_TRUE(c.swap ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
    }
  }
}

// A metadata document that carries a credential (an artifact address with a
// user and password, with a scheme or without one) is readable by its owner
// only, the one --metadata-only writes and the one a failed build leaves
// alike; one without keeps the usual mode.
TEST_F(BuildOutputsE2E, MetadataDocumentWithACredentialIsPrivate) {
  const std::string pid = std::to_string(::getpid());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string withUser = "http://bob:PW@" + peers->files->HostPort() + "/files/";
  struct Case {
    const char* what;
    std::string url;
    bool metadataOnly;
    int status;
    mode_t mode;
  } cases[] = {
      {"--metadata-only, a password in the address", withUser + "tool.bin", true, 0, 0600},
      {"--metadata-only, no credential", peers->File("tool.bin"), true, 0, 0666 & ~mask},
      {"a failed build's document, a password in the address", withUser + "missing.bin", false, 1, 0600},
      {"--metadata-only, a password in an address without a scheme",
       "bob:PW@" + peers->files->HostPort() + "/files/tool.bin", true, 0, 0600},
      {"--metadata-only, a user in an address without a scheme", "bob@" + peers->files->HostPort() + "/files/tool.bin",
       true, 0, 0600},
      // An "@" after the host is no user information.
      {"--metadata-only, an \"@\" in the path", peers->File("a@b.bin"), true, 0, 0666 & ~mask},
      {"--metadata-only, an \"@\" in the path of an address without a scheme",
       peers->files->HostPort() + "/files/a@b.bin?at=c@d", true, 0, 0666 & ~mask},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "e2e-outputs-mode-" + std::to_string(n++) + "-" + pid;
    peers->Profile(id, c.url);
    const std::string dir = CaseDir();
    auto args = ProfileArgs(id);
    args.insert(args.end(), {"--outfile", "out/c"});
    if (c.metadataOnly) args.push_back("--metadata-only");
    auto r = Run(args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/content-metadata.json").c_str(), &st), 0) << r.err;
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    fsys::remove_all("/tmp/xqc-" + id);
  }
}

}  // namespace
