/*
 * Finds the device token and keeps the YAML state record. AuthToken tries the token file first,
 * then goes through LegacyGetAuthToken to the state file and the legacy token file, and saves what
 * it got so that a later call can stop at the first step. A process-wide State holds the paths,
 * the file handle and the locks. Functions ending in "Locked" expect the caller to hold the state
 * mutex, which readFile, persist and LegacyGetAuthToken take themselves. The state file is
 * replaced by a rename, while the token file is written in place through WriteFile.
 */
#include "pkg/store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "kelvo/pkg/crypto/crypto.h"
#include "platform/yaml/yaml.h"

namespace nerith::store {

// The pointer only selects the overload and is not read. A member added to Store needs its entry
// and key here as well.
const record::Type& Describe(const Store*) {
  using Self = Store;
  static const record::Type t = record::MakeRecord<Self>("store.Store", {}, {
      NERITH_FIELD(AuthToken, "authToken").Always(),
      NERITH_FIELD(SiteName, "siteName").Always(),
      NERITH_FIELD(ClusterId, "clusterId").Always(),
      NERITH_FIELD(IsXqcApplied, "isXqcApplied").Always(),
      NERITH_FIELD(HarborPwd, "harborPwd").Always(),
      NERITH_FIELD(CpUpgradeHash, "cpUpgradeHash").Always(),
      NERITH_FIELD(WorkerUpgradeHash, "workerUpgradeHash").Always(),
      NERITH_FIELD(HostName, "hostName").Always(),
      NERITH_FIELD(VipType, "vipType").Always(),
      NERITH_FIELD(ProjectUid, "projectUid").Always(),
      NERITH_FIELD(TenantUid, "tenantUid").Always(),
      NERITH_FIELD(TempUserName, "tempUserName").Always(),
      NERITH_FIELD(TempUserStatus, "tempUserStatus").Always(),
      NERITH_FIELD(TunnelStatus, "tunnelStatus").Always(),
  });
  return t;
}

namespace {

struct State {
  std::mutex mu;  // the state file; held across a whole read-change-write
  // Separate from mu because paths() is called while mu is held, and std::mutex cannot be locked
  // twice by one thread. Where both are taken, mu comes first.
  std::mutex paths_mu;
  Paths paths;
  // Null selects fs::FS(). The handle is not owned, so it must stay valid until another is set.
  fs::Fs* handle = nullptr;
};
State& state() {
  static State s;
  return s;
}

fs::Fs& stateFs() {
  auto& s = state();
  return s.handle ? *s.handle : fs::FS();
}

// Returns a copy, so callers can go on using the paths after the lock is released.
Paths paths() {
  auto& s = state();
  std::lock_guard l(s.paths_mu);
  return s.paths;
}

Result<Store> readFileLocked() {
  auto& fsys = stateFs();
  const std::string path = paths().state_file;
  auto data = fsys.ReadFile(path);
  if (!data) {
    // A failed read counts as a missing file only when Stat fails too, giving an empty record. A
    // file that is there but unreadable stays an error, so a following write does not replace its
    // fields with blanks.
    if (!fsys.Stat(path)) return Store{};
    return Fail(data.error());
  }
  Store s;
  if (Error err = yaml::Decode(*data, s)) return Fail(err);
  return s;
}

// A temporary file beside the target, synced, then renamed over it: a crash
// at any point leaves either the old or the new file whole.
Error writeAtomically(fs::Fs& fsys, const std::string& path, std::string_view bytes, mode_t mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // For "/oem/.zorvik-state" the name is "/oem/..zorvik-state.tmp-" and 16 hex digits. It shares
  // the target's directory because a rename cannot cross file systems.
  const std::string tmp = fs::Join(fs::Dir(path), fmt::format(".{}.tmp-{:016x}", fs::Base(path), rng()));
  // O_EXCL makes a name already in use fail here, before the cleanup below could remove a file
  // this call did not create.
  auto f = fsys.OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f) return f.error();
  Error err = (*f)->Write(bytes);
  if (!err) err = (*f)->Sync();
  // Close runs even after a failed write or sync, but its error is kept only if there was none
  // before.
  if (Error cerr = (*f)->Close(); !err) err = cerr;
  if (!err) err = fsys.Rename(tmp, path);
  if (err) {
    (void)fsys.Remove(tmp);
    return err;
  }
  // Make the rename itself durable.
  if (int dfd = ::open(fs::Dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Error persistLocked(const Store& s) {
  auto text = yaml::Encode(s);
  if (!text) return text.error();
  return writeAtomically(stateFs(), paths().state_file, *text, 0600);
}

}  // namespace

Paths GetPaths() { return paths(); }

void SetPaths(Paths p) {
  auto& s = state();
  std::lock_guard l(s.paths_mu);
  s.paths = std::move(p);
}

// Takes mu, so the handle cannot change in the middle of a locked read-change-write.
void SetStateFs(fs::Fs* handle) {
  auto& s = state();
  std::lock_guard l(s.mu);
  s.handle = handle;
}

Result<Store> readFile() {
  std::lock_guard l(state().mu);
  return readFileLocked();
}

Error persist(const Store& s) {
  std::lock_guard l(state().mu);
  return persistLocked(s);
}

// Takes no lock: LegacyGetAuthToken calls it with mu held, and locking again would deadlock.
Result<std::string> getOstrelAuthToken() {
  auto& fsys = stateFs();
  const std::string path = paths().legacy_token_file;
  if (!fsys.Stat(path)) return Fail(Error::New("failed to find ostrel auth token file"));
  auto data = fsys.ReadFile(path);
  if (!data) return Fail(Error::Format("failed to read ostrel auth token. {}", data.error()));
  return *data;
}

Result<std::string> LegacyGetAuthToken() {
  // One locked step from the read to the write, so that a second writer of
  // the state file cannot slip in between and lose its fields.
  std::lock_guard l(state().mu);
  auto s = readFileLocked();
  if (!s) return Fail(s.error());
  // A token in the state file wins, and the legacy file is then not looked at.
  if (!s->AuthToken.empty()) return crypto::DecodeBase64(s->AuthToken);
  auto token = getOstrelAuthToken();
  if (!token) return Fail(token.error());
  s->AuthToken = *token;
  (void)persistLocked(*s);  // the token is known either way
  return *token;
}

Result<std::string> AuthToken(fs::Fs& fsys) {
  const std::string path = paths().token_file;
  // A directory at this path counts as no token file. An existing but unreadable file returns its
  // error without trying the legacy sources.
  if (auto st = fsys.Stat(path); st && !st->IsDir()) return fsys.ReadFile(path);
  auto token = LegacyGetAuthToken();
  if (!token) return Fail(token.error());
  // Unlike the state file update in LegacyGetAuthToken, a failed write here fails the call,
  // although the token is known.
  if (Error err = PersistAuthToken(fsys, *token)) return Fail(err);
  return *token;
}

Error PersistAuthToken(fs::Fs& fsys, const std::string& token) {
  const std::string path = paths().token_file;
  if (Error err = fsys.MkdirAll(fs::Dir(path), 0700)) return err;
  return fsys.WriteFile(path, token, 0600);
}

}  // namespace nerith::store
