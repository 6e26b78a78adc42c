#include "pkg/utils/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "platform/logging/logger.h"
#include "pkg/fs/fs.h"
#include "pkg/utils/cleanup.h"

extern char** environ;

namespace nerith::utils {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0;
}

// Closes a descriptor once; -1 means closed.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Error MakePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Error::Format("pipe: {}", ::strerror(errno));
  r.fd = p[0];
  w.fd = p[1];
  return {};
}

std::string SignalName(int sig) {
  std::string s = ::strsignal(sig);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Error ExitError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return Error::Format("exit status {}", code).WithKind("exit", code);
  }
  if (WIFSIGNALED(status)) return Error::Format("signal: {}", SignalName(WTERMSIG(status))).WithKind("exit", -1);
  return Error::New("unknown process state");
}

Result<int> WaitChild(pid_t pid) { return WaitTrackedChild(pid); }

std::vector<std::string> CurrentEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Sets KEY=value, replacing every earlier entry of KEY, and puts it last.
void SetEnv(std::vector<std::string>& env, const std::string& key, const std::string& value) {
  std::string prefix = key + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(prefix + value);
}

// Starts the child. `fds` maps child descriptors 0, 1, 2 to parent descriptors
// (-1: /dev/null).
Result<pid_t> Spawn(const Command& cmd, const std::vector<std::string>& env, int in_fd, int out_fd, int err_fd) {
  auto path = LookPath(cmd.path);
  if (!path) return Fail(path.error());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const int targets[3] = {0, 1, 2};
  const int sources[3] = {in_fd, out_fd, err_fd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] >= 0) {
      posix_spawn_file_actions_adddup2(&fa, sources[i], targets[i]);
    } else {
      posix_spawn_file_actions_addopen(&fa, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.path.c_str()));
  for (auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Each child leads a process group of its own, so that the run's way out
  // (cleanup.h) ends it together with whatever it started; it gets the
  // default action for a file-size limit, which this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  auto pid = StartTrackedChild([&]() -> Result<pid_t> {
    pid_t child = -1;
    int rc = ::posix_spawn(&child, path->c_str(), &fa, &attr, argv.data(), envp.data());
    if (rc != 0) return Fail(Error::Format("fork/exec {}: {}", *path, ::strerror(rc)));
    return child;
  });
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Reads a stream to its end, splitting it into lines; `line` gets each line
// (without "\n" or a final "\r") and `piece` true when the text is a piece of
// an over-long line that continues.
template <typename OnLine>
void ReadLines(int fd, OnLine&& on_line) {
  std::string pending;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      pending.append(chunk.substr(0, nl));
      chunk = nl == std::string_view::npos ? std::string_view() : chunk.substr(nl + 1);
      // Over-long lines leave in pieces, so memory stays bounded.
      while (pending.size() > kMaxLogLine) {
        on_line(std::string_view(pending).substr(0, kMaxLogLine), true);
        pending.erase(0, kMaxLogLine);
      }
      if (nl != std::string_view::npos) {
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        on_line(std::string_view(pending), false);
        pending.clear();
      }
    }
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    on_line(std::string_view(pending), false);
  }
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  auto not_found = [&] { return Error::Format("exec: \"{}\": executable file not found in $PATH", name); };
  if (name.empty()) return Fail(not_found());
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    struct stat st{};
    int err = ::stat(name.c_str(), &st) != 0 ? errno : EACCES;
    return Fail(Error::Format("exec: \"{}\": {}", name, ::strerror(err)));
  }
  const char* p = ::getenv("PATH");
  std::string_view path = p ? p : "";
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string_view::npos) j = path.size();
    std::string dir(path.substr(i, j - i));
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    if (IsExecutableFile(cand)) return cand;
    i = j + 1;
  }
  return Fail(not_found());
}

namespace {

// The child's HOME: the environment's, as container tools take it, else the
// current user's home directory from the account database.
Result<std::string> ChildHome() {
  if (const char* h = ::getenv("HOME"); h && *h) return std::string(h);
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  uid_t uid = ::getuid();
  int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr) {
    auto err = rc != 0 ? Error::Format("user: lookup userid {}: {}", uid, ::strerror(rc))
                       : Error::Format("user: unknown userid {}", uid);
    logging::Errorf("error getting current user: {}", err);
    return Fail(err);
  }
  return std::string(pw.pw_dir ? pw.pw_dir : "");
}

