/*
 * Builds a tar archive as one forward stream, into a file descriptor or a sink function, through a
 * 1 MiB buffer. For an entry, the caller gives WriteHeader the size and then supplies exactly that
 * many bytes through Write or CopyFrom. The next WriteHeader, or Close, fails if bytes are missing
 * and otherwise pads the data to a 512-byte block. Values that the plain header block can't hold
 * go into a pax header written just before it. Close must come last, as it writes the end marker
 * and the bytes still buffered.
 */
#include "pkg/utils/tar_writer.h"

#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "pkg/fs/fs.h"

namespace nerith::utils {
namespace {

constexpr size_t kBlock = 512;
constexpr size_t kBufSize = 1 << 20;

bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != 0; });
}

// An 8-byte field holds up to 2097151, a 12-byte one anything below 8 GiB. From 22 digits on, the
// shift would pass the width of uint64_t, and any value fits anyway.
bool FitsOctal(uint64_t v, size_t field) {
  // field-1 digits and a NUL
  unsigned digits = static_cast<unsigned>(field - 1);
  return digits >= 22 || v < (uint64_t{1} << (3 * digits));
}

void PutOctal(char* dst, size_t field, uint64_t v) {
  if (!FitsOctal(v, field)) {
    // GNU base-256: high bit of the first byte set, big-endian value.
    memset(dst, 0, field);
    dst[0] = static_cast<char>(0x80);
    // Fills the field from its last byte backwards: 2097152 in 8 bytes gives 80 00 00 00 00 20 00
    // 00.
    for (size_t i = field; i-- > 1 && v;) {
      dst[i] = static_cast<char>(v & 0xff);
      v >>= 8;
    }
    return;
  }
  auto s = fmt::format("{:0{}o}", v, field - 1);
  memcpy(dst, s.data(), field - 1);
  dst[field - 1] = 0;
}

void PutString(char* dst, size_t field, std::string_view s) {
  memset(dst, 0, field);
  if (!s.empty()) memcpy(dst, s.data(), std::min(field, s.size()));  // an empty view may have no data
}

// Splits a long name into the ustar prefix and name fields.
bool SplitUSTARPath(std::string_view name, std::string_view& prefix, std::string_view& suffix) {
  size_t length = name.size();
  if (length <= 100 || !IsASCII(name)) return false;
  // The slash at the split is not stored, so it may sit at index 155 at most, after a 155-byte
  // prefix. A closing slash is kept out of the search, or the name part would be empty. A 120-byte
  // name whose last slash is at index 30 splits into 30 and 89 bytes.
  if (length > 156) {
    length = 156;
  } else if (name[length - 1] == '/') {
    length--;
  }
  size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  size_t nlen = name.size() - i - 1;
  if (nlen > 100 || nlen == 0 || i > 155) return false;
  prefix = name.substr(0, i);
  suffix = name.substr(i + 1);
  return true;
}

// The length in front counts its own digits, so it is worked out twice: "path" with a 91-byte
// value has size 98, which gives 100 at first and then, with a third digit, 101.
std::string PaxRecord(std::string_view key, std::string_view value) {
  size_t size = key.size() + value.size() + 3;  // blank, "=", "\n"
  size_t total = size + fmt::formatted_size("{}", size);
  total = size + fmt::formatted_size("{}", total);
  return fmt::format("{} {}={}\n", total, key, value);
}

std::string ASCIIOnly(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x80 && c != 0) out.push_back(c);
  return out;
}

}  // namespace

TarWriter::TarWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)), buf_(kBufSize) {}

// A sink has no descriptor for the kernel to copy into, so CopyFrom has to use plain reads.
TarWriter::TarWriter(TarSink sink, std::string name)
    : sink_(std::move(sink)), name_(std::move(name)), buf_(kBufSize), copy_range_(false) {}

Error TarWriter::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == buf_.size()) {
      if (auto e = Flush()) return e;
    }
    size_t n = std::min(bytes.size(), buf_.size() - used_);
    memcpy(buf_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  return {};
}

