/*
 * Keeps images in an OCI image layout directory, with blobs stored under the hex of their digest
 * and index.json listing the images. Create and Open check the directory and return a Layout that
 * holds just its path, so the state lives on disk and index.json is read afresh when needed. Small
 * blobs pass whole through WriteBlob and ReadBlob; OpenBlob gives a BlobReader that hashes while
 * it reads. Create and AddToIndex lock the directory around their index.json changes, while
 * readers take no lock. AddToIndex does not look for the blob an entry names, so blobs go in
 * first.
 */
#include "platform/oci/layout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/oci/digest.h"
#include "platform/oci/reference.h"
#include "platform/osfile/atomic.h"

namespace nerith::oci {
namespace {

using nlohmann::json;

constexpr const char* kLayoutFile = "oci-layout";
constexpr const char* kLayoutContent = "{\"imageLayoutVersion\":\"1.0.0\"}";
constexpr const char* kEmptyIndex = "{\"schemaVersion\":2,\"mediaType\":\"application/vnd.oci.image.index.v1+json\",\"manifests\":[]}";

Error MkdirOne(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  // Saved at once, because the lstat below may overwrite errno. EEXIST with a directory in place
  // is success: another process may have made it after MkdirAll looked.
  int e = errno;
  struct stat st;
  if (e == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (e == EEXIST) return Error::Format("{}: exists and is not a directory", path);
  return Error::Format("mkdir {}: {}", path, std::strerror(e));
}

// Makes missing parents first by calling itself on the path up to the last slash: "a/b/c" needs
// "a/b", which needs "a". An existing directory ends the recursion, and so does a symbolic link
// that leads to one.
Error MkdirAll(const std::string& path) {
  if (path.empty() || path == "/") return {};
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::Format("{}: exists and is not a directory", path);
  }
  auto slash = path.find_last_of('/');
  // A slash at position 0 means the parent is the root, and no slash means it is the current
  // directory; neither has to be made.
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MkdirAll(path.substr(0, slash))) return err;
  }
  return MkdirOne(path);
}

// Opens a file of the layout to be read, never through a symbolic link. The
// open does not wait: a FIFO (or a device) would block a plain open before its
// type could be checked. -1 with errno set when it cannot be opened.
int OpenNoWait(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// True when the open file is a regular file (its status in *st); its reads are
// then made blocking again.
bool RegularForReading(int fd, struct stat* st) {
  // fstat asks about the file already open, so a path replaced after the open cannot change the
  // answer.
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return false;
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Reads a regular file (never through a symbolic link).
Result<std::string> ReadRegular(const std::string& path, size_t max_size) {
  int fd = OpenNoWait(path);
  if (fd < 0) return Fail(Error::Format("open {}: {}", path, std::strerror(errno)));
  struct stat st;
  if (!RegularForReading(fd, &st)) {
    ::close(fd);
    return Fail(Error::Format("{}: not a regular file", path));
  }
  // Checked before the buffer is sized, so an oversized file is refused without allocating memory
  // for it.
  if (static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    return Fail(Error::Format("{}: larger than {} bytes", path, max_size));
  }
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t r = ::read(fd, data.data() + off, data.size() - off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    off += static_cast<size_t>(r);
  }
  ::close(fd);
  // A file that shrank after fstat ends the loop early; this cuts off the zero bytes that were
  // never filled.
  data.resize(off);
  return data;
}


Error ContentMismatch(const std::string& digest) {
  return Error::Format("blob {}: content does not match its digest", digest);
}

// An exclusive lock on the layout directory for the length of a scope.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    // The directory is locked rather than index.json, because a rename replaces that file: a lock
    // on the old one would not hold back a process that opens the new one.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      err_ = Error::Format("open {}: {}", dir, std::strerror(errno));
      return;
    }
    // LOCK_EX waits for the current holder; a signal that interrupts the wait just starts it
    // again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        err_ = Error::Format("lock {}: {}", dir, std::strerror(errno));
        return;
      }
    }
  }
  ~DirLock() {
    // Closing the descriptor also releases the lock, so no separate unlock is needed.
    if (fd_ >= 0) ::close(fd_);
  }
  // To be checked right after construction: when open or flock fails, the object exists but holds
  // no lock.
  const Error& error() const { return err_; }

 private:
  int fd_ = -1;
  Error err_;
};

