// The `upload` command: sends one archive to an edge appliance's upload
// service as a streamed multipart form over plain HTTP.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::fs {
class Fs;
}

namespace nerith::cmd {

struct UploadFlags {
  std::string file;
  bool app = false;  // accepted, not read
  bool clusterExport = false;
  std::string token;
  std::string port;
};
UploadFlags& uploadFlags();

// The upload URL for the appliance address of the command line: a host name,
// an IPv4 address or an IPv6 address (bare, or in brackets), optionally with
// ":<port>" (IPv6 in brackets then). An address that carries a port uses it;
// otherwise `port` (the --port value) is taken. A malformed address or port
// is refused: nothing may be sent to a guess. A host that reads as a number
// is taken only as four decimal numbers 0-255 without leading zeros: other
// numeric forms ("127.1", "0x7f.1", "010.0.0.1", "2130706433", a trailing
// dot) name another address than they seem to, and are refused.
//   "10.0.0.5", "5082"       -> "http://10.0.0.5:5082/upload"
//   "10.0.0.5:9000", "5082"  -> "http://10.0.0.5:9000/upload"
//   "[fe80::1]:9000", "5082" -> "http://[fe80::1]:9000/upload"
//   "fe80::1", "5082"        -> "http://[fe80::1]:5082/upload"
Result<std::string> ApplianceUploadURL(const std::string& address, const std::string& port);

// POSTs the file to `url` as the multipart form `file` (base name,
// application/octet-stream) then `package-type`, with chunked transfer and
// Basic authentication as "tarvo" with the token. A background task writes
// the form into a pipe the request reads; a byte progress bar on standard
// output follows the file's bytes as the request takes them, and its line
// ends before the next log entry. The answer body is logged at info level.
// Fails when the file is not a regular file or cannot be read, the request
// cannot be made or sent, or the appliance answers with a status outside 2xx
// (the error then gives the status and the appliance's message). The file is
// checked and sent as it was opened: its size then is what is sent, and a
// file that ends before it or goes on past it has changed while it was sent;
// so has one whose size or modification time (fstat on the open file, to
// the nanosecond) after its last byte is not what it was before its first,
// as after a rewrite at the same size. A change of its status alone (its
// access time, mode or owner) is not a change of what is sent.
// A read failure or such a change in the middle of the file aborts the
// request, so the appliance never sees a whole form, and is the error
// returned.
Error UploadingContentToAppliance(const std::string& url, const std::string& filePath,
                                  const std::string& packageType, const std::string& token);
// The same, with the file read through `fsys` (the operating system's handle
// above).
Error UploadingContentToAppliance(fs::Fs& fsys, const std::string& url, const std::string& filePath,
                                  const std::string& packageType, const std::string& token);

}  // namespace nerith::cmd