Error TarWriter::Flush() {
  // The sink gets the buffer in one call, and none when it is empty; used_ returns to 0 even if
  // the sink fails.
  if (sink_) {
    Error e = used_ > 0 ? sink_(std::string_view(buf_.data(), used_)) : Error();
    used_ = 0;
    return e;
  }
  size_t off = 0;
  while (off < used_) {
    ssize_t n = ::write(fd_, buf_.data() + off, used_ - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::PathError("write", name_, errno);
    }
    off += static_cast<size_t>(n);
  }
  used_ = 0;
  return {};
}

Error TarWriter::FinishEntry() {
  if (remaining_ > 0) return Error::Format("archive/tar: missed writing {} bytes", remaining_);
  static const char zeros[kBlock] = {};
  if (pad_ > 0) {
    if (auto e = Append(std::string_view(zeros, pad_))) return e;
    pad_ = 0;
  }
  return {};
}

Error TarWriter::WriteBlock(const TarHeader& h, std::string_view name, std::string_view prefix) {
  char b[kBlock];
  memset(b, 0, sizeof b);
  PutString(b + 0, 100, name);
  PutOctal(b + 100, 8, h.mode);
  PutOctal(b + 108, 8, h.uid);
  PutOctal(b + 116, 8, h.gid);
  PutOctal(b + 124, 12, h.size);
  PutOctal(b + 136, 12, static_cast<uint64_t>(std::max<int64_t>(h.mtime, 0)));
  b[156] = h.typeflag;
  PutString(b + 157, 100, h.linkname.size() <= 100 ? h.linkname : ASCIIOnly(h.linkname).substr(0, 100));
  // The literal is in two parts because "\000" would be read as a single octal escape and lose the
  // version digits.
  memcpy(b + 257, "ustar\0" "00", 8);
  PutString(b + 265, 32, h.uname.size() <= 32 && IsASCII(h.uname) ? h.uname : "");
  PutString(b + 297, 32, h.gname.size() <= 32 && IsASCII(h.gname) ? h.gname : "");
  PutOctal(b + 329, 8, h.devmajor);
  PutOctal(b + 337, 8, h.devminor);
  PutString(b + 345, 155, prefix);
  // The checksum is taken with its own field full of blanks, so this must follow the other fields.
  // The sum is at most 512 * 255 = 130560, which fits six octal digits.
  memset(b + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  auto s = fmt::format("{:06o}", sum);
  memcpy(b + 148, s.data(), 6);
  b[154] = 0;
  b[155] = ' ';
  return Append(std::string_view(b, sizeof b));
}

Error TarWriter::WriteHeader(const TarHeader& h) {
  if (auto e = FinishEntry()) return e;

  std::string pax;
  std::string_view name = h.name, prefix;
  if (h.name.size() > 100 || !IsASCII(h.name)) {
    if (!SplitUSTARPath(h.name, prefix, name)) {
      pax += PaxRecord("path", h.name);
      name = {};
      prefix = {};
    }
  }
  std::string short_name;
  // At this point pax can hold only a path record. Testing it before the other records are added
  // keeps a long link or user name from replacing a name that fits. short_name is declared outside
  // the block because name still points into it when WriteBlock runs.
  if (!pax.empty()) {
    short_name = ASCIIOnly(h.name).substr(0, 100);
    name = short_name;
  }
  if (h.linkname.size() > 100 || !IsASCII(h.linkname)) pax += PaxRecord("linkpath", h.linkname);
  if (h.uname.size() > 32 || !IsASCII(h.uname)) pax += PaxRecord("uname", h.uname);
  if (h.gname.size() > 32 || !IsASCII(h.gname)) pax += PaxRecord("gname", h.gname);
  if (!FitsOctal(h.uid, 8)) pax += PaxRecord("uid", fmt::format("{}", h.uid));
  if (!FitsOctal(h.gid, 8)) pax += PaxRecord("gid", fmt::format("{}", h.gid));
  if (!FitsOctal(h.size, 12)) pax += PaxRecord("size", fmt::format("{}", h.size));
  // A time before 1970 is kept in the record alone; WriteBlock stores 0 for it.
  if (h.mtime < 0 || !FitsOctal(static_cast<uint64_t>(h.mtime), 12)) pax += PaxRecord("mtime", fmt::format("{}", h.mtime));

  if (!pax.empty()) {
    TarHeader x;
    x.typeflag = 'x';
    x.size = pax.size();
    std::string base = ASCIIOnly(fs::Base(h.name.empty() ? std::string("entry") : h.name));
    std::string xname = ("PaxHeaders.0/" + base).substr(0, 100);
    if (auto e = WriteBlock(x, xname, {})) return e;
    // Append, not Write: remaining_ is still 0 from the previous entry, so Write would refuse the
    // records.
    if (auto e = Append(pax)) return e;
    size_t rem = pax.size() % kBlock;
    if (rem) {
      static const char zeros[kBlock] = {};
      if (auto e = Append(std::string_view(zeros, kBlock - rem))) return e;
    }
  }
  if (auto e = WriteBlock(h, name, prefix)) return e;
  bool has_data = h.typeflag == '0' || h.typeflag == '7';
  remaining_ = has_data ? h.size : 0;
  // 1000 bytes need 24 of padding; the outer remainder turns 512 into 0 when the size is a whole
  // number of blocks.
  pad_ = has_data ? (kBlock - h.size % kBlock) % kBlock : 0;
  return {};
}

Error TarWriter::Write(std::string_view bytes) {
  if (bytes.size() > remaining_) return Error::New("archive/tar: write too long");
  remaining_ -= bytes.size();
  return Append(bytes);
}

Error TarWriter::CopyFrom(int src, const std::string& src_name) {
  if (copy_range_ && remaining_ > 0) {
    // Buffered bytes, this entry's header among them, must reach the file before the kernel writes
    // to it directly.
    if (auto e = Flush()) return e;
    while (remaining_ > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, 1u << 30));
      // With null offsets the call advances both file positions, so after a fallback the read loop
      // below carries on at the right byte.
      ssize_t n = ::copy_file_range(src, nullptr, fd_, nullptr, want, 0);
      if (n > 0) {
        remaining_ -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return Error::Format("archive/tar: missed writing {} bytes", remaining_);
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
          errno == EPERM || errno == ETXTBSY) {
        copy_range_ = false;  // this pair of files needs plain reads and writes
        break;
      }
      // A full disk or a file-size limit is the archive's failure, not the source's.
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return fs::PathError("write", name_, errno);
      return fs::PathError("read", src_name, errno);
    }
  }
  while (remaining_ > 0) {
    if (used_ == buf_.size()) {
      if (auto e = Flush()) return e;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, buf_.size() - used_));
    ssize_t n = ::read(src, buf_.data() + used_, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::PathError("read", src_name, errno);
    }
    if (n == 0) return Error::Format("archive/tar: missed writing {} bytes", remaining_);
    used_ += static_cast<size_t>(n);
    remaining_ -= static_cast<uint64_t>(n);
  }
  // The file must not hold more than its header announced.
  char extra;
  for (;;) {
    ssize_t n = ::read(src, &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return Error::New("archive/tar: write too long");
    break;
  }
  return {};
}

Error TarWriter::Close() {
  if (closed_) return {};
  // Set first, so a second call adds no second end marker. That call reports success even if the
  // first one failed, so the first result is the one to check.
  closed_ = true;
  if (auto e = FinishEntry()) return e;
  static const char zeros[2 * kBlock] = {};
  if (auto e = Append(std::string_view(zeros, sizeof zeros))) return e;
  return Flush();
}

// An id without a name is cached as an empty string, so it is not looked up again.
std::string TarWriter::UserName(uid_t uid) {
  auto it = users_.find(uid);
  if (it != users_.end()) return it->second;
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[8192];
  std::string name;
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_name) name = pw.pw_name;
  users_.emplace(uid, name);
  return name;
}

std::string TarWriter::GroupName(gid_t gid) {
  auto it = groups_.find(gid);
  if (it != groups_.end()) return it->second;
  struct group gr{};
  struct group* found = nullptr;
  char buf[8192];
  std::string name;
  if (::getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found && gr.gr_name) name = gr.gr_name;
  groups_.emplace(gid, name);
  return name;
}

}  // namespace nerith::utils