// A pipe whose reading end becomes the child's standard input, already
// holding all of `input`: nothing is written once the child runs, so a child
// that never reads cannot block this process or end it with SIGPIPE.
Error InputPipe(const std::string& input, Fd& r) {
  Fd w;
  if (auto e = MakePipe(r, w)) return e;
  int capacity = ::fcntl(w.fd, F_GETPIPE_SZ);
  if (capacity >= 0 && input.size() > static_cast<size_t>(capacity)) {
    capacity = ::fcntl(w.fd, F_SETPIPE_SZ, static_cast<int>(input.size()));
  }
  if (capacity < 0 || input.size() > static_cast<size_t>(capacity)) {
    return Error::Format("standard input of {} bytes does not fit a pipe", input.size());
  }
  for (size_t done = 0; done < input.size();) {
    ssize_t n = ::write(w.fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::Format("write to pipe: {}", ::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// The last line of a child's standard error that says something, without the
// "Error: " its tools put in front.
std::string LastLine(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return {};
    text = text.substr(0, end + 1);
    size_t nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    size_t b = line.find_first_not_of(" \t");
    if (b != std::string_view::npos) {
      line = line.substr(b);
      if (line.starts_with("Error: ")) line.remove_prefix(7);
      return std::string(line.substr(0, kMaxLogLine));
    }
    text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
  }
  return {};
}

}  // namespace

Error RunCommand(const std::string& label, const std::string& executable, const std::vector<std::string>& args,
                 const std::optional<std::string>& input) {
  auto home = ChildHome();
  if (!home) return home.error();

  auto env = CurrentEnv();
  SetEnv(env, "HOME", *home);

  Fd in_r;
  if (input) {
    if (auto e = InputPipe(*input, in_r)) return e;
  }
  Fd err_r, err_w;
  if (auto e = MakePipe(err_r, err_w)) return e;
  Command cmd{executable, args, {}};
  auto pid = Spawn(cmd, env, input ? in_r.fd : -1, -1, err_w.fd);
  in_r.Close();
  err_w.Close();
  std::string collected;
  Error result;
  if (!pid) {
    result = pid.error();
  } else {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::read(err_r.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      collected.append(chunk, static_cast<size_t>(n));
    }
    auto status = WaitChild(*pid);
    result = status ? ExitError(*status) : status.error();
    // The child's own account of its failure travels with the exit status.
    if (result) {
      if (std::string why = LastLine(collected); !why.empty()) {
        result = Error::WithCause(result.Message() + ": " + why, result);
      }
    }
  }
  if (result) logging::Errorf("error running command {} from {} due to {}", executable, label, collected);
  return result;
}

Result<std::string> CommandOutput(const Command& cmd) {
  Fd out_r, out_w;
  if (auto e = MakePipe(out_r, out_w)) return Fail(e);
  auto env = cmd.env.empty() ? CurrentEnv() : cmd.env;
  auto pid = Spawn(cmd, env, -1, out_w.fd, -1);
  out_w.Close();
  if (!pid) return Fail(pid.error());
  std::string out;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(out_r.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  auto status = WaitChild(*pid);
  if (!status) return Fail(status.error());
  if (auto e = ExitError(*status)) return Fail(e);
  return out;
}

StreamingResult StreamingOutput(const Command& cmd) {
  StreamingResult res;
  Fd out_r, out_w, err_r, err_w;
  if (auto e = MakePipe(out_r, out_w)) return {"", e};
  if (auto e = MakePipe(err_r, err_w)) return {"", e};

  auto env = cmd.env.empty() ? CurrentEnv() : cmd.env;
  auto pid = Spawn(cmd, env, -1, out_w.fd, err_w.fd);
  // The child holds its own copies; the readers see the end of each stream
  // once the child (and everything it started) has closed them.
  out_w.Close();
  err_w.Close();
  if (!pid) return {"", pid.error()};

  std::thread out_reader([&] {
    ReadLines(out_r.fd, [&](std::string_view line, bool piece) {
      logging::Info(line);
      res.output.append(line);
      if (!piece) res.output.push_back('\n');
    });
  });
  std::thread err_reader([&] { ReadLines(err_r.fd, [](std::string_view line, bool) { logging::Info(line); }); });
  out_reader.join();
  err_reader.join();

  auto status = WaitChild(*pid);
  res.err = status ? ExitError(*status) : status.error();
  return res;
}

}  // namespace nerith::utils
