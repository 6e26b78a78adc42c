/*
 * Starts a program with posix_spawn, drains its standard error through a pipe, then reaps it and
 * turns its wait status into an error. The environment is the parent's with HOME replaced from the
 * user database. The order matters: the write end is closed before reading, and reading ends
 * before the wait.
 */
#include "pkg/service-handler/cosign/runner.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/logging/logger.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace nerith::cosign::detail {
namespace {

// Looks up the real user id, doubling the buffer while it is too small. The fields of pw point
// into buf, so the directory is copied into a string before buf goes away.
Result<std::string> CurrentUserHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* res = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res)) == ERANGE) buf.resize(buf.size() * 2);
  if (rc != 0) return Fail(Error::Format("user: lookup userid {}: {}", getuid(), std::strerror(rc)));
  if (!res) return Fail(Error::Format("user: unknown userid {}", getuid()));
  return std::string(pw.pw_dir ? pw.pw_dir : "");
}

}  // namespace

Error RunCommand(const std::string& label, const std::string& executable, const std::vector<std::string>& args) {
  auto home = CurrentUserHome();
  if (!home) {
    logging::Errorf("error getting current user: {}", home.error());
    return home.error();
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The "=" is part of the comparison, so a variable such as HOMEPATH is kept.
    if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  }
  env.push_back("HOME=" + *home);
  std::vector<char*> envp;
  // These pointers refer to the strings in env, which must not change again before the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s;
  argv_s.push_back(executable);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int errp[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; the duplicate made as
  // descriptor 2 does not carry the flag and stays open.
  if (pipe2(errp, O_CLOEXEC) != 0) {
    Error err = Error::Format("pipe: {}", std::strerror(errno));
    logging::Errorf("error running command {} from {} due to {}", executable, label, "");
    return err;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  pid_t pid = -1;
  // The path is used as given, without a PATH search. The error number is the return value, not
  // errno.
  int rc = posix_spawn(&pid, executable.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held a write end, the read loop below would never see end of file.
  close(errp[1]);
  if (rc != 0) {
    close(errp[0]);
    Error err = Error::Format("fork/exec {}: {}", executable, std::strerror(rc));
    logging::Errorf("error running command {} from {} due to {}", executable, label, "");
    return err;
  }
  std::string stderr_text;
  char buf[8192];
  while (true) {
    ssize_t n = read(errp[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past 1 MiB the output is still read but dropped, so a talkative child cannot block on a full
    // pipe.
    if (stderr_text.size() < (1u << 20)) stderr_text.append(buf, static_cast<size_t>(n));
  }
  close(errp[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Error err;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    err = Error::Format("exit status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    err = Error::Format("signal: {}", strsignal(WTERMSIG(status)));
  }
  if (err) logging::Errorf("error running command {} from {} due to {}", executable, label, stderr_text);
  return err;
}

}  // namespace nerith::cosign::detail
