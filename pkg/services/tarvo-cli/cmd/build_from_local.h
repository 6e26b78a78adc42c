// `build-from-local`: packs a directory the operator has already filled into
// a content archive (a tar, by default compressed with Zstandard, and on
// request wrapped into an ISO 9660 image), without the management platform.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::cmd {

// The members of the build context that this command fills; the rest of the
// build context stays empty for it.
struct BuildFromLocalContext {
  std::string LocalPath;  // --local-dir
  std::string OutFile;    // --outfile
  bool ZstCompress = true;
  bool ISO = false;
  bool Debug = false;
  bool Trace = false;
};

// Archives LocalPath (left as it was) into a temporary tar, moves it to
// OutFile, compresses it beside OutFile (<dir>/<base less extension>.zst,
// OutFile removed) and with ISO writes <dir>/<archive base less extension>.iso.
Error buildImageFromLocal(const BuildFromLocalContext& ctx);

}  // namespace nerith::cmd
