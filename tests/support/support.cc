/*
 * Gives tests their plumbing: captured log text, whole files, scratch directories, loopback
 * sockets and child processes. Two ways of running a child sit side by side. RunProcess waits for
 * the child and returns its output, with Run and RunNerithEdge as thin layers over it;
 * StartNerithEdge returns at once through Spawn and leaves the end of the run to Running::Wait.
 * Both build the child's environment with ChildEnv. Helpers report failure through plain values
 * such as "", -1 or an empty list, so a caller has to check the result itself.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nerith::testsupport {
namespace {

// Copies the entries of this process whose names o.env does not set, then appends o.env. With A=1
// and B=2 inherited and A=3 given, the child gets B=2, A=3. Dropping the inherited A matters
// because a duplicate name would leave it to the child which value it sees.
std::vector<std::string> ChildEnv(const ProcOptions& o) {
  std::vector<std::string> env;
  if (o.inherit_env) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      auto name = entry.substr(0, entry.find('='));
      bool overridden = false;
      for (const auto& x : o.env) {
        if (std::string_view(x).substr(0, x.find('=')) == name) overridden = true;
      }
      if (!overridden) env.emplace_back(entry);
    }
  }
  for (const auto& x : o.env) env.push_back(x);
  return env;
}

}  // namespace

nerith::Error StringWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  text_.append(bytes);
  return {};
}

// Returns a copy taken under the lock, so the caller can go on reading it while other threads
// write.
std::string StringWriter::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void StringWriter::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

// The old output is read in the initializer list, before SetOutput replaces it; the other way
// round the destructor would put back the capture itself.
LogCapture::LogCapture()
    : writer_(std::make_shared<StringWriter>()), previous_(logging::StandardLogger().Output()) {
  logging::StandardLogger().SetOutput(writer_);
}

// A logger that had no writer set gets the standard error writer instead of a null one. Captures
// that nest must end in reverse order, since each puts back what it found.
LogCapture::~LogCapture() { logging::StandardLogger().SetOutput(previous_ ? previous_ : logging::StderrWriter()); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code the iterator of an unreadable directory equals the end, so the loop does
  // not run and the list stays empty. The sort below is needed because directory order is
  // unspecified.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void WriteFile(const std::string& path, std::string_view data) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, and there is nothing to create for it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  if (ec || base.empty()) base = "/tmp";
  std::string tmpl = base + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl, which is why tmpl is a mutable string. On
  // failure path_ stays empty, and the destructor then removes nothing.
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Spawns the child with both outputs on pipes, reads them until both end or the time is up, then
// reaps it. A child that cannot start leaves status at -1, with the reason in err when the spawn
// itself failed.
ProcResult RunProcess(const std::vector<std::string>& argv, const ProcOptions& o) {
  ProcResult r;
  if (argv.empty()) {
    r.err = "spawn failed: no program";
    return r;
  }
  int out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of the started program; the copies that dup2 makes as 1
  // and 2 do not carry the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0) return r;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!o.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.dir.c_str());
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  // env owns the strings that ev points into, so it must live until the spawn has returned.
  auto env = ChildEnv(o);
  std::vector<char*> ev;
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its write ends, or the reads below would never see the end of the
  // output.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(o.timeout_seconds);
  bool timed_out = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  // Both pipes are polled together, because a child that fills one pipe while we wait on the other
  // would block for good.
  while (open_count > 0) {
    int wait_ms = -1;
    if (o.timeout_seconds > 0) {
      // The time left is worked out anew on each round, so steady output or an interrupted poll
      // does not extend the limit. Less than one millisecond rounds down to 0 and counts as timed
      // out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    int n_ready = poll(fds, 2, wait_ms);
    if (n_ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the finished pipe is left out while the other one
        // is still read.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child even after a kill, so that no zombie stays behind; a signal that interrupts
  // the wait just restarts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; death by a signal, or a timeout, gives -1.
  r.status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (timed_out) r.err += "\n[killed after " + std::to_string(o.timeout_seconds) + "s]\n";
  return r;
}

ProcResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  return RunProcess(argv, ProcOptions{.env = env});
}

// sin_port stays 0, so the kernel picks a free port, and getsockname then reads the choice back.
// *port is written on success alone.
int ListenOnLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Bound without listen, the port answers a connection attempt with a refusal. After a failure port
// stays 0, and the destructor still closes a socket that was opened.
ClosedPort::ClosedPort() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd >= 0) close(fd);
}

// Strips all trailing newlines first, so "a\nb\n\n" gives "b"; text without a newline is returned
// whole.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::string FatalMessage(const std::string& err) {
  const std::string last = LastLine(err);
  const size_t at = last.find(" level=fatal msg=");
  // 17 is the length of " level=fatal msg=", so the result starts right at the message's opening
  // quote.
  return at == std::string::npos ? "(no fatal entry) " + last : last.substr(at + 17);
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string NerithEdgeBinary() { return std::string(NERITH_BINARY_DIR) + "/cmd/nerith-edge-cli/nerith-edge"; }

ProcResult RunNerithEdge(std::vector<std::string> args, const ProcOptions& options) {
  args.insert(args.begin(), NerithEdgeBinary());
  return RunProcess(args, options);
}

// Reads the error file after the child has been reaped, so what the child wrote is complete. Call
// it once per run, as the pid is gone afterwards.
ProcResult Running::Wait() {
  ProcResult r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(err_path);
  return r;
}

Running StartNerithEdge(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& dir) {
  Running run;
  // The clock count in the name keeps runs that share a directory from writing to the same file.
  run.err_path = dir + "/stderr-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::string> argv = {NerithEdgeBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto envs = ChildEnv(ProcOptions{.env = env});
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the error file is opened: a relative dir is part of err_path and must resolve
  // against our own directory, as it does later in Wait.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  run.pid = Spawn(argv, envs, &fa);
  posix_spawn_file_actions_destroy(&fa);
  return run;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t* actions) {
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the set of default signals above is ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Unlike RunProcess this does not search PATH, so argv[0] must be a path. A failed spawn leaves
  // pid unspecified, hence the reset to -1.
  if (posix_spawn(&pid, av[0], actions, &attr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

}  // namespace nerith::testsupport
