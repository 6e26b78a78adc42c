// The working directory of a build, /tmp/xqc-<name>: its name, its claim by
// one run (lock, safe open, clean start) and its release.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::cmd {

// Refuses a content name that cannot be a single path element: empty, ".",
// ".." or holding "/". Such names come from documents and command lines and
// form the working directory /tmp/xqc-<name>.
Error CheckContentName(const std::string& name);

// The working directory of a build named `name`.
std::string ContentDirFor(const std::string& name);

// Takes the working directory `dir` for this run: its lock, held for the rest
// of the run (a second run of the same name fails at once), then a clean
// start: whatever an earlier run left there goes, except, with keepPacks, the
// pack files that a metadata-only run left for a later build. Until
// releaseWorkingDirectory the directory goes on every way out of the run.
Error claimWorkingDirectory(const std::string& dir, bool keepPacks);
// Ends the claim: the directory is removed now, or it stays for a later
// build (--metadata-only). Its lock is held until the run ends.
void releaseWorkingDirectory(bool remove);

}  // namespace nerith::cmd
