// A tar compressed in one pass against the same tar written first and then
// compressed: the same files, bytes, errors and log entries, on success and
// on failure.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>

#include "pkg/utils/archive.h"
#include "pkg/utils/file_utils.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Tool;

struct Outcome {
  std::string failed;  // the step that failed first, empty when none did
  std::string error;   // its message, temporary names blanked
  std::vector<std::string> logged;
  std::vector<std::string> tree;  // every path below the scratch root afterwards
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "failed=" << o.failed << " error=" << o.error << "\nlogged:";
  for (const auto& l : o.logged) os << " [" << l << "]";
  os << "\ntree:\n";
  for (const auto& t : o.tree) os << "  " << t << "\n";
  return os;
}

std::string BlankTemporaryNames(const std::string& s) {
  return std::regex_replace(s, std::regex(R"(\.partial-[A-Za-z0-9]+)"), ".partial-*");
}

// Files made with Create take 100000 bytes and then fail as a full disk would.
// The tar writer opens its file otherwise: only the .zst runs out of room.
class FullFile final : public testing_support::DelegatingFile {
 public:
  using DelegatingFile::DelegatingFile;
  Error Write(std::string_view b) override {
    if ((written_ += b.size()) > 100000) return fs::PathError("write", f_->Name(), ENOSPC);
    return f_->Write(b);
  }

 private:
  size_t written_ = 0;
};

using FullFs = testing_support::WrappingCreateFs<FullFile>;

// Files made with Create take every byte and then fail to close, as on a file
// system that reports lost data only then. The tar writer opens its file
// otherwise: only the .zst is lost.
class UnclosableFile final : public testing_support::DelegatingFile {
 public:
  using DelegatingFile::DelegatingFile;
  Error Close() override {
    (void)f_->Close();
    return fs::PathError("close", f_->Name(), EIO);
  }
};

using UnclosableFs = testing_support::WrappingCreateFs<UnclosableFile>;

enum class Fault {
  kNone,
  kFull,       // no room for the .zst: its frame cannot be ended
  kUnclosable  // the .zst cannot be closed
};

struct Case {
  const char* what;
  const char* src;
  const char* tar;
  const char* taken;  // a directory already standing where an output goes
  bool made_early;    // the one pass is expected to have made the .zst before its compression step
  // The step that fails and its message ("<r>" stands for the scratch tree),
  // empty when none does.
  const char* fails;
  // The outputs' folder lies in the archived tree, so its time differs from
  // run to run: a tar or .zst is then compared by its entries, less the
  // times of directories.
  bool inside = false;
  Fault fault = Fault::kNone;
};

class OnePassTarTest : public testing_support::ScratchTest {
 protected:
  // A tree with fixed modes and times, so that two builds archive alike.
  void MakeTree() {
    std::string text, noise(300000, '\0');
    for (int i = 0; i < 30000; ++i) text += "layer " + std::to_string(i % 97) + " of an image\n";
    unsigned x = 11;
    for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    Write("r/src/images/core.tar", text, 0644);
    Write("r/src/images/core.tar.sha256sum", std::string(64, 'c'), 0644);
    Write("r/src/artifacts/tool.bin", noise, 0755);
    Write("r/src/content-metadata.json", "{}", 0600);
    ASSERT_FALSE(fs::OSFS().MkdirAll(P("r/src/charts"), 0750));
    for (const char* rel : {"r/src/images/core.tar", "r/src/images/core.tar.sha256sum", "r/src/artifacts/tool.bin",
                            "r/src/content-metadata.json", "r/src/images", "r/src/artifacts", "r/src/charts", "r/src"}) {
      const struct timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, P(rel).c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << rel;
    }
  }

  std::string ZstName(const std::string& tar) const {
    return P(tar.substr(0, tar.size() - fs::Ext(tar).size()) + ".zst");
  }