// Gives the whole document, not just the entries, so AddToIndex can write back fields it does not
// know. Missing or null manifests become an empty list, which lets callers iterate without a check
// of their own. The parse is told not to throw, so bad JSON arrives as a discarded value.
Result<json> ReadIndexJSON(const std::string& dir) {
  auto data = ReadRegular(dir + "/index.json", 64u << 20);
  if (!data) return Fail(data.error());
  json j = json::parse(*data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(Error::Format("{}/index.json: not a JSON object", dir));
  if (!j.contains("manifests") || j["manifests"].is_null()) j["manifests"] = json::array();
  if (!j["manifests"].is_array()) return Fail(Error::Format("{}/index.json: manifests is not a list", dir));
  return j;
}

// Empty annotations, an absent platform and an empty variant are left out instead of being written
// as empty values.
json DescriptorJSON(const Descriptor& d) {
  json j = json::object();
  j["mediaType"] = d.media_type;
  j["digest"] = d.digest;
  j["size"] = d.size;
  if (!d.annotations.empty()) {
    json a = json::object();
    for (const auto& [k, v] : d.annotations) a[k] = v;
    j["annotations"] = a;
  }
  if (d.platform) {
    json p = json::object();
    p["architecture"] = d.platform->architecture;
    p["os"] = d.platform->os;
    if (!d.platform->variant.empty()) p["variant"] = d.platform->variant;
    j["platform"] = p;
  }
  return j;
}

// An entry without a usable name gives an empty string, which AddToIndex treats as "no name". That
// includes an entry that is not an object, since find on it returns end().
std::string RefName(const json& entry) {
  auto a = entry.find("annotations");
  if (a == entry.end() || !a->is_object()) return {};
  auto n = a->find(std::string(kRefNameAnnotation));
  if (n == a->end() || !n->is_string()) return {};
  return n->get<std::string>();
}

}  // namespace

Result<Layout> Layout::Create(const std::string& dir) {
  if (dir.empty()) return Fail(Error::New("empty layout directory"));
  if (auto err = MkdirAll(dir)) return Fail(err);
  if (auto err = MkdirAll(dir + "/blobs/sha256")) return Fail(err);
  Layout l(dir);
  // The directory must exist before it can be locked. The checks below run under the lock:
  // otherwise this process could find index.json missing, another could create it and add an
  // entry, and the empty index written here would wipe that entry out.
  DirLock lock(dir);
  if (lock.error()) return Fail(lock.error());
  struct stat st;
  std::string marker = dir + "/" + kLayoutFile;
  if (::lstat(marker.c_str(), &st) != 0) {
    if (auto err = osfile::WriteFileAtomic(marker, kLayoutContent, 0644)) return Fail(err);
  } else if (!S_ISREG(st.st_mode)) {
    return Fail(Error::Format("{}: not a regular file", marker));
  }
  std::string index = dir + "/index.json";
  if (::lstat(index.c_str(), &st) != 0) {
    if (auto err = osfile::WriteFileAtomic(index, kEmptyIndex, 0644)) return Fail(err);
  } else {
    auto j = ReadIndexJSON(dir);
    if (!j) return Fail(j.error());
  }
  return l;
}

Result<Layout> Layout::Open(const std::string& dir) {
  struct stat st;
  std::string marker = dir + "/" + kLayoutFile;
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(Error::Format("{}: not an OCI image layout (no oci-layout file)", dir));
  }
  Layout l(dir);
  // Read just to fail early on an unusable index; the result is dropped and Index reads the file
  // again.
  auto j = ReadIndexJSON(dir);
  if (!j) return Fail(j.error());
  return l;
}

