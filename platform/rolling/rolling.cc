/*
 * Appends log bytes to one file, moves it aside as a time-stamped backup when a write would pass
 * the size limit, and tidies the backups on a separate thread. The public calls that touch the
 * open file hold mu_, which guards the descriptor, its size and the last stamp; the thread works
 * from the options and the directory listing alone. The two sides meet in the flags under
 * mill_mu_: RequestMill raises one, MillLoop answers it with a pass of MillOnce, and WaitIdle
 * waits until none is pending or running. RequestMill takes mill_mu_ while mu_ is held, so the
 * thread must not take mu_ in the opposite order. An Error that tests true is a failure; an empty
 * one means success.
 */
#include "platform/rolling/rolling.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace nerith::rolling {

namespace {

constexpr const char* kGz = ".gz";
constexpr mode_t kDefaultMode = 0644;

// Takes the error number as an argument because clean-up calls made before the message is built
// may change errno.
Error SysError(std::string_view op, std::string_view path, int errnum) {
  return Error::Format("{} {}: {}", op, path, std::strerror(errnum));
}

// "logs/app.log" gives "logs", "app.log" gives "." and "/app.log" gives "/", so the result can
// always be opened as a directory.
std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Extension of a base name: from its last dot, "" when there is none.
std::string ExtOf(const std::string& base) {
  auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

// lstat does not follow links, so a dangling symbolic link also counts as a taken name.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// write may accept only part of the bytes, so the loop drops what was taken and offers the rest. A
// call interrupted by a signal before writing anything is simply repeated.
Error WriteAll(int fd, std::string_view b, const std::string& name) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", name, errno);
    }
    b.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

constexpr size_t kStampLen = 23;  // 2006-01-02T15-04-05.000

// Parses the time stamp of a backup name; false when it is not one.
bool ParseStamp(std::string_view s, int64_t& ms) {
  if (s.size() != kStampLen) return false;
  const char* pattern = "dddd-dd-ddTdd-dd-dd.ddd";
  for (size_t i = 0; i < kStampLen; ++i) {
    // Length and every character must fit, which keeps a file that merely shares the prefix, such
    // as "app-server.log", from being taken for a backup and deleted.
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != pattern[i]) return false;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // timegm reads the fields as UTC even when the name was made from local time. MillOnce uses the
  // result only to sort.
  ms = static_cast<int64_t>(timegm(&tm)) * 1000 + num(20, 3);
  return true;
}

constexpr const char* kPartial = ".tmp";  // "<backup>.gz.tmp" while being written

// Compresses src into dst through "<dst>.tmp", renamed to dst only once the
// stream is whole; only then is src removed. An interrupted run leaves src
// and at most a partial file that the next compression of src replaces, never
// a truncated dst.
Error Gzip(const std::string& src, const std::string& dst) {
  const std::string part = dst + kPartial;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SysError("open", src, errno);
  struct stat st{};
  ::fstat(in, &st);
  // The partial file takes the permission bits of src, less the umask, and so does the finished
  // archive. O_TRUNC discards what an interrupted run left, and O_NOFOLLOW makes the open fail if
  // the partial name is a symbolic link.
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return SysError("open", part, e);
  }
  // On success gz owns the descriptor and gzclose closes it; only the failure branch has to close
  // out itself.
  gzFile gz = gzdopen(out, "wb");
  if (!gz) {
    ::close(out);
    ::close(in);
    ::unlink(part.c_str());
    return Error::Format("gzip {}: cannot start compression", dst);
  }
  std::vector<char> buf(1 << 16);
  Error err;
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = SysError("read", src, errno);
      break;
    }
    if (n == 0) break;
    if (gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      err = Error::Format("gzip {}: write failed", dst);
      break;
    }
  }
  ::close(in);
  // gzclose writes out the data still buffered, so its failure means an incomplete archive.
  // Testing err second means gzclose runs even after an earlier error, while that first error is
  // the one reported.
  if (gzclose(gz) != Z_OK && !err) err = Error::Format("gzip {}: close failed", dst);
  if (!err && ::rename(part.c_str(), dst.c_str()) != 0) err = SysError("rename", part, errno);
  if (err) {
    ::unlink(part.c_str());
    return err;
  }
  // If this fails, both forms of the backup exist. MillOnce counts them as one, and its next pass
  // compresses src again over dst.
  if (::unlink(src.c_str()) != 0) return SysError("remove", src, errno);
  return {};
}

