// File operations through a file-system handle.
//
// Every operation works through the handle it is given, creates missing
// directories with mode 0750 and logs its own failures at error level before
// returning them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/fs/fs.h"
#include "pkg/utils/cleanup.h"
#include "platform/errors/error.h"

namespace nerith::utils {

// Writes `bytes` to dir/name (cleaned), creating `dir` and its parents first
// and replacing an existing file. Only `dir` is created: a name holding
// further directories needs them to exist.
Error CreateFile(fs::Fs& fsys, const std::string& dir, const std::string& name, std::string_view bytes);
// How CreateWholeFile takes the name.
struct WholeFile {
  // Of the new file, less the creation mask.
  mode_t mode = 0666;
  // When given, the file takes the name only where nothing stands
  // (PartialOutput::CommitNoReplace), and this receives the registration of
  // its removal, held to the file written (ScopedRemoval::ForFileMadeBy).
  ScopedRemoval* claim = nullptr;
};

// CreateFile for an output of the run: the bytes go to a PartialOutput that
// takes the name only once all of them are written, so the name never shows a
// cut file, and the messages are CreateFile's.
Error CreateWholeFile(fs::Fs& fsys, const std::string& dir, const std::string& name, std::string_view bytes,
                      const WholeFile& how = {});

// Whether an output at `path` is written into rather than replaced (see
// PartialOutput): the path stands and is, or leads through links to,
// something other than a regular file or a folder, or it is a link that
// leads to the run's own standard output or error.
bool WrittenInto(fs::Fs& fsys, const std::string& path);

// An output of the run, written under a temporary name in the folder of its
// final path ("<name>.partial-" and ten random characters) and renamed to the
// final path once whole. Until Commit the temporary file is registered with
// the run's clean-up, so an interrupted or failed run leaves it nowhere;
// dropping the object without Commit removes it.
//
// A final path that stands and is, or leads through links to, something
// other than a regular file or a folder (a terminal or other device, a pipe,
// a socket: /dev/stdout) is never replaced: the temporary file is made in the
// system's temporary location ($TMPDIR, else /tmp) instead, and Commit writes
// its bytes into the final path. So is a link that leads to the run's own
// standard output or error sent to a file (/dev/stdout with "> file").
// Commit opens the final path by name again and writes only into the very
// file Create saw there, and into a regular file only as the run's own
// standard output or error: whatever took the name meanwhile gets nothing.
class PartialOutput {
 public:
  // Creates the empty temporary file (`mode` less the creation mask) for
  // the writer; the final path's folder must exist.
  static Result<PartialOutput> Create(fs::Fs& fsys, const std::string& finalPath, mode_t mode = 0666);

  // The temporary file.
  const std::string& path() const { return temp_.path(); }
  const std::string& finalPath() const { return final_; }
  // Whether Commit writes into the final path (WrittenInto).
  bool writesInto() const { return into_; }
  // Renames the temporary file to the final path, replacing a file there.
  Error Commit();
  // Takes the final path only where nothing stands: a file, folder, link or
  // anything else there (also one that came after Create) makes it fail with
  // an error of kind kExist ("rename <final>: file exists") and stays as it
  // is. With `removal`, the file is registered for removal in the same step
  // (ScopedRemoval::ForFileMadeBy) and the registration goes there.
  Error CommitNoReplace(ScopedRemoval* removal = nullptr);

 private:
  PartialOutput() = default;
  Error writeInto();
  fs::Fs* fsys_ = nullptr;
  std::string final_;
  bool into_ = false;  // written into the final path, not renamed to it
  std::pair<dev_t, ino_t> seen_{};  // the file written into, as Create saw it
  ScopedRemoval temp_;
};

// Makes the folder `dir` of an output of the run with its missing parents
// (mode 0750 less the creation mask), as MkdirAll does. Every folder made
// here is registered with the run's clean-up: when the run fails or is
// interrupted, each of them still empty goes again, the deepest first, up to
// the first folder that was there before. A folder that was there stays on
// every way out. Gives the folders made, the outermost first.
Result<std::vector<std::string>> MakeOutputFolder(fs::Fs& fsys, const std::string& dir);

// Copies the bytes of `src` to `dst`, creating the destination's directory.
// Paths that are equal after cleaning copy nothing. Mode, owner and times of
// the source are not carried over.
Error CopyFile(fs::Fs& fsys, const std::string& src, const std::string& dst);

// Copies `src` to `dst` and then removes `src`. A failed copy leaves the
// source in place; a failed removal is returned (the destination exists then).
Error MoveFile(fs::Fs& fsys, const std::string& src, const std::string& dst);

// Copies the tree below `srcDir` into `dstDir`: files of the target are
// replaced, other files of the target stay. Links are copied through to
// their targets.
Error CopyLocalContentToTargetDir(fs::Fs& fsys, const std::string& srcDir, const std::string& dstDir);

// Logs every path of the tree below `dir` (the directory first) at info level.
Error PrintDirContent(fs::Fs& fsys, const std::string& dir);

// True when `path` (links followed) exists and is not a directory.
bool FileExists(fs::Fs& fsys, const std::string& path);

}  // namespace nerith::utils
