// User data: reading, the published JSON schema and validation.
#pragma once

#include <string>
#include <string_view>

#include "domain/user_data.h"
#include "pkg/fs/fs.h"
#include "platform/errors/error.h"
#include "platform/schema/schema.h"

namespace nerith::utils {

inline constexpr std::string_view kCloudConfigHeader = "#cloud-config";
inline constexpr std::string_view kDeviceUserDataPath = "/run/zorvik/userdata";

// Reads one YAML document into `ci` by the user data's YAML keys: unknown keys
// are ignored, flags follow YAML 1.1 ("yes" is true), and so do merge keys
// ("<<"), members the document does not name keep their values. Values that do not fit their member are
// reported together after the rest was read; no document gives "EOF".
Error ReadCloudInit(std::string_view data, domain::CloudInit& ci);

// Reads the file at `path` through `fsys` with ReadCloudInit. An open failure
// is logged at debug level and returned unchanged.
Error ReadCloudInitFromFile(fs::Fs& fsys, const std::string& path, domain::CloudInit& ci);

// "cluster-" and the cluster id of the device's user data, or empty when the
// file is missing, unreadable or names no cluster.
std::string GetClusterNamespace();

// True when the first line, without trailing blanks, is exactly "#cloud-config".
bool HasCloudConfigHeader(std::string_view data);

// The JSON schema of CloudInit. Internal members (the root key `cluster`)
// appear only in a development build.
Result<schema::Schema> ReflectCloudInitSchema();
// The same with the internal members chosen by the caller.
Result<schema::Schema> ReflectCloudInitSchema(bool include_internal);

// Checks that `data` is JSON or YAML and, unless `schema_json` is empty,
// that it satisfies the schema. With an empty schema only the syntax is
// checked and a warning is logged.
Error ValidateBytes(std::string_view data, std::string_view schema_json);

// Replaces `data` with its JSON form (JSON input is kept as it is; YAML merge
// keys are expanded). With `json_only`, input that is not JSON fails.
Error preValidationChecks(std::string& data, bool json_only);

// Cross-field rules of the agent block's installation and management modes.
Error CustomCloudInitValidations(const domain::CloudInit& ci);

}  // namespace nerith::utils
