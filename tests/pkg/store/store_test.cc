/*
 * Runs the token and state store against a scratch directory tree. The store takes its paths and
 * the file system for its state from settings held outside the test object, so the fixture
 * installs them before a test and takes them back afterwards. AuthToken is checked for which
 * source it prefers and what it writes back, persist and readFile for a faithful round trip. A
 * file system whose renames can be made to fail shows that the state file is either replaced whole
 * or left as it was.
 */
#include "pkg/store/store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace nerith::store {
namespace {

// Forwards to the operating system's handle; renames can be made to fail,
// which is where a crash between writing and renaming would leave things.
class CrashingFs final : public fs::Fs {
 public:
  // While set, Rename fails and Remove reports success without deleting. Writes still go through,
  // so a temporary file can be complete and yet never reach its final name.
  bool fail_rename = false;
  fs::Fs& os = fs::OSFS();
  Result<std::unique_ptr<fs::File>> Open(const std::string& p) override { return os.Open(p); }
  Result<std::unique_ptr<fs::File>> OpenFile(const std::string& p, int f, mode_t m) override { return os.OpenFile(p, f, m); }
  Result<std::unique_ptr<fs::File>> Create(const std::string& p) override { return os.Create(p); }
  Result<std::string> ReadFile(const std::string& p) override { return os.ReadFile(p); }
  Error WriteFile(const std::string& p, std::string_view b, mode_t m) override { return os.WriteFile(p, b, m); }
  Result<fs::FileInfo> Stat(const std::string& p) override { return os.Stat(p); }
  Result<fs::FileInfo> Lstat(const std::string& p) override { return os.Lstat(p); }
  Error Remove(const std::string& p) override { return fail_rename ? Error{} : os.Remove(p); }  // a crash cleans nothing
  Error RemoveAll(const std::string& p) override { return os.RemoveAll(p); }
  Error Rename(const std::string& a, const std::string& b) override {
    return fail_rename ? Error::New("simulated crash") : os.Rename(a, b);
  }
  Error Mkdir(const std::string& p, mode_t m) override { return os.Mkdir(p, m); }
  Error MkdirAll(const std::string& p, mode_t m) override { return os.MkdirAll(p, m); }
  Result<std::vector<fs::FileInfo>> ReadDir(const std::string& p) override { return os.ReadDir(p); }
  Error Walk(const std::string& r, const fs::WalkFunc& fn) override { return os.Walk(r, fn); }
  Result<std::string> RealPath(const std::string& p) override { return os.RealPath(p); }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/store-test-XXXXXX";
    // mkdtemp writes the generated name into its argument, so the template has to be a writable
    // array and not a string literal.
    root_ = mkdtemp(tmpl);
    paths_.state_file = root_ + "/oem/.zorvik-state";
    paths_.token_file = root_ + "/oem/.varnhold/authToken";
    paths_.legacy_token_file = root_ + "/opt/varnhold/.ostrelAuthToken";
    // The parent folder of the token file is left out on purpose of these two calls: AuthToken has
    // to create it, and the first test checks the mode it gets.
    std::filesystem::create_directories(root_ + "/oem");
    std::filesystem::create_directories(root_ + "/opt/varnhold");
    SetPaths(paths_);
    SetStateFs(&fsys_);
  }
  void TearDown() override {
    // The pointer handed over in SetUp leads into this fixture object, which dies after TearDown,
    // so the store must let go of it here.
    SetStateFs(nullptr);
    SetPaths(Paths{});
    std::filesystem::remove_all(root_);
  }
  // Goes straight to the operating system's handle, so preparing files works whatever fail_rename
  // says. An Error is true when it holds a failure, hence ASSERT_FALSE for success.
  void Write(const std::string& path, const std::string& text) { ASSERT_FALSE(fs::OSFS().WriteFile(path, text, 0600)); }
  std::string Read(const std::string& path) { return fs::OSFS().ReadFile(path).value_or("<missing>"); }
  // Gives 0 when stat fails, so a missing file cannot pass for one with mode 0600.
  static uint32_t Mode(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string root_;
  Paths paths_;
  CrashingFs fsys_;
};

TEST_F(StoreTest, AuthTokenSources) {
  struct Case {
    std::string name, state, legacy;  // "" state: no state file; "" legacy: no legacy file
    std::string want_token, want_error;
    std::string want_state_token;  // authToken in the state file afterwards ("" = not checked)
  };
  const Case cases[] = {
      {"nothing anywhere", "", "", "", "failed to find ostrel auth token file", ""},
      {"base64 in the state file", "authToken: dG9rZW4tb25l\nsiteName: s1\n", "", "token-one", "", "dG9rZW4tb25l"},
      {"bad base64 in the state file", "authToken: 'not*base64'\n", "legacy", "",
       "illegal base64 data at input byte 3", ""},
      {"only a legacy file", "", "legacy-token\n", "legacy-token\n", "", "legacy-token\n"},
      {"legacy file, other agent fields kept", "siteName: edge-7\nclusterId: c-1\nisXqcApplied: true\n",
       "raw", "raw", "", "raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token file of the previous case lies below this folder and would answer before the state
    // or legacy file is looked at, so it has to go between cases.
    std::filesystem::remove_all(root_ + "/oem");
    std::filesystem::create_directories(root_ + "/oem");
    std::filesystem::remove(paths_.legacy_token_file);
    if (!c.state.empty()) Write(paths_.state_file, c.state);
    if (!c.legacy.empty()) Write(paths_.legacy_token_file, c.legacy);

    auto got = AuthToken(fs::OSFS());
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got);
      // The byte offset counts from zero: in "not*base64" the letters n, o and t take 0 to 2 and
      // the star is at 3. That case also has a legacy file, which is not used as a fallback for a
      // token that cannot be decoded.
      EXPECT_EQ(got.error().Message(), c.want_error);
      EXPECT_FALSE(std::filesystem::exists(paths_.token_file));
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want_token);
    EXPECT_EQ(Read(paths_.token_file), c.want_token);
    EXPECT_EQ(Mode(paths_.token_file), 0600u);
    EXPECT_EQ(Mode(fs::Dir(paths_.token_file)), 0700u);
    auto st = readFile();
    ASSERT_TRUE(st) << st.error().Message();
    // The state file keeps its own form of the token: the base64 text stays encoded while the
    // token file gets "token-one", and a legacy token is taken over byte for byte, newline
    // included.
    EXPECT_EQ(st->AuthToken, c.want_state_token);
    EXPECT_EQ(Mode(paths_.state_file), 0600u);
    // Tied to the text of the case's name, so renaming the case in the table would silently drop
    // these checks.
    if (c.name == "legacy file, other agent fields kept") {
      EXPECT_EQ(st->SiteName, "edge-7");
      EXPECT_EQ(st->ClusterId, "c-1");
      EXPECT_TRUE(st->IsXqcApplied);
    }
    // Later calls read only the token file.
    std::filesystem::remove(paths_.legacy_token_file);
    std::filesystem::remove(paths_.state_file);
    EXPECT_EQ(AuthToken(fs::OSFS()).value_or("<error>"), c.want_token);
  }
}

