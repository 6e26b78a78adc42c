// File-system handles.
//
// `Fs` is the abstraction the pipeline does its file work through; two
// process-wide handles, FS() and OSFS(), are both bound to the operating
// system's file system. Errors read like "open /x: no such file or directory"
// and carry a kind: kNotExist, kExist, kPermission, kIsDir, or kOther.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::fs {

inline constexpr std::string_view kNotExist = "not-exist";
inline constexpr std::string_view kExist = "exist";
inline constexpr std::string_view kPermission = "permission";
inline constexpr std::string_view kIsDir = "is-dir";
inline constexpr std::string_view kOther = "os";

// An error from a failed system call: "<op> <path>: <reason>", kind from errno.
Error PathError(std::string_view op, std::string_view path, int errnum);
// The reason text of an errno value, lower case: "no such file or directory".
std::string ErrnoText(int errnum);

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  std::string name;  // base name
  FileType type = FileType::Regular;
  uint32_t mode = 0;  // permission bits (07777)
  uint64_t size = 0;
  std::chrono::system_clock::time_point mtime;
  uid_t uid = 0;
  gid_t gid = 0;
  bool IsDir() const { return type == FileType::Directory; }
  bool IsRegular() const { return type == FileType::Regular; }
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes; 0 at the end of the file.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Error Write(std::string_view bytes) = 0;
  virtual Error Sync() = 0;
  // Closing twice is harmless; the destructor closes too, ignoring errors.
  virtual Error Close() = 0;
  virtual const std::string& Name() const = 0;
  virtual int Fd() const = 0;
};

// Called for every path of a walk; returning an error stops the walk with it.
// `info` is null when `err` is set (the path could not be read).
using WalkFunc = std::function<Error(const std::string& path, const FileInfo* info, const Error& err)>;

class Fs {
 public:
  virtual ~Fs() = default;
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
  // flags as for open(2) (O_WRONLY|O_CREAT|O_APPEND ...), mode for a new file.
  virtual Result<std::unique_ptr<File>> OpenFile(const std::string& path, int flags, mode_t mode) = 0;
  // Creates or truncates, mode 0666 less the creation mask.
  virtual Result<std::unique_ptr<File>> Create(const std::string& path) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual Error WriteFile(const std::string& path, std::string_view bytes, mode_t mode) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;   // follows links
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;  // does not
  virtual Error Remove(const std::string& path) = 0;
  // Removes a tree; a missing path is no error. Only the path's directory
  // is looked up by name: below it nothing follows a symbolic link, so a
  // link (the path itself or one inside the tree) goes as a link. A file
  // system mounted below the path is left alone, as RemoveAllAt says.
  virtual Error RemoveAll(const std::string& path) = 0;
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  virtual Error Mkdir(const std::string& path, mode_t mode) = 0;
  // Creates the directory and its missing parents; an existing directory is no error.
  virtual Error MkdirAll(const std::string& path, mode_t mode) = 0;
  // Entries sorted by name.
  virtual Result<std::vector<FileInfo>> ReadDir(const std::string& path) = 0;
  // Lexical order, each directory before its contents; the root first.
  // Links are not followed.
  virtual Error Walk(const std::string& root, const WalkFunc& fn) = 0;
  virtual Result<std::string> RealPath(const std::string& path) = 0;
};

// Removes the entry `name` of the directory open at `dirfd`, with everything
// below it; a missing entry is no error. No symbolic link is followed: every
// directory is opened relative to its parent's handle and refused when it is
// a link by then, so a link met anywhere, or swapped in meanwhile, goes as a
// link and its target stays. `shown` is the entry's path for error texts.
//
// The removal stays on the file system of the tree it was given: a directory
// below `name` that is a mount point (of another file system, or a bind
// mount) is not gone into: nothing on it is read or removed. It is skipped,
// the rest of the tree goes, and the call then fails with "unlinkat <path>:
// it is a mount point of another file system" for the first one met; the
// folders above it stay. `name` itself may be a mount point: what is on it goes, and
// removing the mount point then fails as the system says.
//
// Any depth is removed with a few handles and no recursion: a directory is
// closed before the removal goes down into one of its entries, and opened
// again from that entry's ".." (checked to be the same directory) once the
// entry is empty; a directory moved away meanwhile is looked up again from
// `dirfd` by name, and what has left the tree is left alone.
Error RemoveAllAt(int dirfd, const std::string& name, const std::string& shown);
// Entries that RemoveContentsAt leaves; `info` describes the entry itself.
using KeepFunc = std::function<bool(const FileInfo& info)>;
// Removes every entry of the directory open at `dirfd` as RemoveAllAt does,
// except those `keep` (when given) holds on to; the directory itself stays.
// `keep` is asked about the entries of that directory only. An entry that is
// a mount point is skipped and reported as RemoveAllAt does, before `keep` is
// asked about it; so is a mount point anywhere below a folder kept, which is
// gone through (one look at each directory in it, nothing removed) for that.
// The directory at `dirfd` may be a mount point itself. The
// directory is listed again once its entries are gone, and what came into it
// meanwhile goes too, for as many rounds as RemoveAllAt gives one entry;
// after those it fails with "unlinkat <shown>: directory not empty".
Error RemoveContentsAt(int dirfd, const std::string& shown, const KeepFunc& keep = {});

// Whether the directory open at `dirfd` is the root of a mounted file system
// (or of a bind mount), as the removal above tells one.
bool IsMountRoot(int dirfd);

// Whether the directory `path` (a link is not followed), met in a directory
// of the device `dev`, is a mount point as the removal above tells one: the
// root of a mounted file system or of a bind mount, where the system tells
// that, or a directory of another device.
Result<bool> IsMountPointIn(const std::string& path, dev_t dev);
// "<op> <path>: it is a mount point of another file system": what a walk
// that stays on its tree's file system says of a mount point it met.
Error MountPointError(std::string_view op, std::string_view path);

// Points of a tree removal at which a test may change the tree (swap a
// directory for a link, move one away) to see that the removal holds.
enum class RemovalStep {
  kBeforeDescend,  // `path` is a directory that is about to be opened to go into it
  kBeforeAscend,   // `path` was emptied; its parent is about to be opened again from it
};
using RemovalHook = std::function<void(RemovalStep step, const std::string& path)>;
// For tests only: every removal from now on calls `hook` at those points; an
// empty hook ends that. Not for use while a removal runs on another thread.
void SetRemovalHookForTesting(RemovalHook hook);

Fs& FS();
Fs& OSFS();

// The system's temporary location: $TMPDIR, else /tmp.
std::string TempDir();
// Makes a fresh directory with a random name, mode 0700, in the system's
// temporary location (TempDir); `prefix` starts its name.
Result<std::string> MkdirTemp(std::string_view prefix = "");
// Makes a new empty file with a random name in `dir` ("." when empty), with
// `mode` less the creation mask; `prefix` starts its name. Gives its path.
Result<std::string> CreateTemp(const std::string& dir, std::string_view prefix, mode_t mode = 0666);

// Called once the run is ending (pkg/utils/cleanup.h): from then on, any
// thread but the caller that is about to make a path through this package
// (create, open for writing, make a directory, rename) waits for the process
// to end instead, so that nothing new appears while the run's files go.
void HoldNewPaths();

// Path helpers with the usual lexical rules.
std::string Clean(std::string_view path);
std::string Join(std::string_view a, std::string_view b);
std::string Base(std::string_view path);
std::string Dir(std::string_view path);
std::string Ext(std::string_view path);

}  // namespace nerith::fs