// Writers whose background compression the end of the process waits for.
struct LiveWriters {
  std::mutex mu;
  std::set<Writer*> writers;
};
LiveWriters& Live() {
  static auto* live = new LiveWriters();  // never destroyed: used at exit
  return *live;
}

// Holding the lock during the wait keeps each pointer valid, since a destructor must take the same
// lock to remove its writer before it goes any further.
void FinishAllAtExit() {
  auto& live = Live();
  std::lock_guard lk(live.mu);
  for (Writer* w : live.writers) w->WaitIdle();
}

}  // namespace

Writer::Writer(Options options) : opts_(std::move(options)) {
  mill_ = std::thread([this] { MillLoop(); });
  // A static local is initialised once, so a single exit handler serves every writer.
  static const bool registered = std::atexit(FinishAllAtExit) == 0;
  (void)registered;
  auto& live = Live();
  std::lock_guard lk(live.mu);
  live.writers.insert(this);
}

// The writer leaves the exit list first, so the exit handler can't reach it half destroyed. stop_
// then ends the thread, but MillLoop still serves a request already pending, so the join may wait
// for a compression.
Writer::~Writer() {
  {
    auto& live = Live();
    std::lock_guard lk(live.mu);
    live.writers.erase(this);
  }
  {
    std::lock_guard lk(mill_mu_);
    stop_ = true;
  }
  mill_cv_.notify_all();
  if (mill_.joinable()) mill_.join();
  std::lock_guard lk(mu_);
  if (fd_ >= 0) ::close(fd_);
}

Error Writer::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (fd_ < 0) {
    if (auto e = OpenExistingOrNew(bytes.size())) return e;
  }
  // A write that would take the file past the limit goes to a fresh file. An
  // entry larger than the limit on its own still gets written, alone.
  if (size_ > 0 && size_ + bytes.size() > opts_.max_size) {
    if (auto e = RotateLocked()) return e;
  }
  auto e = WriteAll(fd_, bytes, opts_.filename);
  size_ += bytes.size();
  return e;
}

Error Writer::Close() {
  std::lock_guard lk(mu_);
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the result of close is known, so that a failed close is never repeated on a
  // number that may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return SysError("close", opts_.filename, errno);
  return {};
}

Error Writer::Rotate() {
  std::lock_guard lk(mu_);
  return RotateLocked();
}

// Needs mu_ held. If OpenNew fails, fd_ stays -1 and the next Write starts again from
// OpenExistingOrNew.
Error Writer::RotateLocked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (auto e = OpenNew()) return e;
  RequestMill();
  return {};
}

