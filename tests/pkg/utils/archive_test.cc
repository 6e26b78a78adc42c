/*
 * Checks packing directories into tar files, unpacking them, zstd compression and the readers for
 * both formats. Trees are built in a scratch directory, packed, and then listed with the project's
 * own TarReader and often with GNU tar or zstd as a second opinion. Two packers differ in their
 * entry names: TarCompressDirectory writes a leading "/", CreateTarAndCleanup writes relative
 * names, and ExtractTar accepts only the latter. Much of the rest concerns what may be deleted:
 * sources go once archived, while mounted files, earlier archives and the archive being written
 * stay.
 */
#include "pkg/utils/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/utils/file_utils.h"
#include "pkg/utils/tar_writer.h"
#include "tests/support/private_mounts.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Tool;

// One archive entry cut down to the fields the golden listing compares. The defaulted equality
// lets whole vectors be compared in one expectation.
struct Listed {
  std::string name;
  char type;
  uint32_t mode;
  int64_t size;
  bool operator==(const Listed&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints entries with octal modes.
// std::dec puts the stream back before the size is written.
std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << "{\"" << l.name << "\" " << l.type << " 0" << std::oct << l.mode << std::dec << " " << l.size << "}";
}

// Reads the headers alone; Next passes over file contents that were not read. A read error is
// reported as a test failure and ends the loop, so the caller then sees a shortened list.
std::vector<Listed> List(const std::string& tar) {
  std::vector<Listed> out;
  auto f = fs::OSFS().Open(tar);
  EXPECT_TRUE(f);
  if (!f) return out;
  auto r = TarReader::New(FileReader(**f));
  EXPECT_TRUE(r) << r.error();
  for (;;) {
    auto e = (*r)->Next();
    EXPECT_TRUE(e) << e.error();
    // Two different ends: the outer result is false on an error, the inner value is false at the
    // regular end of the archive.
    if (!e || !*e) break;
    out.push_back({(*e)->name, (*e)->typeflag, (*e)->mode, (*e)->size});
  }
  return out;
}

class ArchiveTest : public testing_support::ScratchTest {
 protected:
  // A small content tree with fixed modes.
  void MakeTree() {
    // Write sets the mode again with chmod, so the creation mask does not alter it. The folders
    // get the same treatment below, since the golden listing compares their modes as well.
    Write("w/a/b.txt", "bee\n", 0640);
    Write("w/images/zorvik/agent-v1.tar", std::string(3000, 'x'), 0600);
    Write("w/z.bin", "zz", 0755);
    // An empty folder, which appears in an archive only if folders get entries of their own.
    ASSERT_EQ(::mkdir(P("w/a/c").c_str(), 0700), 0);
    ::chmod(P("w").c_str(), 0750);
    ::chmod(P("w/a").c_str(), 0755);
    ::chmod(P("w/images").c_str(), 0755);
    ::chmod(P("w/images/zorvik").c_str(), 0755);
  }
};

TEST_F(ArchiveTest, TarCompressDirectoryGoldenListing) {
  MakeTree();
  // The entry name has 1 + 120 + 1 + 110 = 232 bytes. Its last part alone exceeds the 100 bytes of
  // the ustar name field, so splitting the path into prefix and name cannot hold it and an
  // extended form is needed.
  const std::string longname = "w/" + std::string(120, 'n') + "/" + std::string(110, 'f');
  Write(longname, "long");
  ::chmod(P("w/" + std::string(120, 'n')).c_str(), 0755);

  ASSERT_FALSE(TarCompressDirectory(fs::FS(), P("w"), P("out.tar"), false));
  // An entry's name is its path with the root cut off, so the root itself is empty and the others
  // begin with "/". Entries come sorted by name with a folder ahead of what it holds, which makes
  // the order repeatable.
  std::vector<Listed> want = {
      {"", '5', 0750, 0},
      {"/a", '5', 0755, 0},
      {"/a/b.txt", '0', 0640, 4},
      {"/a/c", '5', 0700, 0},
      {"/images", '5', 0755, 0},
      {"/images/zorvik", '5', 0755, 0},
      {"/images/zorvik/agent-v1.tar", '0', 0600, 3000},
      {"/" + std::string(120, 'n'), '5', 0755, 0},
      {"/" + std::string(120, 'n') + "/" + std::string(110, 'f'), '0', 0644, 4},
      {"/z.bin", '0', 0755, 2},
  };
  EXPECT_EQ(List(P("out.tar")), want);
  EXPECT_TRUE(Exists("w/a/b.txt"));  // nothing removed

  // An independent reader agrees and unpacks the same bytes.
  auto listing = Tool("tar -tf " + P("out.tar"));
  EXPECT_EQ(listing.status, 0) << listing.out;
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("gnu"), 0755));
  auto x = Tool("tar -C " + P("gnu") + " -xf " + P("out.tar"));
  EXPECT_EQ(x.status, 0) << x.out;
  // GNU tar strips the leading "/" on extraction, so the files land below the target folder.
  EXPECT_EQ(Read("gnu/a/b.txt"), "bee\n");
  EXPECT_EQ(Read("gnu/" + longname.substr(2)), "long");
}

