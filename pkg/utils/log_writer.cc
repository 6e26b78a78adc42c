#include "pkg/utils/log_writer.h"

#include <fcntl.h>

#include <limits>

#include "pkg/fs/fs.h"
#include "pkg/utils/file_utils.h"

namespace nerith::utils {

Result<std::shared_ptr<rolling::Writer>> GetZorvikLogWriter(fs::Fs& fsys, const std::string& path,
                                                            uint64_t max_size) {
  auto file = fsys.OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!file) return Fail(file.error());
  (*file)->Close();
  rolling::Options opts;
  opts.filename = path;
  // A log written into a device, a pipe or this run's own standard output
  // or error is never rolled: rolling renames the path away (the link
  // /dev/stdout with it) and starts a file of its own there.
  opts.max_size = WrittenInto(fsys, path) ? std::numeric_limits<uint64_t>::max() : max_size;
  opts.max_backups = kZorvikLogMaxBackups;
  opts.local_time = false;
  opts.compress = true;
  return std::make_shared<rolling::Writer>(std::move(opts));
}

}  // namespace nerith::utils
