// A log file writer that rolls over by size.
//
// Writes append to the file. When a write would take the file past the
// maximum size, the file is renamed to a backup named
//   <name without extension>-YYYY-MM-DDTHH-MM-SS.mmm<extension>
// (UTC unless local time is asked for) and a new file is started under the
// same name. Backups are gzip-compressed to "<backup>.gz" by a background
// thread, and the oldest beyond the maximum count are removed. A ".gz" only
// appears once it is whole, and its backup is removed only then; a backup
// left uncompressed by an earlier process is compressed by the next writer.
// The end of the process (and a flush, as before a fatal exit) waits for a
// compression under way.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/errors/error.h"
#include "platform/logging/logger.h"

namespace nerith::rolling {

struct Options {
  std::string filename;
  uint64_t max_size = 52428800;  // bytes
  int max_backups = 20;          // 0 keeps all
  bool local_time = false;
  bool compress = true;
};

class Writer final : public logging::Writer {
 public:
  explicit Writer(Options options);
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Error Write(std::string_view bytes) override;
  // Waits for the background compression (the logger flushes before it ends
  // the process).
  void Flush() override;
  // Closes the current file; a later write opens it again.
  Error Close();
  // Starts a new file now.
  Error Rotate();
  // Blocks until the background compression and clean-up are done.
  void WaitIdle();

  const Options& options() const { return opts_; }

 private:
  Error OpenExistingOrNew(size_t write_len);
  Error OpenNew();
  Error RotateLocked();
  std::string BackupName();
  void RequestMill();
  void MillLoop();
  void MillOnce();

  Options opts_;
  std::mutex mu_;
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t last_stamp_ms_ = 0;

  std::mutex mill_mu_;
  std::condition_variable mill_cv_;
  bool mill_requested_ = false;
  bool mill_busy_ = false;
  bool stop_ = false;
  std::thread mill_;
};

}  // namespace nerith::rolling