TEST_F(ArchiveTest, TarCompressDirectoryRemovesFilesAsArchived) {
  MakeTree();
  ASSERT_FALSE(TarCompressDirectory(fs::FS(), P("w"), P("out.tar"), true));
  // Only the directories remain.
  EXPECT_FALSE(Exists("w/a/b.txt"));
  EXPECT_FALSE(Exists("w/z.bin"));
  EXPECT_TRUE(Exists("w/a/c"));
  EXPECT_TRUE(Exists("w/images/zorvik"));

  // The root, four folders below it and three files. Removing a file after packing it must not
  // cost it its entry.
  EXPECT_EQ(List(P("out.tar")).size(), 8u);

  // ExtractTar unpacks image archives, whose names are relative; it refuses
  // the leading "/" names of a content archive rather than guess their place.
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("x"), 0755));
  Error e = ExtractTar(fs::FS(), P("out.tar"), P("x"));
  EXPECT_NE(e.Message().find("absolute name"), std::string::npos) << e;
}

TEST_F(ArchiveTest, TarCompressDirectoryLinksPipesAndItsOwnArchive) {
  for (bool remove_files : {false, true}) {
    SCOPED_TRACE(remove_files ? "removing what it packs" : "keeping the sources");
    // The earlier round leaves its archive, link and pipe behind, on which symlink and mkfifo
    // would fail.
    ASSERT_FALSE(fs::OSFS().RemoveAll(P("w")));
    Write("w/a.txt", "a");
    ASSERT_EQ(::symlink("a.txt", P("w/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(P("w/pipe").c_str(), 0600), 0);  // opening it for its bytes would block forever
    // The archive inside the tree it archives is left out, and stays.
    ASSERT_FALSE(TarCompressDirectory(fs::FS(), P("w"), P("w/self.tar"), remove_files));
    EXPECT_EQ(Exists("w/a.txt"), !remove_files);
    auto f = fs::OSFS().Open(P("w/self.tar"));
    ASSERT_TRUE(f) << f.error();
    auto r = TarReader::New(FileReader(**f));
    ASSERT_TRUE(r);
    std::vector<std::string> seen;
    for (;;) {
      auto e = (*r)->Next();
      ASSERT_TRUE(e) << e.error();
      if (!*e) break;
      seen.push_back((*e)->name + " " + (*e)->typeflag + " " + (*e)->linkname);
    }
    // Each text is name, type and link target, so entries without a target end in a blank. The
    // link is stored as a link (type 2) with its target and is not followed, the pipe as a bare
    // header (type 6), and self.tar does not appear.
    EXPECT_EQ(seen, (std::vector<std::string>{" 5 ", "/a.txt 0 ", "/link 2 a.txt", "/pipe 6 "}));
  }
}

// A tree whose files go once archived is the run's own, and what is mounted
// in it is not: the walk does not go into a mount point below it (a tmpfs,
// or a bind mount of a folder of the same file system), fails naming it, and
// nothing on it is archived or removed, in one pass or not. A tree archived
// without removal (the operator's own folder) takes what is mounted in it.
// And a mount made over a folder of the tree once its files are archived
// does not make the files it shows there go with them.
TEST_F(ArchiveTest, TreeOfRemovedFilesStaysOnItsFileSystem) {
  std::string why;
  // Mounting needs a mount namespace of the test's own. Where the system does not grant one, the
  // test is skipped, not failed.
  if (!testing_support::PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  for (bool bind : {false, true}) {
    for (bool one_pass : {false, true}) {
      for (bool remove_files : {true, false}) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", bind ? "a bind mount" : "a tmpfs", one_pass ? "one pass" : "tar only",
                                 remove_files ? "removing the sources" : "keeping them"));
        ASSERT_FALSE(fs::OSFS().RemoveAll(P("w")));
        ASSERT_FALSE(fs::OSFS().RemoveAll(P("elsewhere")));
        Write("w/a.txt", "a");
        Write("w/m/sub/.keep", "");
        Write("w/z.txt", "z");
        Write("elsewhere/on.txt", "keep");
        // Lives to the end of the loop body. The mount has to be gone before the next round clears
        // the tree, or RemoveAll would run into the mounted files.
        testing_support::Mount m(P("w/m/sub"), bind ? P("elsewhere") : "");
        ASSERT_TRUE(m.ok_) << m.why_;
        // Written after mounting so that it lies on the tmpfs. For the bind mount the file already
        // comes from the "elsewhere" folder.
        if (!bind) Write("w/m/sub/on.txt", "keep");
        auto tar = PartialOutput::Create(fs::FS(), P("out.tar"));
        ASSERT_TRUE(tar) << tar.error();
        auto made = OnePassTar::Write(fs::FS(), P("w"), *tar, remove_files, one_pass);
        // Checked right after the walk, whether it succeeded or not: at no point may the mounted
        // file be touched.
        EXPECT_EQ(Read("w/m/sub/on.txt"), "keep");
        if (remove_files) {
          // If the walk wrongly succeeded, the empty text would differ from the expected message
          // and fail here.
          EXPECT_EQ(made ? "" : made.error().Message(),
                    "archive " + P("w/m/sub") + ": it is a mount point of another file system");
          continue;
        }
        ASSERT_TRUE(made) << made.error();
        // The order matters: Commit puts the finished archive in place, and Settle, which removes
        // packed sources when asked to, comes after it. The other way round, a failed Commit could
        // leave neither sources nor archive.
        ASSERT_FALSE(tar->Commit());
        ASSERT_FALSE(made->Settle());
        // From here on the archive is out.zst, as ZstCompressFile replaces the extension and
        // removes its source.
        if (one_pass) ASSERT_TRUE(ZstCompressFile(fs::FS(), P("out.tar")));
        auto listing = Tool("tar -tf " + P(one_pass ? "out.zst" : "out.tar") + (one_pass ? " --zstd" : ""));
        // The newline in the searched text makes the match run to the end of the listed name.
        EXPECT_NE(listing.out.find("/m/sub/on.txt\n"), std::string::npos) << listing.out;
        (void)fs::OSFS().Remove(P("out.zst"));
      }
    }
  }

  // Mounted once the walk is done: the archived files go when the pass is
  // settled, but not the other file system's that took their path.
  ASSERT_FALSE(fs::OSFS().RemoveAll(P("w")));
  Write("w/a/b.txt", "archived");
  Write("w/z.txt", "z");
  // Has the same name as the archived w/a/b.txt, so once mounted over w/a it shows up under
  // exactly the path that Settle is due to remove.
  Write("elsewhere/b.txt", "keep");
  auto tar = PartialOutput::Create(fs::FS(), P("out.tar"));
  ASSERT_TRUE(tar) << tar.error();
  // No mount is in the tree yet, so the walk succeeds even though it removes what it packs.
  auto made = OnePassTar::Write(fs::FS(), P("w"), *tar, true, true);
  ASSERT_TRUE(made) << made.error();
  {
    testing_support::Mount m(P("w/a"), P("elsewhere"));
    ASSERT_TRUE(m.ok_) << m.why_;
    ASSERT_FALSE(tar->Commit());
    // Settling succeeds although b.txt could not be removed: a file hidden by a mount is passed
    // over, not treated as an error, and z.txt still goes.
    ASSERT_FALSE(made->Settle());
    EXPECT_EQ(Read("w/a/b.txt"), "keep");
    EXPECT_FALSE(Exists("w/z.txt"));
  }
  // With the mount gone at the end of the block, the original file is visible again.
  EXPECT_EQ(Read("w/a/b.txt"), "archived") << "the file under the mount was not reached either";
  EXPECT_EQ(Read("elsewhere/b.txt"), "keep");
}

TEST_F(ArchiveTest, CreateTarAndCleanupInsideSourceKeepsEarlierArchives) {
  Write("img/index.json", "{}");
  Write("img/blobs/sha256/d1", "layer");
  Write("img/old.tar", "old");
  Write("img/old.tar.sha256sum", "abc");
  // The archive is written into the folder it packs and then empties, so the call has to spare its
  // own output as well as the archives and checksum files already there.
  ASSERT_FALSE(CreateTarAndCleanup(fs::FS(), P("img"), P("img/new.tar")));

  std::vector<std::string> names;
  for (auto& l : List(P("img/new.tar"))) names.push_back(l.name);
  // Names are relative and the root is ".". Neither the earlier archive with its checksum file nor
  // the new archive is packed.
  EXPECT_EQ(names, (std::vector<std::string>{".", "blobs", "blobs/sha256", "blobs/sha256/d1", "index.json"}));
  auto left = fs::OSFS().ReadDir(P("img"));
  ASSERT_TRUE(left);
  std::vector<std::string> kept;
  for (auto& i : *left) kept.push_back(i.name);
  // The packed folders are gone too, unlike with TarCompressDirectory, which leaves the
  // directories standing.
  EXPECT_EQ(kept, (std::vector<std::string>{"new.tar", "old.tar", "old.tar.sha256sum"}));

  // Extracting it gives the layout back.
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("x"), 0755));
  ASSERT_FALSE(ExtractTar(fs::FS(), P("img/new.tar"), P("x")));
  EXPECT_EQ(Read("x/blobs/sha256/d1"), "layer");
  EXPECT_EQ(Read("x/index.json"), "{}");
}