// The hex part becomes a file name, which is why the methods here call IsValidDigest first.
std::string Layout::BlobPath(const std::string& digest) const {
  return dir_ + "/blobs/sha256/" + std::string(DigestHex(digest));
}

bool Layout::HasBlob(const std::string& digest, int64_t size) const {
  if (!IsValidDigest(digest)) return false;
  struct stat st;
  if (::lstat(BlobPath(digest).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return size < 0 || st.st_size == size;
}

Result<std::unique_ptr<BlobReader>> Layout::OpenBlob(const Descriptor& d) const {
  if (!IsValidDigest(d.digest)) return Fail(Error::Format("refusing blob with malformed digest \"{}\"", d.digest));
  std::string path = BlobPath(d.digest);
  int fd = OpenNoWait(path);
  if (fd < 0) return Fail(Error::Format("layout {} lacks blob {}", dir_, d.digest));
  // Owns fd from here on, so the error returns below close it. Plain new is used because
  // make_unique cannot reach the private constructor.
  std::unique_ptr<BlobReader> r(new BlobReader(fd, std::move(path), d));
  struct stat st;
  if (!RegularForReading(fd, &st)) return Fail(Error::Format("{}: not a regular file", r->path_));
  if (st.st_size != d.size) {
    return Fail(Error::Format("blob {}: the file holds {} bytes, its descriptor says {}", d.digest, st.st_size, d.size));
  }
  // Empty content has nothing to read: its check is done here.
  if (d.size == 0) {
    if (auto err = r->Verify()) return Fail(err);
  }
  return r;
}

BlobReader::BlobReader(int fd, std::string path, Descriptor d) : fd_(fd), path_(std::move(path)), d_(std::move(d)) {}
BlobReader::~BlobReader() { ::close(fd_); }

// Leaves either verified_ or mismatch_ set, so later reads at the end repeat the outcome without
// comparing again.
void BlobReader::Finish() {
  if (hash_.Digest() == d_.digest) {
    verified_ = true;
  } else {
    mismatch_ = ContentMismatch(d_.digest);
  }
}

// The hash needs the bytes in order, so an offset other than next_ or 0 is refused: after 4 of 10
// bytes, 4 continues, 0 starts over and 6 fails. Before the end, n must be above zero, since a
// read of 0 bytes is taken for a file that ended early.
Result<size_t> BlobReader::ReadAt(uint64_t offset, char* buf, size_t n) {
  if (offset == 0 && next_ != 0) {
    hash_.Reset();
    next_ = 0;
    verified_ = false;
    mismatch_ = {};
  }
  if (offset != next_) return Fail(Error::Format("blob {}: read at {} after {} bytes", d_.digest, offset, next_));
  const uint64_t size = static_cast<uint64_t>(d_.size);
  if (next_ == size) {
    if (!verified_ && !mismatch_) Finish();
    if (mismatch_) return Fail(mismatch_);
    return 0;
  }
  // Capped at the descriptor's size, so bytes appended to the file after it was opened are neither
  // hashed nor returned.
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, size - next_));
  ssize_t got;
  while ((got = ::pread(fd_, buf, want, static_cast<off_t>(next_))) < 0 && errno == EINTR) {
  }
  if (got < 0) return Fail(Error::Format("read {}: {}", path_, std::strerror(errno)));
  if (got == 0) return Fail(Error::Format("blob {}: the file ended after {} of its {} bytes", d_.digest, next_, size));
  hash_.Update(std::string_view(buf, static_cast<size_t>(got)));
  next_ += static_cast<uint64_t>(got);
  // Checked in the same call that reads the last byte, so a mismatch is reported in place of that
  // final piece.
  if (next_ == size) {
    Finish();
    if (mismatch_) return Fail(mismatch_);
  }
  return static_cast<size_t>(got);
}

