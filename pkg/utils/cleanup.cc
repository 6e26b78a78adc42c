#include "pkg/utils/cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pkg/fs/fs.h"
#include "platform/logging/logger.h"

namespace nerith::utils {
namespace {

struct Removal {
  uint64_t token;
  std::string path;
  bool onlyIfEmpty;
  // A file removed only while the path still names it.
  bool pinned = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct Registry {
  std::mutex mu;
  uint64_t next = 1;
  std::vector<Removal> removals;  // in registration order
  std::set<pid_t> children;       // started and not yet reaped
  bool ending = false;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: Exit may run while statics go away
  return *r;
}

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// True once the child has ended (it may still wait to be reaped).
bool ended(pid_t pid) {
  siginfo_t si{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return si.si_pid == pid;
}

// Ends the children and their process groups. The caller holds the registry
// lock, so no child is reaped meanwhile and no process id is reused.
void endChildren(const std::set<pid_t>& children) {
  if (children.empty()) return;
  for (pid_t pid : children) ::kill(-pid, SIGTERM);
  auto allEnded = [&] {
    for (pid_t pid : children)
      if (!ended(pid)) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!allEnded() && std::chrono::steady_clock::now() < deadline) sleepFor(std::chrono::milliseconds(10));
  for (pid_t pid : children) ::kill(-pid, SIGKILL);
  const auto last = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!allEnded() && std::chrono::steady_clock::now() < last) sleepFor(std::chrono::milliseconds(10));
}

// Removes a file or tree. A directory that is a mount point of its own (a
// disk mounted as the working directory for scratch space) is emptied and
// stays: it cannot go, and the next run uses it again.
Error removeTree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    Error err;
    const bool mounted = fs::IsMountRoot(fd);
    if (mounted) err = fs::RemoveContentsAt(fd, path);
    ::close(fd);
    if (mounted) return err;
  }
  return fs::OSFS().RemoveAll(path);
}

// Removes one registered path: a directory that must be empty, or a file or
// tree, tried `attempts` times. A directory that must be empty may stay; a
// file or tree that stays is logged, as the operator has to remove it.
void removePath(const std::string& path, bool onlyIfEmpty, int attempts) {
  if (onlyIfEmpty) {
    ::rmdir(path.c_str());
    return;
  }
  Error err;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) sleepFor(std::chrono::milliseconds(20));
    err = removeTree(path);
    if (!err) return;
  }
  logging::Warnf("cannot remove {}: {}", path, err);
}

// Removes a file held to its device and inode: what took its name since is
// not the run's and stays.
void removePinned(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    logging::Warnf("cannot remove {}: {}", path, fs::PathError("unlink", path, errno));
}

void removeOne(const Removal& x, int attempts) {
  if (x.pinned) removePinned(x.path, x.dev, x.ino);
  else removePath(x.path, x.onlyIfEmpty, attempts);
}

// Removes the registered paths, the latest first. Other threads may still be
// writing into a tree while it goes, so a tree is tried a few times.
void removeAll(const std::vector<Removal>& removals) {
  for (auto it = removals.rbegin(); it != removals.rend(); ++it) removeOne(*it, 5);
}

std::atomic<bool>& exitStarted() {
  static std::atomic<bool> started{false};
  return started;
}
std::atomic<pthread_t>& exitThread() {
  static std::atomic<pthread_t> t{};
  return t;
}

void exitForLogger(int status) { Exit(status); }

// The signals that end the run through Exit, unless ignored at the start.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

