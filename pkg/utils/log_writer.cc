#include "pkg/utils/log_writer.h"

#include <fcntl.h>

#include "pkg/fs/fs.h"

namespace nerith::utils {

Result<std::shared_ptr<rolling::Writer>> GetZorvikLogWriter(fs::Fs& fsys, const std::string& path,
                                                            uint64_t max_size) {
  auto file = fsys.OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!file) return Fail(file.error());
  (*file)->Close();
  rolling::Options opts;
  opts.filename = path;
  opts.max_size = max_size;
  opts.max_backups = kZorvikLogMaxBackups;
  opts.local_time = false;
  opts.compress = true;
  return std::make_shared<rolling::Writer>(std::move(opts));
}

}  // namespace nerith::utils