TEST_F(ArchiveTest, CreateTarAndCleanupWithEmptyPathWritesBesideSource) {
  Write("img/index.json", "{}");
  // Without a target path the archive is named after the source folder and put next to it: "img"
  // gives "img.tar". The source folder itself stays, emptied.
  ASSERT_FALSE(CreateTarAndCleanup(fs::FS(), P("img"), ""));
  EXPECT_TRUE(Exists("img.tar"));
  auto left = fs::OSFS().ReadDir(P("img"));
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

// Archives built entry by entry, as an attacker would hand them over.
struct Hostile {
  const char* label;
  std::vector<TarHeader> entries;
  std::string message;  // part of the expected error
};

TEST_F(ArchiveTest, ExtractTarRefusesHostileArchives) {
  // The size of 4 has to equal the length of the "evil" body written below, or the writer would
  // refuse the entry.
  auto file = [](std::string name) {
    TarHeader h;
    h.name = std::move(name);
    h.mode = 0644;
    h.size = 4;
    return h;
  };
  // Links carry a target in linkname and no body, so the size keeps its default.
  auto link = [](std::string name, std::string target, char type) {
    TarHeader h;
    h.typeflag = type;
    h.name = std::move(name);
    h.linkname = std::move(target);
    h.mode = 0777;
    return h;
  };
  TarHeader dev;
  dev.typeflag = '3';
  dev.name = "null";
  dev.mode = 0666;
  dev.devmajor = 1;
  dev.devminor = 3;
  // Copies the device header and changes type and name; the device numbers stay set but do not
  // matter for a pipe.
  TarHeader fifo = dev;
  fifo.typeflag = '6';
  fifo.name = "pipe";

  // The type in the messages is the decimal character code of the flag: '1' is 49, '2' is 50, '3'
  // is 51 and '6' is 54. In the nested case "a/../../evil" reduces to "../evil", so looking at the
  // start of the name would not be enough. The symlink case fails at the link itself, before the
  // file behind it is reached.
  std::vector<Hostile> cases = {
      {"parent", {file("../evil")}, "leads outside"},
      {"nested parent", {file("ok"), file("a/../../evil")}, "leads outside"},
      {"absolute", {file("/tmp/evil")}, "absolute name"},
      {"symlink then file through it", {link("lnk", "..", '2'), file("lnk/evil")}, "unsupported tar header type: 50"},
      {"hard link", {file("ok"), link("hl", "../evil", '1')}, "unsupported tar header type: 49"},
      {"device node", {dev}, "unsupported tar header type: 51"},
      {"named pipe", {fifo}, "unsupported tar header type: 54"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    std::string base = P("case" + std::to_string(i));
    ASSERT_FALSE(fs::OSFS().MkdirAll(base + "/dest", 0755));
    {
      int fd = ::open((base + "/bad.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      TarWriter tw(fd, "bad.tar");
      for (const auto& h : c.entries) {
        ASSERT_FALSE(tw.WriteHeader(h));
        if (h.typeflag == '0') ASSERT_FALSE(tw.Write("evil"));
      }
      // Close writes the end of the archive. The inner block makes sure the file is complete and
      // closed before it is extracted.
      ASSERT_FALSE(tw.Close());
      ::close(fd);
    }
    Error e = ExtractTar(fs::FS(), base + "/bad.tar", base + "/dest");
    ASSERT_TRUE(e);
    EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    // Nothing beside the destination, nothing through a link, no link made.
    auto around = fs::OSFS().ReadDir(base);
    ASSERT_TRUE(around);
    // The two entries are bad.tar and dest. A file that escaped through "../evil" would be a third
    // one here.
    EXPECT_EQ(around->size(), 2u);
    EXPECT_FALSE(fs::OSFS().Lstat("/tmp/evil"));
    // Lstat looks at the link itself, so a link with a missing target would be noticed as well.
    EXPECT_FALSE(fs::OSFS().Lstat(base + "/dest/lnk"));
    EXPECT_FALSE(fs::OSFS().Lstat(base + "/dest/null"));
  }
}

TEST_F(ArchiveTest, FindTarFiles) {
  Write("r/b/x.tar", "1");
  Write("r/a.tar", "1");
  Write("r/a.tar.sha256sum", "1");
  // A folder whose name ends in .tar must not be reported as an archive.
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("r/dir.tar"), 0755));
  auto found = FindTarFiles(fs::FS(), P("r"));
  EXPECT_FALSE(found.err);
  // The result is sorted by path, not in order of creation: x.tar was written first but comes
  // second.
  EXPECT_EQ(found.paths, (std::vector<std::string>{P("r/a.tar"), P("r/b/x.tar")}));

  auto missing = FindTarFiles(fs::FS(), P("nope"));
  // Paths and error come back side by side, so a caller has to look at err: an empty list alone
  // does not mean the search succeeded.
  EXPECT_TRUE(missing.paths.empty());
  EXPECT_TRUE(missing.err.Is(fs::kNotExist)) << missing.err;
}

TEST_F(ArchiveTest, ZstCompressFileNamesAndIndependentCheck) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of compressible text\n";
  struct Case {
    std::string src, want;
  };
  // The last extension is replaced, or added where there is none. "x.zst" maps to itself, so the
  // file is compressed in place and there is no separate source to remove.
  for (const auto& c : {Case{"data", "data.zst"}, Case{"archive.tar.gz", "archive.tar.zst"}, Case{"x.zst", "x.zst"}}) {
    SCOPED_TRACE(c.src);
    Write(c.src, text);
    auto out = ZstCompressFile(fs::FS(), P(c.src));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, P(c.want));
    if (c.src != c.want) EXPECT_FALSE(Exists(c.src));
    auto t = Tool("zstd -q -t " + *out);
    EXPECT_EQ(t.status, 0) << t.out;
    auto d = Tool("zstd -q -d -c " + *out);
    EXPECT_EQ(d.status, 0);
    // Compared with == inside EXPECT_TRUE so that a mismatch prints the size and not some 600 kB
    // of text.
    EXPECT_TRUE(d.out == text) << "decompressed size " << d.out.size();
    auto v = Tool("zstd -lv " + *out);
    EXPECT_NE(v.out.find("XXH64"), std::string::npos) << v.out;  // content checksum present
  }
}

