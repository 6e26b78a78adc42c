/*
 * Drains a stream into memory and then either decodes the bytes as JSON content metadata or hands
 * them to the file writer, so nothing is parsed or written when reading fails.
 */
#include "pkg/export/stream_helpers.h"

#include "pkg/fs/fs.h"
#include "pkg/utils/file_utils.h"
#include "platform/logging/logger.h"

namespace nerith::export_ {

Result<domain::ContentMetadata> ReadMetadata(io::Reader& reader) {
  auto bytes = io::ReadAll(reader);
  if (!bytes) {
    logging::Errorf("Failed to read from stream {}", bytes.error());
    return Fail(bytes.error());
  }
  domain::ContentMetadata metadata;
  // A decode failure returns only the error, so metadata that was filled in part does not reach
  // the caller.
  if (auto err = json::Unmarshal(*bytes, metadata)) {
    logging::Errorf("Failed to unmarshal {}", err);
    return Fail(err);
  }
  return metadata;
}

Error writeStreamToFile(const std::string& dir, io::Reader& reader, const std::string& name) {
  auto bytes = io::ReadAll(reader);
  if (!bytes) {
    logging::Errorf("Failed to read from stream {}", bytes.error());
    return bytes.error();
  }
  return CreateFile(dir, name, *bytes);
}

// The same file writing as the utils package, through the first handle.
Error CreateFile(const std::string& dir, const std::string& name, std::string_view bytes) {
  return utils::CreateFile(fs::FS(), dir, name, bytes);
}

}  // namespace nerith::export_
