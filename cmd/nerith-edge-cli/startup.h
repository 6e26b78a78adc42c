// Start-up of the nerith-edge executable: the embedded image tool is put on
// disk (or left alone when the copy there is the same), then the command tree
// runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::entry {

// One file of the read-only file set inside the executable.
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};
using EmbeddedFiles = std::span<const EmbeddedFile>;

// The bytes of the embedded file `name`, e.g. "binary/cosign".
Result<std::string_view> ReadEmbeddedFile(EmbeddedFiles files, std::string_view name);

// Writes the embedded image tool into the image tool directory, under the
// name of its MD5 digest (utils::ImageToolFileName), unless the file of that
// name there has that digest; then records the digest, so that
// utils::ImageToolPath names the file. Files of other names, other builds'
// tools, are left alone. Logs its failures.
Error ensureBinaryExists(EmbeddedFiles files);
// True when `path` exists with the digest of `content`. A differing file, or
// one whose digest cannot be read, is left for the write to replace.
bool isBinaryExistAndSame(const std::string& path, std::string_view content);
// The MD5 digest of a file as 32 lowercase hexadecimal digits.
Result<std::string> getMD5Checksum(const std::string& path);

// Puts the chart library adapter into the process-wide chart handler slot.
void installChartHandler();

// The entry point's steps after the command tree is built: the image tool,
// the chart handler, the command. Returns the exit status.
int Main(const std::vector<std::string>& args, EmbeddedFiles files);

}  // namespace nerith::entry