Error Writer::OpenExistingOrNew(size_t write_len) {
  // Asked for on opening as well as on rolling, so backups left by an earlier process are handled
  // without waiting for the next roll.
  RequestMill();
  struct stat st{};
  if (::stat(opts_.filename.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return SysError("stat", opts_.filename, errno);
  }
  // The size on disk counts against the limit: with a limit of 100, a file of 90 bytes and a first
  // write of 20, the old file is rolled before anything is written.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) + write_len > opts_.max_size) return RotateLocked();
  int fd = ::open(opts_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // A file that exists but can't be opened for appending is moved aside as a backup, and a new one
  // takes its place.
  if (fd < 0) return OpenNew();
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return {};
}

std::string Writer::BackupName() {
  std::string dir = DirOf(opts_.filename);
  std::string base = BaseOf(opts_.filename);
  std::string ext = ExtOf(base);
  std::string prefix = base.substr(0, base.size() - ext.size());
  // Backups are ordered by their time stamp, so two rolls within one
  // millisecond get successive stamps rather than one name (the second would
  // overwrite the first) or a stamp older than an earlier backup's.
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // With a last stamp of 5000 and a clock still at 5000, or set back to 4000, the next stamp is
  // 5001.
  if (ms <= last_stamp_ms_) ms = last_stamp_ms_ + 1;
  for (;; ++ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (opts_.local_time) {
      localtime_r(&secs, &tm);
    } else {
      gmtime_r(&secs, &tm);
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
    std::string name = fmt::format("{}/{}-{}.{:03}{}", dir, prefix, stamp, ms % 1000, ext);
    // Both forms are checked, because a backup that is already compressed exists only under its
    // ".gz" name.
    if (!Exists(name) && !Exists(name + kGz)) {
      last_stamp_ms_ = ms;
      return name;
    }
  }
}

Error Writer::OpenNew() {
  mode_t mode = kDefaultMode;
  struct stat st{};
  if (::stat(opts_.filename.c_str(), &st) == 0) {
    // The new file inherits the permission bits of the one it replaces, less the umask.
    mode = st.st_mode & 07777;
    std::string backup = BackupName();
    if (::rename(opts_.filename.c_str(), backup.c_str()) != 0) return SysError("rename", opts_.filename, errno);
  }
  int fd = ::open(opts_.filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", opts_.filename, errno);
  fd_ = fd;
  size_ = 0;
  return {};
}

void Writer::RequestMill() {
  {
    std::lock_guard lk(mill_mu_);
    mill_requested_ = true;
  }
  mill_cv_.notify_all();
}

void Writer::Flush() { WaitIdle(); }

void Writer::WaitIdle() {
  std::unique_lock lk(mill_mu_);
  // Both flags are needed: a request may be waiting for the thread, or the thread may have cleared
  // it and still be at work.
  mill_cv_.wait(lk, [&] { return !mill_requested_ && !mill_busy_; });
}

void Writer::MillLoop() {
  std::unique_lock lk(mill_mu_);
  while (true) {
    mill_cv_.wait(lk, [&] { return mill_requested_ || stop_; });
    if (!mill_requested_ && stop_) return;
    // Cleared before the pass starts, so a request made while MillOnce runs unlocked leads to
    // another pass. Several requests made before a pass begins share that one.
    mill_requested_ = false;
    mill_busy_ = true;
    lk.unlock();
    MillOnce();
    lk.lock();
    mill_busy_ = false;
    mill_cv_.notify_all();
  }
}

void Writer::MillOnce() {
  if (opts_.max_backups == 0 && !opts_.compress) return;
  std::string dir = DirOf(opts_.filename);
  std::string base = BaseOf(opts_.filename);
  std::string ext = ExtOf(base);
  std::string prefix = base.substr(0, base.size() - ext.size()) + "-";

  struct Backup {
    std::string name;
    int64_t ms;
  };
  std::vector<Backup> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    std::string stem;
    // For "app.log", the rest "2024-01-02T03-04-05.678.log.gz" loses ".log.gz" and leaves the bare
    // stamp. The compressed form is tested first, and a partial ".tmp" file never yields a valid
    // stamp.
    if (rest.size() >= ext.size() + 3 && rest.ends_with(ext + kGz)) {
      stem = rest.substr(0, rest.size() - ext.size() - 3);
    } else if (rest.ends_with(ext)) {
      stem = rest.substr(0, rest.size() - ext.size());
    } else {
      continue;
    }
    int64_t ms = 0;
    if (!ParseStamp(stem, ms)) continue;
    files.push_back({name, ms});
  }
  ::closedir(d);
  // Newest first. With equal stamps the greater name leads, which puts the ".gz" form just before
  // its uncompressed twin.
  std::stable_sort(files.begin(), files.end(), [](const Backup& a, const Backup& b) {
    return a.ms != b.ms ? a.ms > b.ms : a.name > b.name;
  });

  std::vector<std::string> remove, remaining;
  if (opts_.max_backups > 0) {
    std::set<std::string> kept;
    for (auto& f : files) {
      std::string key = f.name.ends_with(kGz) ? f.name.substr(0, f.name.size() - 3) : f.name;
      kept.insert(key);
      // Distinct backups are counted, not files. With a maximum of 2 and the files C, B.gz, B and
      // A, the set grows to 1, 2, 2 and 3, so only A is removed.
      if (static_cast<int>(kept.size()) > opts_.max_backups) {
        remove.push_back(f.name);
      } else {
        remaining.push_back(f.name);
      }
    }
  } else {
    for (auto& f : files) remaining.push_back(f.name);
  }
  for (auto& name : remove) {
    ::unlink((dir + "/" + name).c_str());
    // A compression the process end cut short leaves its partial file.
    if (!name.ends_with(kGz)) ::unlink((dir + "/" + name + kGz + kPartial).c_str());
  }
  if (opts_.compress) {
    for (auto& name : remaining) {
      if (name.ends_with(kGz)) continue;
      std::string path = dir + "/" + name;
      // The error is dropped here; src is still in place after a failure, so a later pass tries it
      // again.
      Gzip(path, path + kGz);
    }
  }
}

}  // namespace nerith::rolling