// Goes on from next_, as earlier bytes are already in the hash. ReadAt returns 0 only at the end
// of matching content, so leaving the loop that way means the blob is verified.
Error BlobReader::Verify() {
  if (verified_) return {};
  std::string buf(static_cast<size_t>(std::min<int64_t>(d_.size, 1 << 20)), '\0');
  for (;;) {
    auto n = ReadAt(next_, buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return {};
  }
}

Error Layout::WriteBlob(const std::string& digest, const std::string& bytes) {
  if (!IsValidDigest(digest)) return Error::Format("refusing blob with malformed digest \"{}\"", digest);
  // Comes before the HasBlob shortcut, so wrong bytes fail even when the blob is already stored.
  if (DigestOf(bytes) != digest) return ContentMismatch(digest);
  if (HasBlob(digest, static_cast<int64_t>(bytes.size()))) return {};
  return osfile::WriteFileAtomic(BlobPath(digest), bytes, 0644);
}

// A blob above max_size is an error, never a shortened result.
Result<std::string> Layout::ReadBlob(const std::string& digest, size_t max_size) const {
  if (!IsValidDigest(digest)) return Fail(Error::Format("refusing blob with malformed digest \"{}\"", digest));
  auto data = ReadRegular(BlobPath(digest), max_size);
  if (!data) return Fail(data.error());
  if (DigestOf(*data) != digest) return Fail(ContentMismatch(digest));
  return data;
}

Result<std::vector<Descriptor>> Layout::Index() const {
  auto j = ReadIndexJSON(dir_);
  if (!j) return Fail(j.error());
  std::vector<Descriptor> out;
  for (const auto& e : (*j)["manifests"]) {
    if (!e.is_object()) return Fail(Error::Format("{}/index.json: entry is not an object", dir_));
    Descriptor d;
    d.media_type = e.value("mediaType", "");
    d.digest = e.value("digest", "");
    // One bad digest fails the whole listing instead of skipping the entry.
    if (!IsValidDigest(d.digest)) {
      return Fail(Error::Format("{}/index.json: unsupported or malformed digest \"{}\"", dir_, d.digest));
    }
    if (auto s = e.find("size"); s != e.end() && s->is_number_integer()) d.size = s->get<int64_t>();
    if (auto a = e.find("annotations"); a != e.end() && a->is_object()) {
      for (auto& [k, v] : a->items()) {
        if (v.is_string()) d.annotations[k] = v.get<std::string>();
      }
    }
    if (auto p = e.find("platform"); p != e.end() && p->is_object()) {
      d.platform = Platform{p->value("os", ""), p->value("architecture", ""), p->value("variant", "")};
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Rebuilds the list under the lock, so that two processes adding entries do not lose each other's.
// With app@A and app@B listed, adding app@A keeps the first and drops the second; adding app@C
// drops both and appends C.
Error Layout::AddToIndex(const Descriptor& entry) {
  if (!IsValidDigest(entry.digest)) return Error::Format("refusing entry with malformed digest \"{}\"", entry.digest);
  DirLock lock(dir_);
  if (lock.error()) return lock.error();
  auto j = ReadIndexJSON(dir_);
  if (!j) return j.error();
  std::string name;
  if (auto it = entry.annotations.find(std::string(kRefNameAnnotation)); it != entry.annotations.end()) {
    name = it->second;
  }
  json& list = (*j)["manifests"];
  json kept = json::array();
  bool present = false;
  for (auto& e : list) {
    std::string n = RefName(e);
    std::string d = e.is_object() ? e.value("digest", "") : "";
    if (n == name && d == entry.digest) {
      if (present) continue;  // an earlier duplicate: keep one
      present = true;
    } else if (!name.empty() && n == name) {
      continue;  // the name now names other content
    }
    kept.push_back(e);
  }
  if (!present) kept.push_back(DescriptorJSON(entry));
  // Equal sizes alone prove nothing, as a replaced entry leaves the count unchanged; with the
  // entry already present they mean nothing was dropped, and the write is skipped.
  if (present && kept.size() == list.size()) return {};
  list = std::move(kept);
  return osfile::WriteFileAtomic(dir_ + "/index.json", j->dump(), 0644);
}

}  // namespace nerith::oci