TEST_F(StoreTest, TokenFileThatIsADirectoryFailsTheWrite) {
  // Puts a directory at the token path itself. A legacy token is there to be found, yet the call
  // must fail and name the path instead of returning a token it could not store.
  std::filesystem::create_directories(paths_.token_file);
  Write(paths_.legacy_token_file, "t");
  auto got = AuthToken(fs::OSFS());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find(paths_.token_file), std::string::npos) << got.error().Message();
}

TEST_F(StoreTest, PersistRoundTripsEveryFieldInOrder) {
  // The values differ from one another, so two fields swapped in writing or reading would break
  // the comparison below.
  Store s{"YQ==", "site", "cid", true, "hp", "cp", "wk", "host", "vip", "p", "t", "tu", "ts", "tun"};
  ASSERT_FALSE(persist(s));
  auto text = Read(paths_.state_file);
  // A missing first key makes find return npos, the largest value, which fails the comparison too.
  EXPECT_LT(text.find("authToken"), text.find("siteName"));
  EXPECT_LT(text.find("tempUserStatus"), text.find("tunnelStatus"));
  // A read error becomes an empty Store, which cannot equal s.
  EXPECT_EQ(readFile().value_or(Store{}), s);
  // No temporary files stay behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/oem"), {}), 1);
}

TEST_F(StoreTest, CrashBeforeRenameLeavesTheOldFileWhole) {
  const std::string old = "authToken: \"\"\nsiteName: keep-me\ntunnelStatus: up\n";
  Write(paths_.state_file, old);
  Write(paths_.legacy_token_file, "tok");
  fsys_.fail_rename = true;
  auto got = LegacyGetAuthToken();  // the failed write is not reported
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "tok");
  EXPECT_EQ(Read(paths_.state_file), old);
  // Unlike LegacyGetAuthToken, persist reports the failed rename to its caller.
  EXPECT_FALSE(persist(Store{.SiteName = "new"}).Message().empty());
  EXPECT_EQ(Read(paths_.state_file), old);
}

// A write that fails for a reason of its own (not a crash) cleans up after
// itself: here the rename over the state file fails, as the file is a directory.
TEST_F(StoreTest, FailedWriteLeavesNoTemporaryFile) {
  std::filesystem::create_directories(paths_.state_file + "/inside");
  // fail_rename is off here, so Remove really deletes and the cleanup after the failed rename can
  // be observed.
  EXPECT_TRUE(persist(Store{.SiteName = "new"}));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/oem")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".zorvik-state"});
}

TEST_F(StoreTest, UnreadableStateFileIsAnError) {
  std::filesystem::create_directories(paths_.state_file);  // exists but cannot be read as a file
  EXPECT_FALSE(readFile());
  auto missing = Paths{paths_};
  missing.state_file = root_ + "/nowhere/state";
  SetPaths(missing);
  // A missing state file counts as empty, not as an error. The fallback carries a site name, so an
  // error would show up as a difference from Store{}.
  EXPECT_EQ(readFile().value_or(Store{.SiteName = "x"}), Store{});
}

}  // namespace
}  // namespace nerith::store
