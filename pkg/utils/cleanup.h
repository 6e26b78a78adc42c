// The clean-up of one run of the tool.
//
// While a run lives it registers here what it must not leave behind: its
// working directory and its lock, outputs still under their temporary names,
// directories it made for them, and the child processes it started. A normal
// return removes its own things and forgets them. Every other way out — a
// fatal log entry, SIGHUP, SIGINT, SIGPIPE, SIGTERM — goes through Exit, which ends the run's
// children, removes whatever is still registered (the latest first) and then
// ends the process with its status. The registry is safe to use from any
// thread: downloads and child processes run beside the main thread, and the
// way out may start on any of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/error.h"

namespace nerith::utils {

// ---- paths ----

// Registers `path` (a file or a whole tree) for removal when the run ends
// through Exit; with `onlyIfEmpty` it is a directory removed only when empty.
// The token forgets the registration again. A file or tree that cannot be
// removed is logged as a warning naming it and the cause (a directory that
// must be empty stays without a word); the run's status stays its own.
uint64_t RemoveOnExit(std::string path, bool onlyIfEmpty = false);
void ForgetRemoval(uint64_t token);

// A registration that ends with its scope: on a normal way out the path is
// removed then (unless Keep was called); on every other way out Exit removes
// it.
class ScopedRemoval {
 public:
  ScopedRemoval() = default;
  explicit ScopedRemoval(std::string path, bool onlyIfEmpty = false);
  // Runs `make`, which puts a file at `path`, and registers that file in the
  // same step, so that no way out of the run falls between the two: a run
  // that ends meanwhile does so before `make` runs. The registration is held
  // to the file made: on every way out the path is unlinked only while it
  // still names that file (same device and inode, looked at right before),
  // never what took the name since. Fails with `make`'s error, registering
  // nothing.
  static Result<ScopedRemoval> ForFileMadeBy(std::string path, const std::function<Error()>& make);
  ScopedRemoval(ScopedRemoval&& other) noexcept;
  ScopedRemoval& operator=(ScopedRemoval&& other) noexcept;
  ScopedRemoval(const ScopedRemoval&) = delete;
  ScopedRemoval& operator=(const ScopedRemoval&) = delete;
  ~ScopedRemoval();

  // The path stays on every way out from now on.
  void Keep();
  const std::string& path() const { return path_; }

 private:
  void Reset();
  std::string path_;
  bool onlyIfEmpty_ = false;
  uint64_t token_ = 0;
  // Held to one file (ForFileMadeBy).
  bool pinned_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// ---- children ----

// Runs `start`, which starts one child process and gives its id, so that
// Exit cannot miss the child: a child started this way is ended by Exit
// until WaitTrackedChild has reaped it. Fails without calling `start` once
// the run is ending.
Result<pid_t> StartTrackedChild(const std::function<Result<pid_t>()>& start);
// Waits for a child of StartTrackedChild to end, reaps it and gives its wait
// status.
Result<int> WaitTrackedChild(pid_t pid);

// ---- the way out ----

// Ends the run: stops every other thread from making new paths (fs.h,
// HoldNewPaths), ends the tracked children (their process groups get
// SIGTERM, then SIGKILL when they have not ended within two seconds), removes
// the registered paths, flushes the log and ends the process with `status`.
// The first caller decides the status; a second caller on another thread
// waits for the process to end.
[[noreturn]] void Exit(int status);

// Makes Exit every abnormal way out of the process: fatal log entries end
// with status 1, SIGHUP with 129, SIGINT with 130, SIGPIPE with 141 and
// SIGTERM with 143 (each signal logged first, as "received SIGHUP: ..." at
// error level; SIGPIPE, a reader that has gone, only at debug level). A
// signal that was ignored when the process started stays ignored. SIGXFSZ is
// ignored, so that a write beyond the file-size limit fails like one on a
// full disk and the run ends through its usual clean-up. A child gets the
// default action for each of them back (an ignored one stays ignored). Call
// once, early in the entry point.
//
// With SIGPIPE caught, a write to a pipe that nobody reads any more fails
// with EPIPE rather than killing the process. A log entry that meets a
// closed pipe ends the run then as SIGPIPE does; with SIGPIPE ignored since
// the start the entry is lost and the run goes on. The writer of a command's
// standard output calls EndOnBrokenPipe.
void InstallExitHandling();

// The normal end of a run with `status`, for the entry point to return: when
// a signal came or a way out is under way, the run ends through that way out
// instead (this call then does not return), so that a signal that came while
// the run finished never races the end of the process.
int EndOfRun(int status);

// A write to standard output has just failed with EPIPE: its reader has
// gone, the normal end of a pipeline. The run ends here through the SIGPIPE
// way out (141), also when SIGPIPE was ignored since the start, and the
// calling thread does not go on; only on the thread that is ending the run
// already (the clean-up itself writing) it returns, and the failed write is
// the caller's to handle.
void EndOnBrokenPipe();

// ---- the working directory's lock ----

// Takes this process's exclusive lock on the directory `dir` for the rest of
// the run: an flock on the file "<dir>.lock" beside it. Taking a lock that
// this process holds already does nothing. Fails at once, naming the
// directory, when another process holds it.
Error LockDirectory(const std::string& dir);
// Gives up every lock of LockDirectory and removes their files (while still
// holding them, so that no other run can take a lock file that is going).
void UnlockDirectories();

}  // namespace nerith::utils
