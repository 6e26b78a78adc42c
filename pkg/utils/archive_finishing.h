// Archive finishing: the filled working directory of a content build becomes
// the content archive in its own archive directory beside the output path,
// by default replaced by its Zstandard form, and on request an ISO 9660 image
// that holds the archive.
//
// With D the directory of OutFile, B its last element and S the name suffix:
//   archive directory  D/content-S
//   tar archive        D/content-S/core-B-S.tar   (compressed: .zst in its place)
//   ISO image          D/core-B-S.iso             (the archive directory is removed)
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::utils {

// What archive finishing needs of the build context.
struct ArchiveFinishingOptions {
  std::string ContentDirPath;  // the working directory
  std::string OutFile = "tarvo-content";
  bool ZstCompress = true;
  bool ISO = false;
  // With ISO: the key to sign the archive with before the ISO step removes the
  // archive directory; the ".sig" (named after the archive) is written beside
  // the ISO image. Left empty when the archive is not to be signed.
  std::string PrivateKey;
  // With ISO: this run made the archive directory (createTarFiles tells),
  // which the ISO step removes again when nothing else is left in it.
  bool ArchiveDirMade = false;
};

// Makes the folder of OutFile (mode 0750, with its missing parents) when it
// is missing and checks that a file can be written in it, so that a build
// whose archive could not be stored fails before its downloads, with the
// first failure's own cause: "cannot write the output folder D: <cause>".
// The folders it makes go again when the run fails or is interrupted while
// they are empty (MakeOutputFolder).
Error PrepareOutputFolder(const ArchiveFinishingOptions& ctx);

// Archives the working directory (kind "core"), removing its files as they
// are archived; gives the tar's path in the archive directory, and in
// *dir_made whether this run made that directory. The tar takes its name
// only once whole; an archive directory made for it goes again when the run
// fails or is interrupted with the directory empty. Without ISO an earlier
// archive's signature under the tar's signature name is removed first; when
// it cannot be, the tar does not take its name. (With ISO the archive is
// only the image's input and goes again: the signature is left alone unless
// the image cannot be made and the archive stays.) With ZstCompress the tar is
// made together with its compressed form in one pass (OnePassTar), which
// createZstFiles then takes; the files go once that form is whole.
Result<std::string> createTarFiles(const std::string& suffix, const ArchiveFinishingOptions& ctx,
                                   bool* dir_made = nullptr);
Result<std::string> createTarFile(const std::string& suffix, const std::string& kind, const ArchiveFinishingOptions& ctx,
                                  bool* dir_made = nullptr);
// Compresses the tar (removing it); an empty path when ZstCompress is off.
Result<std::string> createZstFiles(const std::string& tar_path, const ArchiveFinishingOptions& ctx);
// With ISO on, wraps the archive into D/<archive name less extension>.iso,
// then removes the archive from the archive directory, and the directory
// only when this run made it (ArchiveDirMade) and nothing else is left in
// it. A signature named after the archive is not this run's (no step of the
// ISO road signs into that directory) and stays. When the image cannot be made, the archive stays, and an
// earlier archive's signature beside it goes. A failure to sign the archive
// (PrivateKey set) does not fail the step, the image being whole: it goes to
// *sign_error (none on success) for the signing step to report.
Error createIsoFiles(const std::string& archive_path, const ArchiveFinishingOptions& ctx, Error* sign_error = nullptr);

// Runs mkisofs for an image holding only the archive file (volume
// "tarvocontent"), every output line logged at info level; the image takes
// its name once the tool has finished it. source_dir is not used.
Error GenerateIsoFromContent(const std::string& archive_path, const std::string& source_dir, const std::string& iso_path);

// Copies the bytes of a regular file (links followed) to dst, replacing it.
Error copyFile(const std::string& src, const std::string& dst);

}  // namespace nerith::utils
