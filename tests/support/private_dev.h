// Runs of a program that names /dev/null, /dev/full, /dev/stdout or
// /dev/stderr as an output: as root, in a mount namespace of its own over a
// fresh /dev whose nodes are made here with mknod, so that no run can ever
// touch the machine's own /dev.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace nerith::testsupport {

// What the fresh /dev holds before a run, as DevState lists it.
inline const std::string kFreshDev =
    "/dev/full character special file\n"
    "/dev/null character special file\n"
    "/dev/stderr symbolic link\n"
    "/dev/stdout symbolic link\n"
    "/dev/urandom character special file\n";

// Why no private /dev can be made here, or "" when it can.
inline std::string PrivateDevUnavailable() {
  if (::geteuid() != 0) return "needs root for a mount namespace";
  if (Run({"unshare", "-m", "--propagation", "private", "true"}).status != 0) return "unshare -m not permitted";
  return "";
}

struct PrivateDevRun {
  ProcResult r;         // status 90: the fresh /dev could not be made
  std::string dev;      // every entry of /dev after the run, "<path> <type>" a line
  std::string outFile;  // what the run wrote into the file `to` named, if any
};

// Runs argv in the fresh /dev. `to` sends the run's standard output
// ("stdout") or standard error ("stderr") to the file `file` (a path outside
// /dev, relative to the run's folder); with "" both reach the test through
// pipes as RunProcess has them.
inline PrivateDevRun RunInPrivateDev(const std::vector<std::string>& argv, const ProcOptions& options,
                                     const std::string& to = "", const std::string& file = "") {
  static const std::string script =
      "state=$1; to=$2; file=$3; shift 3\n"
      "mount -t tmpfs -o mode=0755 tmpfs /dev || exit 90\n"
      "mknod -m 0666 /dev/null c 1 3 && mknod -m 0666 /dev/full c 1 7 && mknod -m 0666 /dev/urandom c 1 9 || exit 90\n"
      "ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr || exit 90\n"
      "case $to in\n"
      "  stdout) \"$@\" > \"$file\" ;;\n"
      "  stderr) \"$@\" 2> \"$file\" ;;\n"
      "  *) \"$@\" ;;\n"
      "esac\n"
      "rc=$?\n"
      "for n in /dev/*; do echo \"$n $(stat -c %F \"$n\")\"; done > \"$state\"\n"
      "exit $rc\n";
  TempDir tmp("private-dev");
  const std::string state = tmp.path() + "/dev";
  std::vector<std::string> all = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", state, to, file};
  all.insert(all.end(), argv.begin(), argv.end());
  PrivateDevRun run;
  run.r = RunProcess(all, options);
  run.dev = ReadFile(state);
  if (!file.empty()) run.outFile = ReadFile(file.starts_with('/') || options.dir.empty() ? file : options.dir + "/" + file);
  return run;
}

// Ends the wait of a reader of the FIFO `path` that a finished run never
// opened, so that a test whose run went wrong still ends.
inline void ReleaseFifoReader(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace nerith::testsupport
