#include "pkg/export/stream_helpers.h"

#include <fmt/format.h>

#include "pkg/fs/fs.h"
#include "platform/logging/logger.h"

namespace nerith::export_ {

Result<domain::ContentMetadata> ReadMetadata(io::Reader& reader) {
  auto bytes = io::ReadAll(reader);
  if (!bytes) {
    logging::Errorf("Failed to read from stream {}", bytes.error());
    return Fail(bytes.error());
  }
  domain::ContentMetadata metadata;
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

Error CreateFile(const std::string& dir, const std::string& name, std::string_view bytes) {
  auto& fsys = fs::FS();
  const std::string path = fs::Clean(fmt::format("{}/{}", dir, name));
  if (auto err = fsys.MkdirAll(dir, 0750)) {
    logging::Errorf("Failed to create directory {}", err);
    return err;
  }
  auto file = fsys.Create(path);
  if (!file) {
    logging::Errorf("Failed to create file {} with error {}", fs::Base(path), file.error());
    return file.error();
  }
  if (auto err = (*file)->Write(bytes)) {
    logging::Errorf("Failed to write data into file {} with error {}", fs::Base(path), err);
    return err;
  }
  (*file)->Close();
  return {};
}

}  // namespace nerith::export_
