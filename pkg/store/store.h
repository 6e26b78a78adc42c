// The device's state and token files.
//
// On an edge host the agent keeps its state in a YAML file and the device
// token in token files. This package reads the device token for the platform
// handler: from the current token file, or, on a host set up by an older
// agent, from the state file or the legacy token file, after which the token
// is written to the current file. Every failure comes back as an error;
// nothing is logged here.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "platform/record/record.h"
#include "pkg/fs/fs.h"

namespace nerith::store {

// The agent's state file; this package reads and writes `AuthToken` only and
// carries every other field through unchanged.
struct Store {
  std::string AuthToken;  // base64, standard alphabet with padding
  std::string SiteName;
  std::string ClusterId;
  bool IsXqcApplied = false;
  std::string HarborPwd;
  std::string CpUpgradeHash;
  std::string WorkerUpgradeHash;
  std::string HostName;
  std::string VipType;
  std::string ProjectUid;
  std::string TenantUid;
  std::string TempUserName;
  std::string TempUserStatus;
  std::string TunnelStatus;
  bool operator==(const Store&) const = default;
};
const record::Type& Describe(const Store*);

// Where the files live. The defaults are the host's; tests point them under
// a temporary root.
struct Paths {
  std::string state_file = "/oem/.zorvik-state";
  std::string token_file = "/oem/.varnhold/authToken";
  std::string legacy_token_file = "/opt/varnhold/.ostrelAuthToken";
};
Paths GetPaths();
void SetPaths(Paths paths);
// The handle the state-file operations use; by default fs::FS().
void SetStateFs(fs::Fs* handle);

// Reads the state file; a missing file gives an empty record.
Result<Store> readFile();
// Writes the record to the state file (mode 0600) through a temporary file in
// the same directory that is synced and renamed over the old one.
Error persist(const Store& s);
// The token from the state file, else from the legacy token file (which is
// then recorded in the state file).
Result<std::string> LegacyGetAuthToken();
// The content of the legacy token file.
Result<std::string> getOstrelAuthToken();
// The device token: the token file's content, else the legacy token, which
// is then written to the token file.
Result<std::string> AuthToken(fs::Fs& fsys);
// Writes the token file (mode 0600) in a directory only its owner can enter.
Error PersistAuthToken(fs::Fs& fsys, const std::string& token);

}  // namespace nerith::store