const char* signalName(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGPIPE: return "SIGPIPE";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

// The write end of the pipe through which the signal handler wakes the
// watcher thread. It does not block: a handler that finds it full (signals
// keep coming while the run ends) drops the byte rather than hang its
// thread, which may hold the log's lock.
std::atomic<int> signalPipe{-1};
// Set by the handler once a SIGPIPE came: a write that fails with EPIPE then
// belongs to a pipe whose reader is gone.
std::atomic<bool> pipeSignalled{false};

// The first signal that came (0 while none).
std::atomic<int> firstSignal{0};

extern "C" void onSignal(int sig) {
  int saved = errno;
  if (sig == SIGPIPE) pipeSignalled.store(true);
  int none = 0;
  firstSignal.compare_exchange_strong(none, sig);
  unsigned char c = static_cast<unsigned char>(sig);
  int fd = signalPipe.load();
  if (fd >= 0) (void)!::write(fd, &c, 1);
  errno = saved;
}

[[noreturn]] void park() {
  for (;;) ::pause();
}

// Ends the run for a signal: logs it once and goes through Exit. The watcher
// thread and a writer that met a closed pipe may both come here; the first
// one ends the run and the other waits for the end. A thread that comes back
// here while ending the run (its own log line met the closed pipe), or while
// Exit runs on it for another reason, returns to what it was doing.
void endForSignal(int sig) {
  thread_local bool ending = false;
  if (ending) return;
  if (exitStarted().load()) {
    if (pthread_equal(exitThread().load(), pthread_self())) return;
    park();
  }
  static std::atomic<bool> claimed{false};
  bool expected = false;
  if (!claimed.compare_exchange_strong(expected, true)) park();
  ending = true;
  // A reader that has gone is the normal end of a pipeline (`| head`,
  // `| grep -q`): the run ends as quietly as the tools beside it do.
  if (sig == SIGPIPE)
    logging::Debugf("received {}: ending the run and removing what it has written so far", signalName(sig));
  else
    logging::Errorf("received {}: ending the run and removing what it has written so far", signalName(sig));
  Exit(128 + sig);
}

// The log's output has just failed with EPIPE. Only a caught SIGPIPE ends
// the run for it; with SIGPIPE ignored since the start the entry is lost and
// the run goes on.
void endOnBrokenLog() {
  if (pipeSignalled.load()) endForSignal(SIGPIPE);
}

void watchSignals(int fd) {
  for (;;) {
    unsigned char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    endForSignal(c);
  }
}

}  // namespace

// ---- paths ----

uint64_t RemoveOnExit(std::string path, bool onlyIfEmpty) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  uint64_t token = r.next++;
  r.removals.push_back({token, std::move(path), onlyIfEmpty});
  return token;
}

void ForgetRemoval(uint64_t token) {
  if (token == 0) return;
  auto& r = registry();
  std::lock_guard lk(r.mu);
  std::erase_if(r.removals, [&](const Removal& x) { return x.token == token; });
}

ScopedRemoval::ScopedRemoval(std::string path, bool onlyIfEmpty)
    : path_(std::move(path)), onlyIfEmpty_(onlyIfEmpty), token_(RemoveOnExit(path_, onlyIfEmpty)) {}

Result<ScopedRemoval> ScopedRemoval::ForFileMadeBy(std::string path, const std::function<Error()>& make) {
  auto& r = registry();
  // Exit takes the lock for good: once the run is ending, `make` never runs.
  std::lock_guard lk(r.mu);
  if (auto err = make()) return Fail(err);
  ScopedRemoval out;
  struct stat st {};
  // A file that cannot be looked at is not one this run could tell from
  // another: it is not registered.
  if (::lstat(path.c_str(), &st) != 0) return out;
  out.path_ = std::move(path);
  out.token_ = r.next++;
  out.pinned_ = true;
  out.dev_ = st.st_dev;
  out.ino_ = st.st_ino;
  r.removals.push_back({out.token_, out.path_, false, true, out.dev_, out.ino_});
  return out;
}

ScopedRemoval::ScopedRemoval(ScopedRemoval&& other) noexcept
    : path_(std::move(other.path_)),
      onlyIfEmpty_(other.onlyIfEmpty_),
      token_(other.token_),
      pinned_(other.pinned_),
      dev_(other.dev_),
      ino_(other.ino_) {
  other.token_ = 0;
}

ScopedRemoval& ScopedRemoval::operator=(ScopedRemoval&& other) noexcept {
  if (this != &other) {
    Reset();
    path_ = std::move(other.path_);
    onlyIfEmpty_ = other.onlyIfEmpty_;
    token_ = other.token_;
    pinned_ = other.pinned_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    other.token_ = 0;
  }
  return *this;
}

ScopedRemoval::~ScopedRemoval() { Reset(); }

void ScopedRemoval::Reset() {
  if (token_ == 0) return;
  removeOne({token_, path_, onlyIfEmpty_, pinned_, dev_, ino_}, 1);
  ForgetRemoval(token_);
  token_ = 0;
}