  // The entries of a tar, plain or compressed: name, type, size and, for
  // files, time and bytes.
  std::string Entries(const std::string& path) {
    std::string out;
    auto f = fs::OSFS().Open(path);
    if (!f) return "<unreadable>";
    std::unique_ptr<ZstdReader> z;
    ReadFunc src = FileReader(**f);
    if (path.ends_with(".zst")) {
      auto made = ZstdReader::New(src);
      if (!made) return "<unreadable>";
      z = std::move(*made);
      src = z->AsReadFunc();
    }
    auto r = TarReader::New(src);
    if (!r) return "<unreadable>";
    std::vector<char> buf(1 << 16);
    for (;;) {
      auto e = (*r)->Next();
      if (!e) return out + "<damaged>";
      if (!*e) return out;
      std::string bytes;
      for (;;) {
        auto n = (*r)->Read(buf.data(), buf.size());
        if (!n || *n == 0) break;
        bytes.append(buf.data(), *n);
      }
      out += fmt::format("[{} {} {}", (*e)->name, (*e)->typeflag, (*e)->size);
      if ((*e)->typeflag != '5') out += fmt::format(" {} {}", (*e)->mtime, std::hash<std::string>{}(bytes));
      out += "]";
    }
  }

  std::vector<std::string> List(const std::string& root, bool inside) {
    std::vector<std::string> out;
    (void)fs::OSFS().Walk(root, [&](const std::string& path, const fs::FileInfo* info, const Error& err) -> Error {
      if (err) return err;
      std::string rel = BlankTemporaryNames(path.substr(root.size()));
      if (info->IsDir()) {
        out.push_back(rel + "/");
      } else if (inside && (path.ends_with(".zst") || path.ends_with(".tar"))) {
        out.push_back(rel + " " + Entries(path));
      } else {
        auto bytes = fs::OSFS().ReadFile(path);
        out.push_back(rel + " " + std::to_string(info->size) + " " +
                      std::to_string(std::hash<std::string>{}(bytes ? *bytes : "")));
      }
      return {};
    });
    return out;
  }

  // The tar step, the commit of its name and the compression, on a fresh tree.
  Outcome Run(const Case& c, bool remove_files, bool one_pass, bool* made_early) {
    EXPECT_FALSE(fs::OSFS().RemoveAll(P("r")));
    MakeTree();
    EXPECT_FALSE(fs::OSFS().MkdirAll(fs::Dir(P(c.tar)), 0755));
    if (*c.taken) EXPECT_FALSE(fs::OSFS().MkdirAll(P(c.taken) + "/keep", 0755));
    testing_support::Recorder().Take();
    Outcome o;
    auto step = [&](const char* name, const Error& e) {
      if (e) {
        o.failed = name;
        o.error = BlankTemporaryNames(e.Message());
      }
      return !e;
    };
    FullFs full;
    UnclosableFs unclosable;
    fs::Fs& fsys = c.fault == Fault::kFull         ? static_cast<fs::Fs&>(full)
                   : c.fault == Fault::kUnclosable ? static_cast<fs::Fs&>(unclosable)
                                                   : fs::FS();
    {
      auto tar = PartialOutput::Create(fsys, P(c.tar));
      EXPECT_TRUE(tar) << tar.error();
      if (!tar) return o;
      auto made = OnePassTar::Write(fsys, P(c.src), *tar, remove_files, one_pass);
      if (step("tar", made ? Error() : made.error()) && step("commit", tar->Commit()) && step("tar", made->Settle())) {
        auto early = fs::OSFS().ReadFile(ZstName(c.tar));
        *made_early = early && early->starts_with("\x28\xb5\x2f\xfd");
        auto zst = ZstCompressFile(fsys, P(c.tar));
        step("zst", zst ? Error() : zst.error());
      }
    }
    o.logged = testing_support::Recorder().Take();
    o.tree = List(P("r"), c.inside);
    return o;
  }
};

