// The OCI image layout on disk: oci-layout, index.json, blobs/sha256/<hex>.
//
// Several images may share one layout: adding an image adds its blobs that
// are missing and one index entry, never a second copy of either. Every file
// is written through a temporary file and a rename; index.json is changed
// under a lock on the layout directory. Only regular files and directories
// are read or written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/oci/digest.h"
#include "platform/oci/manifest.h"

namespace nerith::oci {

// A blob file opened by Layout::OpenBlob. Its content is checked against the
// digest as it is read: the read that reaches the end of content that does not
// match fails instead of handing out those last bytes, so a reader that sends
// while it reads never completes a wrong blob.
class BlobReader {
 public:
  ~BlobReader();
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  // Up to n bytes from offset, which is where the last read ended, or 0 to
  // start again from the beginning; 0 bytes at the end.
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n);
  // Reads what is left: the content check of the whole blob.
  Error Verify();
  // True once the whole content was read and matched the digest.
  bool Verified() const { return verified_; }

 private:
  friend class Layout;
  BlobReader(int fd, std::string path, Descriptor d);
  // Compares the digest once the whole content was hashed.
  void Finish();
  int fd_;
  std::string path_;
  Descriptor d_;
  Sha256 hash_;
  uint64_t next_ = 0;
  bool verified_ = false;
  Error mismatch_;
};

class Layout {
 public:
  // Opens the layout in `dir`, creating the directory, oci-layout and an
  // empty index.json when they are missing.
  static Result<Layout> Create(const std::string& dir);
  // Opens an existing layout.
  static Result<Layout> Open(const std::string& dir);

  const std::string& Dir() const { return dir_; }
  // blobs/sha256/<hex>; the digest must be valid.
  std::string BlobPath(const std::string& digest) const;
  // True when the blob file is a regular file of the given size (any size
  // when size < 0).
  bool HasBlob(const std::string& digest, int64_t size = -1) const;
  // Opens a blob file to be read or sent. The file must be a regular file of
  // the descriptor's size: that is checked here, without reading it.
  Result<std::unique_ptr<BlobReader>> OpenBlob(const Descriptor& d) const;
  // Stores bytes as a blob after checking them against the digest.
  Error WriteBlob(const std::string& digest, const std::string& bytes);
  // Reads a small blob (a manifest) and checks it against its digest.
  Result<std::string> ReadBlob(const std::string& digest, size_t max_size = kMaxManifestSize) const;

  // The index's manifest entries.
  Result<std::vector<Descriptor>> Index() const;
  // Adds an entry. An entry with the same digest and reference name is left
  // as it is; one with the same reference name and another digest is
  // replaced (the name moved to other content).
  Error AddToIndex(const Descriptor& entry);

 private:
  explicit Layout(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace nerith::oci
