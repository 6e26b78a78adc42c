// Round trips through the real tools: images pushed into registry A with
// skopeo, saved by our image tool, packed by `nerith-edge build-from-local`,
// then `nerith-edge deploy` into an empty registry B; skopeo checks that B
// holds every image with A's digests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pkg/utils/tar_writer.h"
#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;

namespace {

std::string ImageTool() { return std::string(NERITH_BINARY_DIR) + "/cmd/image-tool/image-tool"; }

// Repositories in A, and the directory of the content whose archive holds them.
struct Image {
  std::string repo;     // "edge/provider:1"
  std::string archive;  // the image archive in the content directory, without ".tar"
};
const std::vector<Image> kImages = {
    {"edge/provider:1", "images/provider/provider"},
    {"edge/zorvik:1", "images/zorvik/zorvik"},
    {"library/core-a:1", "images/core-content-images-latest"},
    {"library/core-b:1", "images/core-content-images-latest"},
    {"apps/app-a:2", "app/images/app-content-images-latest"},
};

std::string Metadata(const std::string& a) {
  return R"({"metadata":{"name":"edge-profile-1234abcd"},"spec":{"clusterProfiles":[{"name":"p","content":{)"
         R"("images":[{"image":")" + a + R"(/library/core-a:1","layer":"core"},)"
         R"({"image":")" + a + R"(/library/core-b:1","layer":"core"},)"
         R"({"image":")" + a + R"(/apps/app-a:2","layer":"app"},)"
         R"({"image":")" + a + R"(/edge/zorvik:1","layer":"core"}],)"
         R"("providerImage":{"image":")" + a + R"(/edge/provider:1"},)"
         R"("zorvikImage":{"image":")" + a + R"(/edge/zorvik:1"}}}]}})";
}

void MustRun(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  auto r = ts::Run(argv, env);
  ASSERT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.out << r.err;
}

class DeployTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ts::TempDir();
    a_ = new ts::RegistryServer();
    ASSERT_TRUE(a_->ok());
    const std::string A = a_->Host();
    auto fx1 = ts::WriteFixture(D("fx1"), 48 * 1024, 1);
    auto fx2 = ts::WriteFixture(D("fx2"), 48 * 1024, 2);
    const std::pair<std::string, std::string> sources[] = {
        {D("fx1") + ":single", "edge/provider:1"}, {D("fx1") + ":multi", "edge/zorvik:1"},
        {D("fx2") + ":single", "library/core-a:1"}, {D("fx2") + ":multi", "library/core-b:1"},
        {D("fx1") + ":single", "apps/app-a:2"},
    };
    for (const auto& [src, repo] : sources) {
      auto colon = src.rfind(':');
      auto r = ts::SkopeoPush(src.substr(0, colon), src.substr(colon + 1), "docker://" + A + "/" + repo);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    // The content directory as a build lays it out: one layout per archive,
    // saved by our image tool, packed with tar.
    const std::string content = D("content");
    for (const auto& img : kImages) {
      MustRun({ImageTool(), "save", A + "/" + img.repo, "--dir", content + "/" + img.archive,
               "--allow-insecure-registry=true"},
              {"HOME=" + D("")});
    }
    for (std::string archive : {"images/provider/provider", "images/zorvik/zorvik", "images/core-content-images-latest",
                                "app/images/app-content-images-latest"}) {
      MustRun({"tar", "-C", content + "/" + archive, "-cf", content + "/" + archive + ".tar", "."});
      MustRun({"rm", "-rf", content + "/" + archive});
    }
    ts::WriteFile(content + "/content-metadata.json", Metadata(A));
    ts::WriteFile(content + "/app/content-metadata.json", Metadata(A));
    ts::WriteFile(content + "/packs/readme.txt", "not an image");
    MustRun({ts::NerithEdgeBinary(), "build-from-local", "--local-dir", content, "--zst=false", "-o", D("plain/content.tar")},
            {"HOME=" + D("")});
    MustRun({ts::NerithEdgeBinary(), "build-from-local", "--local-dir", content, "-o", D("zst/content.tar")}, {"HOME=" + D("")});
  }
  static void TearDownTestSuite() {
    delete a_;
    delete dir_;
  }
  static std::string D(const std::string& rel) { return dir_->path() + "/" + rel; }

