// Reading a built content archive for `deploy`: unpacking it (plain tar or
// Zstandard-compressed) into a directory while decoding its content
// metadata, and working out which image directories of the archive hold the
// image archives to push.
#pragma once

#include <string>
#include <vector>

#include "domain/content_metadata.h"
#include "platform/errors/error.h"

namespace nerith::export_ {

struct ImagesListAndMetadata {
  std::vector<std::string> paths;     // the files written, in archive order
  domain::ContentMetadata metadata;   // empty when the archive holds none
  Error err;                          // set on failure, with the paths so far
};

// Unpacks the archive at `archive` into `dest`. A path ending in ".zst" is
// read through a Zstandard decoder, any other as a plain tar. Every entry is
// placed below `dest` under its cleaned name (a leading "/" included); a name
// leading out of `dest` is refused. Entries whose name contains
// "content-metadata.json" are decoded, not written; the last one wins.
// Entries other than directories are written as regular files (mode 0600),
// never as links.
ImagesListAndMetadata GetImagesListAndMetadata(const std::string& archive, const std::string& dest);

// The image directories, relative to the archive root, to search for image
// archives: "images/provider" and "images/zorvik" per profile carrying such
// an image, then "app/images" and "images" when the app or core layer lists
// images.
std::vector<std::string> GetAllImagePathsToPush(const domain::ContentMetadata& metadata);

// The image references of one layer across all profiles, in order. For the
// layers "core" and "app", agent images ("edge/zorvik") are left out.
std::vector<std::string> getAllImages(const std::string& layer, const domain::ContentMetadata& metadata);

}  // namespace nerith::export_
