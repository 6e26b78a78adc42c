// The rolling writer behind --logfile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors/error.h"
#include "platform/rolling/rolling.h"

namespace nerith::fs {
class Fs;
}

namespace nerith::utils {

inline constexpr uint64_t kZorvikLogMaxSize = 50ull * 1048576;  // 52,428,800 bytes
inline constexpr int kZorvikLogMaxBackups = 20;

// Opens (creating, mode 0644, appending) the file through the handle to prove
// it can be written, then returns a writer that rolls it at `max_size` into
// gzip-compressed backups named with the UTC time, at most 20 kept.
Result<std::shared_ptr<rolling::Writer>> GetZorvikLogWriter(fs::Fs& fsys, const std::string& path,
                                                            uint64_t max_size = kZorvikLogMaxSize);

}  // namespace nerith::utils
