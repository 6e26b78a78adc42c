// Reading the content metadata from a stream, and writing streams or bytes
// into files under a directory created on demand.
//
// Streams are io::Reader objects (platform/io): a file, an in-memory pipe fed
// by another task, or bytes in memory. Each helper reads its stream to the end
// and holds the bytes in memory.
#pragma once

#include <string>
#include <string_view>

#include "domain/content_metadata.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace nerith::export_ {

// Decodes the whole stream as a content metadata document. Failures are
// logged ("Failed to read from stream ...", "Failed to unmarshal ...").
Result<domain::ContentMetadata> ReadMetadata(io::Reader& reader);

// Reads the whole stream and writes it to dir/name with CreateFile.
Error writeStreamToFile(const std::string& dir, io::Reader& reader, const std::string& name);

// Writes `bytes` to "<dir>/<name>" through fs::FS(), creating `dir` (0750)
// and its parents. Only `dir` is created: further directories in `name`
// must exist. An existing file is replaced.
Error CreateFile(const std::string& dir, const std::string& name, std::string_view bytes);

}  // namespace nerith::export_
