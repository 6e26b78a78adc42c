// Tar and Zstandard handling of the content pipeline.
//
// Writers archive a directory tree in lexical order, each directory before its
// contents. Readers take tar streams apart (optionally gzip-compressed) and a
// Zstandard stream decoder serves archives compressed by ZstCompressFile. All
// of it streams: memory use does not depend on the size of the content.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/fs/fs.h"
#include "platform/errors/error.h"

namespace nerith::utils {

class PartialOutput;

// A source of bytes: reads up to n bytes into buf, 0 at the end.
using ReadFunc = std::function<Result<size_t>(char* buf, size_t n)>;

// Lists every non-directory below root whose name ends in ".tar", in walk
// order. The first walk error ends the walk and is returned with the paths
// found so far.
struct FoundTarFiles {
  std::vector<std::string> paths;
  Error err;
};
FoundTarFiles FindTarFiles(fs::Fs& fsys, const std::string& root);

// Unpacks a plain (uncompressed) tar into dest. Only regular files and
// directories are unpacked; an entry whose name is absolute or would lead out
// of dest, and any other entry type (links, devices, pipes), stops the
// extraction with an error before anything is written for that entry.
Error ExtractTar(fs::Fs& fsys, const std::string& tar_file, const std::string& dest);

// Packs an image layout directory into a tar (entries named relative to src,
// the root as "."), leaving out *.tar and *.sha256sum entries, then removes
// every other top-level entry of src (a failed removal is an error: the next
// image saved there would be packed with what stayed). An empty tar_file
// means src + ".tar".
Error CreateTarAndCleanup(fs::Fs& fsys, const std::string& src, const std::string& tar_file);

// Writes the tree below src into tar_file. Entry names are the paths with src
// removed from their front ("/a/b.txt"; src itself has the empty name). With
// remove_files each file is removed once its bytes are in the archive, as
// long as its path still leads to the file archived; and as what is mounted
// in such a tree is not its own, the walk does not go into a mount point
// below src (fs::IsMountPointIn): it fails with "archive <path>: it is a
// mount point of another file system" before anything of it is archived.
Error TarCompressDirectory(fs::Fs& fsys, const std::string& src, const std::string& tar_file, bool remove_files);

// Compresses file into <dir>/<base less its last extension>.zst at the fastest
// setting with one worker, then removes file. Logs its own failures.
Result<std::string> ZstCompressFile(fs::Fs& fsys, const std::string& file);

// The tar of a directory that ZstCompressFile compresses as soon as the tar
// has its name:
//
//   auto made = OnePassTar::Write(fsys, src, tar, remove_files, one_pass);
//   ... tar.Commit() ...
//   made->Settle();
//   ZstCompressFile(fsys, tar.finalPath());
//
// Without one_pass, Write is TarCompressDirectory into tar.path() and Settle
// does nothing. With it, the tar is never written: its stream goes through the
// encoder of ZstCompressFile straight into the ".zst" that ZstCompressFile
// would make of the final path, byte for byte the same, while the file under
// the tar's name stays empty. Settle gives the ".zst" its name, then removes
// the archived source files (remove_files; until then they all stay), and
// ZstCompressFile, meeting the empty stand-in, takes that ".zst" instead of
// compressing again. Whenever the one pass fails, the tar is written as
// without it, so a failure leaves and reports what it always did; dropped
// without Settle (the tar's Commit failed), it removes the source files as
// TarCompressDirectory would have.
class OnePassTar {
 public:
  static Result<OnePassTar> Write(fs::Fs& fsys, const std::string& src, const PartialOutput& tar, bool remove_files,
                                  bool one_pass);
  // After the tar's Commit.
  Error Settle();

  OnePassTar(OnePassTar&&) noexcept;
  OnePassTar& operator=(OnePassTar&&) noexcept;
  ~OnePassTar();

 private:
  struct Pass;
  explicit OnePassTar(std::unique_ptr<Pass> pass);
  std::unique_ptr<Pass> pass_;  // none without one pass, and once settled
};

// Streaming Zstandard decoder over a byte source (any number of frames).
class ZstdReader {
 public:
  static Result<std::unique_ptr<ZstdReader>> New(ReadFunc src);
  ~ZstdReader();
  // Decoded bytes; 0 at the end of the stream. A truncated stream is an error.
  Result<size_t> Read(char* buf, size_t n);
  ReadFunc AsReadFunc();

 private:
  struct Impl;
  explicit ZstdReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One tar entry as read from a stream.
struct TarEntry {
  std::string name;
  char typeflag = '0';  // '0' file, '1' hard link, '2' symlink, '3' char, '4' block, '5' dir, '6' fifo
  uint32_t mode = 0;    // permission and special bits
  int64_t size = 0;
  std::string linkname;
  int64_t mtime = 0;
};

// Reads a tar stream entry by entry.
class TarReader {
 public:
  struct Options {
    bool gzip = false;  // the stream is gzip-compressed
    // Bytes asked of the source at a time; 0 means the default of 1 MiB.
    size_t read_size = 0;
  };
  static Result<std::unique_ptr<TarReader>> New(ReadFunc src, Options options);
  static Result<std::unique_ptr<TarReader>> New(ReadFunc src) { return New(std::move(src), Options{}); }
  ~TarReader();
  // The next entry, or none at the end of the archive.
  Result<std::optional<TarEntry>> Next();
  // Bytes of the current entry; 0 at its end.
  Result<size_t> Read(char* buf, size_t n);

 private:
  struct Impl;
  explicit TarReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A ReadFunc over an open file.
ReadFunc FileReader(fs::File& f);

}  // namespace nerith::utils