void ScopedRemoval::Keep() {
  ForgetRemoval(token_);
  token_ = 0;
}

// ---- children ----

Result<pid_t> StartTrackedChild(const std::function<Result<pid_t>()>& start) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (r.ending) return Fail(Error::New("the run is ending: no further program is started"));
  auto pid = start();
  if (pid) r.children.insert(*pid);
  return pid;
}

Result<int> WaitTrackedChild(pid_t pid) {
  // Wait without reaping first: until the child is reaped its id cannot be
  // reused, so Exit may still signal it safely.
  for (;;) {
    siginfo_t si{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) == 0 || errno != EINTR) break;
  }
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.children.erase(pid);
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return Fail(Error::Format("wait: {}", ::strerror(errno)));
  }
}

// ---- the way out ----

void Exit(int status) {
  bool expected = false;
  if (!exitStarted().compare_exchange_strong(expected, true)) {
    // A fatal entry logged by the clean-up itself ends the process at once;
    // any other thread waits for the way out that is already under way.
    if (pthread_equal(exitThread().load(), pthread_self())) std::_Exit(status);
    for (;;) ::pause();
  }
  exitThread().store(pthread_self());
  auto& r = registry();
  r.mu.lock();  // held until the process ends: nothing registers, starts or reaps any more
  r.ending = true;
  // Other threads may go on; from now on none of them makes a new path.
  fs::HoldNewPaths();
  endChildren(r.children);
  // A path being made as the hold began has its moment to appear.
  sleepFor(std::chrono::milliseconds(20));
  removeAll(r.removals);
  if (auto out = logging::StandardLogger().Output()) out->Flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

void InstallExitHandling() {
  logging::SetExitFunc(&exitForLogger);
  logging::SetBrokenPipeFunc(&endOnBrokenLog);
  ::signal(SIGXFSZ, SIG_IGN);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    logging::Errorf("cannot watch for signals: pipe: {}", ::strerror(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  signalPipe.store(fds[1]);
  std::thread(watchSignals, fds[0]).detach();
  // A caught signal is back at its default action in a child (exec resets
  // it); one ignored at the start stays ignored here and in the children.
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

int EndOfRun(int status) {
  if (int sig = firstSignal.load()) endForSignal(sig);
  if (exitStarted().load() && !pthread_equal(exitThread().load(), pthread_self())) park();
  return status;
}

void EndOnBrokenPipe() { endForSignal(SIGPIPE); }

// ---- the working directory's lock ----

namespace {

struct HeldLock {
  std::string path;
  int fd = -1;
  uint64_t token = 0;
};

struct Locks {
  std::mutex mu;
  std::map<std::string, HeldLock> held;  // by directory
};
Locks& locks() {
  static auto* l = new Locks();
  return *l;
}

}  // namespace

Error LockDirectory(const std::string& dir) {
  const std::string key = fs::Clean(dir);
  const std::string path = key + ".lock";
  auto& l = locks();
  std::lock_guard lk(l.mu);
  if (l.held.count(key)) return {};
  // A holder that ends removes the file while it still holds it; a lock taken
  // on such a file meanwhile is given up and taken again on the new file.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error::Wrap(fmt::format("cannot lock the working directory {}", key), fs::PathError("open", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK)
        return Error::Format("the working directory {} is in use: another build holds its lock {}", key, path);
      return Error::Wrap(fmt::format("cannot lock the working directory {}", key), fs::PathError("flock", path, e));
    }
    struct stat mine {}, now {};
    if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &now) == 0 && mine.st_dev == now.st_dev &&
        mine.st_ino == now.st_ino) {
      l.held[key] = HeldLock{path, fd, RemoveOnExit(path)};
      return {};
    }
    ::close(fd);
  }
  return Error::Format("cannot lock the working directory {}: its lock file {} keeps changing", key, path);
}

void UnlockDirectories() {
  auto& l = locks();
  std::lock_guard lk(l.mu);
  for (auto& [dir, h] : l.held) {
    ::unlink(h.path.c_str());
    ::close(h.fd);
    ForgetRemoval(h.token);
  }
  l.held.clear();
}

}  // namespace nerith::utils
