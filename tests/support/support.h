// Shared test support: log capture, whole-file reads and writes, scratch
// directories and child processes (the real nerith-edge binary included).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging/logger.h"

namespace nerith::testsupport {

// A logging::Writer that keeps everything written to it; safe to use from
// several threads.
class StringWriter final : public logging::Writer {
 public:
  nerith::Error Write(std::string_view bytes) override;
  std::string text() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Sends the standard logger's output into a StringWriter for its lifetime and
// puts the previous output back afterwards.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return writer_->text(); }
  void Clear() { writer_->Clear(); }
  const std::shared_ptr<StringWriter>& writer() const { return writer_; }

 private:
  std::shared_ptr<StringWriter> writer_;
  std::shared_ptr<logging::Writer> previous_;
};

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// The names in a directory (without "." and ".."), sorted; empty when it
// cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// Replaces the file with `data`, creating missing parent directories; errors
// are ignored (a test checks what it needs afterwards).
void WriteFile(const std::string& path, std::string_view data);

// A fresh directory under the temporary directory ("<prefix>-XXXXXX"),
// removed with everything in it on destruction. path() is "" when it could
// not be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "nerith-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ProcResult {
  int status = -1;  // exit status, or -1 when it did not exit normally (or did not start)
  std::string out;
  std::string err;
};

struct ProcOptions {
  // "NAME=value" entries. With inherit_env they are added to (and override)
  // this process's environment; without it they are the whole environment.
  std::vector<std::string> env;
  bool inherit_env = true;
  std::string dir;          // working directory of the child; "" keeps ours
  int timeout_seconds = 0;  // > 0: the child is killed after that long (status -1)
};

// Runs argv (a bare argv[0] is searched on PATH) with standard input from
// /dev/null, collecting standard output and standard error.
ProcResult RunProcess(const std::vector<std::string>& argv, const ProcOptions& options = {});
// RunProcess with the environment extended by `env`.
ProcResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A TCP socket listening on 127.0.0.1 on a free port, with `backlog`; its
// port goes to *port. -1 when it cannot be made.
int ListenOnLoopback(int backlog, int* port);

// A port on 127.0.0.1 that refuses connections: bound, never listening, so
// that no other process can take it while the object lives.
struct ClosedPort {
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port); }
  int fd = -1;
  int port = 0;
};

// The last line of a run's output, without its line end.
std::string LastLine(const std::string& text);
// The message of the run's last line when that is a fatal log entry, as the
// log writes it (quoted, with quotes and backslashes escaped); otherwise
// "(no fatal entry) " and the line.
std::string FatalMessage(const std::string& err);
// `text` as the log quotes a value: in double quotes, with quotes and
// backslashes escaped.
std::string Quoted(const std::string& text);

// Starts the program at the path argv[0] with exactly the environment `env`
// and the file actions `actions`, with SIGPIPE at its default action, as a
// shell starts the commands of a pipeline (a library of the test program may
// ignore it). The child's id, or -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t* actions);

// The nerith-edge executable of this build.
std::string NerithEdgeBinary();
// RunProcess of nerith-edge with `args`.
ProcResult RunNerithEdge(std::vector<std::string> args, const ProcOptions& options = {});

// A run of nerith-edge that goes on while the test acts on it (sends it a
// signal, starts a second run beside it); its standard output is dropped and
// its standard error goes to the file err_path.
struct Running {
  pid_t pid = -1;
  std::string err_path;

  // Waits for the run to end: its exit status (-1 when it did not exit
  // normally) and its standard error.
  ProcResult Wait();
};
// Starts nerith-edge with `args` in the directory `dir`, this process's
// environment extended by `env`; standard error goes to a file in `dir`.
Running StartNerithEdge(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& dir);

}  // namespace nerith::testsupport
