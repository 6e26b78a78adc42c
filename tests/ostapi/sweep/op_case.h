// One generated operation as the operation sweep sees it: the request it must
// send when every parameter is set, the answer to give it, and the call that
// sets every parameter and reports what the result holds. The generator writes
// one table of these per client package (sweep.cc, a test-only library).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostapi/apiutil/transport/client_api.h"
#include "platform/errors/error.h"
#include "platform/openapi/model.h"

namespace nerith::testing::sweep {

// What the sweep hands to a call.
struct Inputs {
  // The JSON text of a full sample of a body record (seed 0, 1, ...).
  std::function<std::string(const openapi::ModelDesc&, int seed)> sample;
  // A fresh file part for a file parameter.
  std::function<std::shared_ptr<ostapi::transport::NamedReader>()> file;
};

// What the result of a call holds.
struct Outcome {
  Error error;
  std::string payload;                         // a record, list or text as JSON or text; a download's bytes
  std::map<std::string, std::string> headers;  // response header -> the record's field
};

enum class Payload { kNone, kRecord, kRecordList, kText, kBytes };

struct OpCase {
  const char* id;
  const char* method;
  const char* raw_path;      // as sent: every path value "p/<wire> x", escaped
  const char* raw_query;     // as sent, names in bytewise order
  const char* header_name;   // the header parameter, or ""
  const char* header_value;
  const char* content_type;  // the request's Content-Type (a prefix for multipart), or "" for none
  int status;
  const char* answer_type;   // the media type the answer is given in
  std::vector<const char*> response_headers;
  Payload payload;
  const openapi::ModelDesc* payload_model;  // kRecord, kRecordList
  Outcome (*call)(std::shared_ptr<ostapi::transport::ClientTransport> transport, const Inputs& in);
};

}  // namespace nerith::testing::sweep
