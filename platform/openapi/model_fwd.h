// The part of the model runtime that generated model headers use inline:
// the operations over a descriptor, declared without the descriptor types.
// See model.h for the model interface.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/openapi/failure.h"
#include "platform/openapi/ptr.h"

namespace nerith::json {
class Value;
class Writer;
}  // namespace nerith::json

namespace nerith::openapi {

struct ModelDesc;
struct ListTypeDesc;
struct EnumList;
class Formats;

Failure Validate(const ModelDesc& d, const void* obj, const Formats* formats);
void Encode(const ModelDesc& d, const void* obj, json::Writer& w);
Result<std::string> Marshal(const ModelDesc& d, const void* obj);
Error Decode(const ModelDesc& d, void* obj, const json::Value& v);
Error Unmarshal(const ModelDesc& d, void* obj, std::string_view text);
Failure ValidateList(const ListTypeDesc& d, const void* list, const Formats* formats);
void EncodeList(const ListTypeDesc& d, const void* list, json::Writer& w);
Error DecodeList(const ListTypeDesc& d, void* list, const json::Value& v);
Failure ValidateEnumType(const EnumList& list, std::string_view value);

}  // namespace nerith::openapi