TEST_F(OnePassTarTest, LeavesWhatTheTarAndItsCompressionLeave) {
  const Case cases[] = {
      {"beside the tree", "r/src", "r/out/x.tar", "", true, ""},
      {"inside the tree it archives", "r/src", "r/src/out/x.tar", "", true, "", true},
      {"tar and .zst under one name", "r/src", "r/out/x.zst", "", true, ""},
      {"the .zst name is taken", "r/src", "r/out/x.tar", "r/out/x.zst", false,
       "zst: rename <r>/out/x.zst.partial-* <r>/out/x.zst: is a directory"},
      {"the tar name is taken", "r/src", "r/out/x.tar", "r/out/x.tar", false,
       "commit: rename <r>/out/x.tar.partial-* <r>/out/x.tar: is a directory"},
      {"no source", "r/none", "r/out/x.tar", "", false, "tar: lstat <r>/none: no such file or directory"},
      {"no room for the .zst", "r/src", "r/out/x.tar", "", false,
       "zst: write <r>/out/x.zst.partial-*: no space left on device", false, Fault::kFull},
      {"no room for the .zst inside the tree", "r/src", "r/src/out/x.tar", "", false,
       "zst: write <r>/src/out/x.zst.partial-*: no space left on device", true, Fault::kFull},
      {"the .zst cannot be closed", "r/src", "r/out/x.tar", "", false,
       "zst: close <r>/out/x.zst.partial-*: input/output error", false, Fault::kUnclosable},
      {"the .zst cannot be closed inside the tree", "r/src", "r/src/out/x.tar", "", false,
       "zst: close <r>/src/out/x.zst.partial-*: input/output error", true, Fault::kUnclosable},
  };
  for (const auto& c : cases) {
    for (bool remove_files : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (remove_files ? ", removing the sources" : ""));
      bool made_early = false;
      Outcome two_steps = Run(c, remove_files, false, &made_early);
      EXPECT_FALSE(made_early);
      Outcome one_pass = Run(c, remove_files, true, &made_early);
      EXPECT_EQ(one_pass, two_steps);
      EXPECT_EQ(made_early, c.made_early);
      // The .zst takes its name only when every step held, down to the end
      // of its frame and the close of its file.
      std::string fails = c.fails;
      for (size_t at; (at = fails.find("<r>")) != std::string::npos;) fails.replace(at, 3, P("r"));
      EXPECT_EQ(one_pass.failed.empty() ? "" : one_pass.failed + ": " + one_pass.error, fails);
      const std::string zst = ZstName(c.tar).substr(P("r").size()) + " ";
      const bool named = std::any_of(one_pass.tree.begin(), one_pass.tree.end(),
                                     [&](const std::string& t) { return t.starts_with(zst); });
      EXPECT_EQ(named, !*c.fails) << one_pass;
    }
  }
}

// A file under the tar's name that is no longer the empty stand-in is
// compressed as found.
TEST_F(OnePassTarTest, ReplacedStandInIsCompressedAsFound) {
  MakeTree();
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("r/out"), 0755));
  auto tar = PartialOutput::Create(fs::FS(), P("r/out/x.tar"));
  ASSERT_TRUE(tar);
  auto made = OnePassTar::Write(fs::FS(), P("r/src"), *tar, false, true);
  ASSERT_TRUE(made) << made.error();
  ASSERT_FALSE(tar->Commit());
  ASSERT_FALSE(made->Settle());
  ASSERT_FALSE(fs::OSFS().WriteFile(P("r/out/x.tar.new"), "other bytes", 0644));
  ASSERT_FALSE(fs::OSFS().Rename(P("r/out/x.tar.new"), P("r/out/x.tar")));
  auto zst = ZstCompressFile(fs::FS(), P("r/out/x.tar"));
  ASSERT_TRUE(zst) << zst.error();
  auto d = Tool("zstd -q -d -c " + *zst);
  EXPECT_EQ(d.out, "other bytes");
}

}  // namespace
}  // namespace nerith::utils