  void SetUp() override {
    ts::WriteFile(home_.path() + "/home/.keep", "");
    ts::WriteFile(home_.path() + "/tmp/.keep", "");
  }

  ts::ProcResult Deploy(std::vector<std::string> args) {
    args.insert(args.begin(), "deploy");
    return ts::RunNerithEdge(std::move(args), {.env = {"HOME=" + home_.path() + "/home",
                                                       "DOCKER_CONFIG=" + home_.path() + "/home/.docker",
                                                       "TMPDIR=" + home_.path() + "/tmp"}});
  }

  // B holds the image under <b>/mirror/<repo> with A's manifest and its blobs.
  void ExpectSameAsInA(const std::string& b, const std::string& repo, const std::vector<std::string>& creds) {
    SCOPED_TRACE(repo);
    auto inspect = [](const std::string& ref, const std::vector<std::string>& extra) {
      std::vector<std::string> argv = {"skopeo", "inspect", "--raw", "--tls-verify=false"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.push_back("docker://" + ref);
      return ts::Run(argv);
    };
    auto inA = inspect(a_->Host() + "/" + repo, {});
    auto inB = inspect(b + "/mirror/" + repo, creds);
    ASSERT_EQ(inA.status, 0) << inA.err;
    ASSERT_EQ(inB.status, 0) << inB.err;
    EXPECT_EQ(ts::Sha256Digest(inB.out), ts::Sha256Digest(inA.out));
    // A full copy out of B checks every blob against its digest.
    std::vector<std::string> copy = {"skopeo", "--insecure-policy", "copy", "--all", "--quiet", "--src-tls-verify=false"};
    for (const auto& c : creds) copy.push_back(c == "--creds" ? "--src-creds" : c);
    copy.push_back("docker://" + b + "/mirror/" + repo);
    copy.push_back("oci:" + home_.path() + "/check:x");
    auto r = ts::Run(copy);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  static ts::TempDir* dir_;
  static ts::RegistryServer* a_;
  ts::TempDir home_;
};
ts::TempDir* DeployTest::dir_ = nullptr;
ts::RegistryServer* DeployTest::a_ = nullptr;

TEST_F(DeployTest, PushesEveryImageWithItsDigests) {
  struct Case {
    std::string archive;
    bool auth;
  } cases[] = {{"plain/content.tar", false}, {"zst/content.zst", false}, {"plain/content.tar", true},
               {"zst/content.zst", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + (c.auth ? " with htpasswd" : ""));
    ts::RegistryServer b(ts::RegistryServer::Options{.user = c.auth ? "pusher" : "", .password = "s3cret"});
    ASSERT_TRUE(b.ok());
    std::vector<std::string> args = {"-e", D(c.archive), "-r", b.Host() + "/mirror", "--insecure"};
    std::vector<std::string> creds;
    if (c.auth) {
      args.insert(args.end(), {"-u", "pusher", "-p", "s3cret"});
      creds = {"--creds", "pusher:s3cret"};
    }
    auto r = Deploy(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // provider, zorvik, app, then "images" again with everything below it.
    EXPECT_NE(r.err.find("pushed 6 of 6 images"), std::string::npos) << r.err;
    for (const auto& img : kImages) ExpectSameAsInA(b.Host(), img.repo, creds);
    // The run's directory is gone.
    auto left = ts::Run({"ls", "-A", home_.path() + "/tmp"});
    EXPECT_EQ(left.out, ".keep\n");
  }
}

TEST_F(DeployTest, WrongPasswordFailsEveryLoadAndTheRun) {
  ts::RegistryServer b(ts::RegistryServer::Options{.user = "pusher", .password = "s3cret"});
  ASSERT_TRUE(b.ok());
  auto r = Deploy({"-e", D("zst/content.zst"), "-r", b.Host() + "/mirror", "--insecure", "-u", "pusher", "-p", "bad"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Every load was still tried.
  EXPECT_NE(r.err.find("Failed to push image path"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pushed 0 of 6 images"), std::string::npos) << r.err;
  // The last line names the cause as well as the count.
  std::string last = r.err.substr(r.err.find_last_of('\n', r.err.size() - 2) + 1);
  EXPECT_NE(last.find("level=fatal msg=\"pushed 0 of 6 images to " + b.Host() + "/mirror; the last failure: exit status 1: load "),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("status 401"), std::string::npos) << last;
}

// The login of a run with a fresh HOME lands in that HOME (0600 in a 0700
// folder), and the password may come from TARVO_EDGE_PASSWORD instead of the
// command line.
TEST_F(DeployTest, LoginGoesToHomeWithThePasswordFromTheEnvironment) {
  ts::RegistryServer b(ts::RegistryServer::Options{.user = "pusher", .password = "s3cret"});
  ASSERT_TRUE(b.ok());
  const std::string home = home_.path() + "/fresh";
  ts::WriteFile(home + "/.keep", "");
  auto r = ts::RunNerithEdge({"deploy", "-e", D("zst/content.zst"), "-r", b.Host() + "/mirror", "--insecure", "-u", "pusher"},
                             {.env = {"HOME=" + home, "DOCKER_CONFIG=", "TMPDIR=" + home_.path() + "/tmp",
                                      "TARVO_EDGE_PASSWORD=s3cret"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pushed 6 of 6 images"), std::string::npos) << r.err;
  struct stat st{};
  ASSERT_EQ(::stat((home + "/.docker/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home + "/.docker").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(ts::ReadFile(home + "/.docker/config.json").find("\"" + b.Host() + "\""), std::string::npos);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "the password is not logged";
}

// Hostile image archives are refused one by one; the scratch directory is
// cleared after each, so the good archives after them are still pushed.
TEST_F(DeployTest, HostileImageArchivesAreRefusedAndTheRestPushed) {
  const std::string content = home_.path() + "/content";
  MustRun({"cp", "-a", D("content"), content});
  const std::string victim = home_.path() + "/victim";
  auto writeTar = [](const std::string& path, std::vector<nerith::utils::TarHeader> entries) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    nerith::utils::TarWriter tw(fd, path);
    for (auto& h : entries) {
      ASSERT_FALSE(tw.WriteHeader(h));
      if (h.size) ASSERT_FALSE(tw.Write(std::string(h.size, 'x')));
    }
    ASSERT_FALSE(tw.Close());
    ::close(fd);
  };
  auto file = [](std::string name) {
    nerith::utils::TarHeader h;
    h.name = std::move(name);
    h.mode = 0644;
    h.size = 3;
    return h;
  };
  nerith::utils::TarHeader link;
  link.typeflag = '2';
  link.name = "lnk";
  link.linkname = home_.path();
  link.mode = 0777;
  writeTar(content + "/images/provider/0-absolute.tar", {file(victim + "-abs")});
  writeTar(content + "/images/provider/1-parent.tar", {file("../../../../../../../../.." + victim + "-dots")});
  writeTar(content + "/images/provider/2-link.tar", {link, file("lnk/victim-link")});
  MustRun({ts::NerithEdgeBinary(), "build-from-local", "--local-dir", content, "-o", home_.path() + "/hostile.tar"},
          {"HOME=" + home_.path() + "/home"});

  ts::RegistryServer b;
  ASSERT_TRUE(b.ok());
  auto r = Deploy({"-e", home_.path() + "/hostile.zst", "-r", b.Host() + "/mirror", "--insecure"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Three hostile archives, each met twice (its own directory and "images").
  EXPECT_NE(r.err.find("pushed 6 of 12 images"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Failed to extract image to path"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Failed to make extract image path"), std::string::npos) << r.err;
  for (const auto& img : kImages) ExpectSameAsInA(b.Host(), img.repo, {});
  for (std::string v : {victim + "-abs", victim + "-dots", home_.path() + "/victim-link"}) {
    EXPECT_NE(ts::Run({"test", "-e", v}).status, 0) << v;
  }
  EXPECT_EQ(ts::Run({"ls", "-A", home_.path() + "/tmp"}).out, ".keep\n");
}

TEST_F(DeployTest, QuietEnds) {
  // Without --export nothing happens.
  auto r = Deploy({"-r", "127.0.0.1:1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An archive without metadata has nothing to push.
  MustRun({"tar", "-C", D("content/packs"), "-cf", home_.path() + "/bare.tar", "."});
  r = Deploy({"-e", home_.path() + "/bare.tar", "-r", "127.0.0.1:1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An archive that cannot be read ends the run, leaving nothing behind.
  r = Deploy({"-e", home_.path() + "/missing.zst", "-r", "127.0.0.1:1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("failed to extract profile content"), std::string::npos) << r.err;
  EXPECT_EQ(ts::Run({"ls", "-A", home_.path() + "/tmp"}).out, ".keep\n");
}

// The last line of a run's standard error from its level on (the time before
// it differs from run to run).
std::string LastLine(const std::string& err) {
  std::string last = err.substr(err.find_last_of('\n', err.size() - 2) + 1);
  if (!last.empty() && last.back() == '\n') last.pop_back();
  size_t level = last.find("level=");
  return level == std::string::npos ? last : last.substr(level);
}

// These runs end before any registry is asked, so they need none of the
// images the suite above pushes.
class DeployFailsEarlyTest : public ::testing::Test {
 protected:
  void SetUp() override { ts::WriteFile(home_.path() + "/tmp/.keep", ""); }
  ts::ProcResult Deploy(const std::vector<std::string>& args, const std::string& tmpdir) {
    std::vector<std::string> argv = {"deploy"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::RunNerithEdge(std::move(argv), {.env = {"HOME=" + home_.path(), "DOCKER_CONFIG=" + home_.path() + "/.docker",
                                                       "TMPDIR=" + tmpdir}});
  }
  std::string P(const std::string& rel) const { return home_.path() + "/" + rel; }
  ts::TempDir home_;
};

// An archive that cannot be read names itself and the cause on the last
// line, and leaves nothing of the run behind.
TEST_F(DeployFailsEarlyTest, UnreadableArchiveNamesItselfAndTheCause) {
  // A content tree whose archive is big enough to be cut inside an entry.
  std::string noise(256 * 1024, '\0');
  unsigned x = 7;
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  ts::WriteFile(P("content/images/core.tar"), noise);
  MustRun({"tar", "-C", P("content"), "-cf", P("whole.tar"), "."});
  MustRun({"zstd", "-q", "-f", P("whole.tar"), "-o", P("whole.zst")});
  const std::string tar = ts::ReadFile(P("whole.tar"));
  const std::string zst = ts::ReadFile(P("whole.zst"));
  ASSERT_GT(zst.size(), 100000u);
  ts::WriteFile(P("cut.zst"), zst.substr(0, zst.size() / 2));
  ts::WriteFile(P("cut.tar"), tar.substr(0, tar.size() / 2));
  ts::WriteFile(P("not-zstd.zst"), "plain text, not a Zstandard frame\n");
  ts::WriteFile(P("folder.zst/.keep"), "");

  struct Case {
    std::string archive;
    std::string cause;
  } cases[] = {
      {P("not-zstd.zst"), "zstd: Unknown frame descriptor"},
      {P("folder.zst"), "read " + P("folder.zst") + ": is a directory"},
      {P("cut.zst"), "zstd: unexpected EOF"},
      {P("cut.tar"), "Truncated tar archive"},
      {P("missing.zst"), "open " + P("missing.zst") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto r = Deploy({"-e", c.archive, "-r", "127.0.0.1:1"}, P("tmp"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LastLine(r.err), "level=fatal msg=\"failed to extract profile content: " + c.archive + ": " + c.cause + "\"")
        << r.err;
    EXPECT_EQ(ts::Run({"ls", "-A", P("tmp")}).out, ".keep\n");
  }
}

// A temporary location that cannot hold the run's directory is named on the
// last line with the cause.
TEST_F(DeployFailsEarlyTest, UnusableTmpdirNamesItAndTheCause) {
  ts::WriteFile(P("a-file"), "");
  struct Case {
    std::string tmpdir;
    std::string cause;
  } cases[] = {
      {P("no-such-dir"), "mkdirtemp " + P("no-such-dir") + "/*: no such file or directory"},
      {P("a-file"), "mkdirtemp " + P("a-file") + "/*: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    auto r = Deploy({"-e", P("missing.zst"), "-r", "127.0.0.1:1"}, c.tmpdir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LastLine(r.err),
              "level=fatal msg=\"failed to create temporary directory: " + c.tmpdir + ": " + c.cause + "\"")
        << r.err;
  }
}

// A run's directory that cannot be removed when the run ends is named, with
// the cause, in one warning, and the status stays the run's own: on a normal
// end and on a fatal one. A temporary location where entries can be made and
// not removed (append-only) keeps it.
TEST_F(DeployFailsEarlyTest, ScratchThatCannotBeRemovedIsNamed) {
  const std::string tmp = P("tmp");
  struct Unpin {
    std::string dir;
    ~Unpin() { ts::Run({"chattr", "-a", dir}); }
  } unpin{tmp};
  if (ts::Run({"chattr", "+a", tmp}).status != 0) GTEST_SKIP() << "no append-only folders here";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"normal end", {"-r", "127.0.0.1:1"}, 0},
      {"fatal end", {"-e", P("missing.zst"), "-r", "127.0.0.1:1"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = ts::ListDir(tmp);
    auto r = Deploy(c.args, tmp);
    EXPECT_EQ(r.status, c.status) << r.err;
    auto after = ts::ListDir(tmp);
    std::vector<std::string> made;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u) << r.err;
    const std::string scratch = tmp + "/" + made[0];
    EXPECT_NE(r.err.find("level=warning msg=\"cannot remove " + scratch + ": unlinkat " + scratch +
                         ": operation not permitted\"\n"),
              std::string::npos)
        << r.err;
    size_t warnings = 0;
    for (size_t at = 0; (at = r.err.find("cannot remove", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 1u) << r.err;
  }
}

}  // namespace

// A registry that takes connections and never answers: the push of the first
// image hangs until the run is interrupted, which ends the image tool and
// removes the run's unpacked archive.
TEST_F(DeployTest, InterruptEndsThePushAndRemovesTheScratch) {
  struct Case {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig == SIGINT ? "SIGINT" : "SIGTERM");
    int port = 0;
    int ls = ts::ListenOnLoopback(16, &port);
    ASSERT_GE(ls, 0);
    const std::string host = "127.0.0.1:" + std::to_string(port);

    ts::Running run = ts::StartNerithEdge(
        {"deploy", "-e", D("zst/content.zst"), "-r", host + "/mirror", "--insecure"},
        {"HOME=" + home_.path() + "/home", "DOCKER_CONFIG=" + home_.path() + "/home/.docker",
         "TMPDIR=" + home_.path() + "/tmp"},
        home_.path());
    ASSERT_GT(run.pid, 0);
    // The first push has reached the registry: the archive is unpacked and an
    // image tool is running.
    pollfd pf{ls, POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 120000), 1) << ts::ReadFile(run.err_path);
    int conn = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    EXPECT_NE(ts::Run({"ls", "-A", home_.path() + "/tmp"}).out, ".keep\n") << "the archive is unpacked";

    ::kill(run.pid, c.sig);
    auto r = run.Wait();
    EXPECT_EQ(r.status, c.status) << r.err;
    // The image tool was ended too: its connection is closed.
    char buf[4096];
    pollfd cf{conn, POLLIN, 0};
    bool closed = false;
    while (!closed && ::poll(&cf, 1, 10000) == 1) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      closed = n <= 0;
    }
    EXPECT_TRUE(closed) << "the image tool still holds its connection";
    EXPECT_EQ(ts::Run({"ls", "-A", home_.path() + "/tmp"}).out, ".keep\n");
    ::close(conn);
    ::close(ls);
  }
}
