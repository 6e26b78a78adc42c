// A small streaming tar writer: ustar headers, PAX records where a header
// needs them (long or non-ASCII names, large sizes or ids), two zero blocks at
// the end. Entry names are written exactly as given: no "/" is added to
// directories, and an empty name stays empty.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::utils {

struct TarHeader {
  char typeflag = '0';  // '0' file, '2' symlink, '3' char, '4' block, '5' dir, '6' fifo
  std::string name;
  std::string linkname;
  uint32_t mode = 0;  // permission and special bits (07777)
  uint64_t uid = 0;
  uint64_t gid = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since the epoch
  std::string uname;
  std::string gname;
  uint64_t devmajor = 0;
  uint64_t devminor = 0;
};

// Takes the archive's bytes, in order, when they go elsewhere than a file.
using TarSink = std::function<Error(std::string_view bytes)>;

class TarWriter {
 public:
  // Writes to `fd` from its current offset; the descriptor stays the caller's.
  explicit TarWriter(int fd, std::string name);
  // Hands the bytes to `sink` instead, in pieces of up to 1 MiB.
  TarWriter(TarSink sink, std::string name);

  // Starts an entry. The previous entry must have received all its bytes.
  Error WriteHeader(const TarHeader& h);
  // Adds bytes of the current entry.
  Error Write(std::string_view bytes);
  // Copies the current entry's bytes from `src` (read from its current offset):
  // exactly the header's size, failing when the file holds fewer or more bytes.
  Error CopyFrom(int src, const std::string& src_name);
  // Ends the archive (pads the last entry, two zero blocks) and flushes.
  // Further calls do nothing.
  Error Close();

  // User and group names of ids, cached; empty when unknown.
  std::string UserName(uid_t uid);
  std::string GroupName(gid_t gid);

 private:
  Error Append(std::string_view bytes);
  Error Flush();
  Error FinishEntry();
  Error WriteBlock(const TarHeader& h, std::string_view name, std::string_view prefix);

  int fd_ = -1;
  TarSink sink_;
  std::string name_;
  std::vector<char> buf_;
  size_t used_ = 0;
  uint64_t remaining_ = 0;  // bytes the current entry still expects
  uint64_t pad_ = 0;        // zero bytes that follow the current entry's data
  bool copy_range_ = true;  // kernel copies while they work
  bool closed_ = false;
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

}  // namespace nerith::utils