TEST_F(ArchiveTest, ZstdReaderDecodesAndNoticesTruncation) {
  std::string data;
  // The largest product, 299999 * 7919, still fits in 32 bits. The bytes run through the values 0
  // to 250 and repeat every 251, so zero bytes and non-text values are covered too.
  for (uint32_t i = 0; i < 300000; ++i) data += static_cast<char>((i * 7919u) % 251u);
  Write("blob", data);
  auto out = ZstCompressFile(fs::FS(), P("blob"));
  ASSERT_TRUE(out);
  auto compressed = fs::OSFS().ReadFile(*out);
  ASSERT_TRUE(compressed);

  // Takes the bytes by value because the reader's callback refers to them and to pos for as long
  // as it lives, which is within this call.
  auto decode = [](std::string bytes) -> Result<std::string> {
    size_t pos = 0;
    auto r = ZstdReader::New([&](char* buf, size_t n) -> Result<size_t> {
      // At most 1000 bytes a call, however many are asked for, so the decoder has to cope with
      // short input. At the end k is 0, which tells it that the input is over.
      size_t k = std::min(n, std::min<size_t>(bytes.size() - pos, 1000));  // small reads
      memcpy(buf, bytes.data() + pos, k);
      pos += k;
      return k;
    });
    if (!r) return Fail(r.error());
    std::string got;
    char buf[777];
    for (;;) {
      auto n = (*r)->Read(buf, sizeof buf);
      if (!n) return Fail(n.error());
      // A count of zero marks the end of the data; a cut stream has to surface as an error and not
      // as this early end.
      if (*n == 0) return got;
      got.append(buf, *n);
    }
  };
  auto whole = decode(*compressed);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(*whole == data);
  struct Bad {
    const char* name;
    std::string bytes;
    const char* error;  // empty: the library's own words
  } bad[] = {
      {"cut", compressed->substr(0, compressed->size() - 10), "zstd: unexpected EOF"},
      {"not zstd", "not zstd at all", ""},
      {"no frame at all", "", "zstd: empty input"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    auto got = decode(b.bytes);
    ASSERT_FALSE(got) << "decoded " << got->size() << " bytes";
    // Tests the first character: where no text is given, decoding must still fail but the wording
    // is left open.
    if (*b.error) EXPECT_EQ(got.error().Message(), b.error);
  }
}

TEST_F(ArchiveTest, TarReaderReadsGzipStreams) {
  Write("g/dir/f.txt", "gz content");
  // With -C the names are relative to g, giving "dir/" and "dir/f.txt"; GNU tar ends folder names
  // with a slash.
  auto t = Tool("tar -C " + P("g") + " -czf " + P("g.tgz") + " dir");
  ASSERT_EQ(t.status, 0) << t.out;
  auto f = fs::OSFS().Open(P("g.tgz"));
  ASSERT_TRUE(f);
  auto r = TarReader::New(FileReader(**f), {.gzip = true});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> names;
  std::string body;
  for (;;) {
    auto e = (*r)->Next();
    ASSERT_TRUE(e) << e.error();
    if (!*e) break;
    names.push_back((*e)->name);
    char buf[64];
    // Read stops at the end of the current entry, not of the archive, so the body is drained here
    // before Next moves on. For the folder it returns zero at once.
    for (;;) {
      auto n = (*r)->Read(buf, sizeof buf);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      body.append(buf, *n);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"dir/", "dir/f.txt"}));
  EXPECT_EQ(body, "gz content");

  // Without the gzip option the same bytes are no tar.
  auto f2 = fs::OSFS().Open(P("g.tgz"));
  auto plain = TarReader::New(FileReader(**f2));
  // The failure may come from New or from the first Next; either is accepted.
  if (plain) EXPECT_FALSE((*plain)->Next());
}

}  // namespace
}  // namespace nerith::utils
