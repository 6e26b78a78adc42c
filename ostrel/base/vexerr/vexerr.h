// The back end's error record and its operations.
//
// Every catalogue constructor (kinds.h, generated from kinds.table) hands back
// one record behind the Error interface. A record carries a code (the kind
// name), a message looked up in the translation files, optional data (absent
// and empty differ), the errors that caused it, a component tag, a response
// type and a retry flag.
//
// A record is handled by reference (ErrorPtr); setters change it in place and
// hand back the same record. A record is not locked: one that is still being
// changed belongs to one thread.
//
// C++ names: the plain error contract's text operation is Text() (a member
// cannot share its class's name); String() gives the same text.
//
// Causes are taken by value: a catalogue record given as a cause is copied
// when the new record is built, so later changes to the caller's record do not
// reach into this one and no chain of causes can loop. Absent causes are
// dropped. The renderings follow a chain of causes 10 levels deep at most.
//
// Kinds whose data carries a secret (tokens, pairing codes, OIDC state) mask
// that value ("********") in Text(), Json(), Stack() and the message; Data()
// still gives the caller the value it stored.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/text/value.h"

namespace ostrel::base::vexerr {

using Value = nerith::text::Value;
// Data of a record: text keys in ascending byte order.
using DataMap = nerith::text::Table;

// The layer that raised an error.
using ErrComponent = std::string;
// The class of answer that a service gives for an error.
using ResponseErrType = std::string;

inline constexpr std::string_view ComponentService = "service";
inline constexpr std::string_view ComponentValidate = "validate";
inline constexpr std::string_view ComponentRepository = "repository";
inline constexpr std::string_view ComponentLibrary = "library";
inline constexpr std::string_view ComponentUtil = "util";

// "SeverErr", not "ServerErr": the default of every record.
inline constexpr std::string_view ResponseSeverErr = "SeverErr";
inline constexpr std::string_view ResponseNotFound = "NotFound";
inline constexpr std::string_view ResponseBadRequest = "BadRequest";
inline constexpr std::string_view ResponseForbidden = "Forbidden";
inline constexpr std::string_view ResponseUnAuthorized = "UnAuthorized";
inline constexpr std::string_view ResponseAlreadyExists = "AlreadyExists";

// The deepest level of a chain of causes that the renderings reach (the root
// is level 0).
inline constexpr int kMaxCauseDepth = 10;

class Error;
using ErrorPtr = std::shared_ptr<Error>;
class baseErr;
struct ErrStack;

// An error that a record can hold as a cause: a catalogue record, a plain
// error of the program, or nothing.
class AnyError {
 public:
  AnyError() = default;
  AnyError(std::nullptr_t) {}  // NOLINT: absent
  AnyError(nerith::Error e);   // NOLINT: the empty error is absent
  AnyError(ErrorPtr e);        // NOLINT: a null record is absent
  template <typename T>
    requires std::is_base_of_v<Error, T>
  AnyError(std::shared_ptr<T> e) : AnyError(ErrorPtr(std::move(e))) {}  // NOLINT

  explicit operator bool() const { return record_ != nullptr || static_cast<bool>(plain_); }
  // The catalogue record, or null for a plain error.
  const ErrorPtr& Record() const { return record_; }
  const nerith::Error& Plain() const { return plain_; }
  // The error's text: a record's multi-line text, a plain error's message,
  // "" when absent.
  std::string Text() const;

 private:
  ErrorPtr record_;
  nerith::Error plain_;
};

// The catalogue's error interface; baseErr is its one implementation.
class Error {
 public:
  virtual ~Error() = default;

  // Marks the record and appends the causes' text to the message.
  virtual ErrorPtr AppendCause() = 0;
  // No causes: absent; one: that cause; several: a new record holding them.
  virtual AnyError Cause() const = 0;
  virtual std::vector<AnyError> Causes() const = 0;
  virtual const std::string& Code() const = 0;
  virtual const ErrComponent& Component() const = 0;
  virtual const std::optional<DataMap>& Data() const = 0;
  // The multi-line text form (Sprint of code, message, data and causes).
  virtual std::string Text() const = 0;
  virtual bool IsRetry() const = 0;
  // The map form: "data" and "causes" (texts of the causes' chains).
  virtual DataMap Json() const = 0;
  virtual const std::string& Message() const = 0;
  virtual const ::ostrel::base::vexerr::ResponseErrType& ResponseErrType() const = 0;
  virtual ErrorPtr SetComponent(ErrComponent c) = 0;
  virtual ErrorPtr SetResponseType(::ostrel::base::vexerr::ResponseErrType t) = 0;
  virtual ErrorPtr SetRetryable() = 0;
  // The tree form, 11 levels deep at most.
  virtual std::shared_ptr<ErrStack> Stack() const = 0;
  std::string String() const { return Text(); }
};

// One node of the tree form of an error. Empty fields are left out of its
// JSON form.
struct ErrStack {
  std::string Code;
  std::string Message;
  DataMap Data;
  std::vector<std::shared_ptr<ErrStack>> Causes;

  // {"code":...,"message":...,"data":...,"causes":[...]}, compact, keys of
  // maps in ascending byte order, HTML-safe escaping. Fails on data that JSON
  // cannot hold.
  nerith::Result<std::string> ToJson() const;
};

class baseErr final : public Error, public std::enable_shared_from_this<baseErr> {
 public:
  // Use the builders below.
  baseErr(std::string code, std::string message, std::vector<AnyError> causes, std::optional<DataMap> data);

  ErrorPtr AppendCause() override;
  AnyError Cause() const override;
  std::vector<AnyError> Causes() const override { return causes_; }
  const std::string& Code() const override { return code_; }
  const ErrComponent& Component() const override { return component_; }
  const std::optional<DataMap>& Data() const override { return data_; }
  std::string Text() const override;
  bool IsRetry() const override { return retry_; }
  DataMap Json() const override;
  const std::string& Message() const override { return message_; }
  const ::ostrel::base::vexerr::ResponseErrType& ResponseErrType() const override { return response_; }
  ErrorPtr SetComponent(ErrComponent c) override;
  ErrorPtr SetResponseType(::ostrel::base::vexerr::ResponseErrType t) override;
  ErrorPtr SetRetryable() override;
  std::shared_ptr<ErrStack> Stack() const override;

  bool IsAppendCause() const { return cause_appended_; }
  // Replaces the data; the message is not looked up again.
  std::shared_ptr<baseErr> WithData(std::optional<DataMap> data);
  std::shared_ptr<baseErr> WithResponseType(::ostrel::base::vexerr::ResponseErrType t);
  std::shared_ptr<baseErr> WithRetry(bool retry);

  // Data keys whose values the renderings mask (space-separated).
  void MaskKeys(std::string keys) { secret_keys_ = std::move(keys); }
  // A copy of this record (its cause list copied, the causes themselves kept).
  std::shared_ptr<baseErr> Clone() const;

  // The text form with the causes `depth` levels below the root.
  std::string TextAt(int depth) const;
  // The data as the renderings show it (secrets masked); absent stays absent.
  std::optional<DataMap> ShownData() const;

 private:
  std::string code_;
  std::string message_;
  std::vector<AnyError> causes_;
  std::optional<DataMap> data_;
  bool retry_ = false;
  bool cause_appended_ = false;
  ErrComponent component_;
  ::ostrel::base::vexerr::ResponseErrType response_{ResponseSeverErr};
  std::string secret_keys_;
};

// The catalogue record behind an error, or null.
baseErr* AsRecord(const AnyError& e);

// Builders. Absent causes are dropped and records are copied (see above).
// The message is WithTemplate of the code (or message ID) with the data when
// the data is present, even empty, and WithID of it when the data is absent.
std::shared_ptr<baseErr> NewVexerr(std::string_view code, std::optional<DataMap> data, const AnyError& cause);
std::shared_ptr<baseErr> NewVexerrWithLocalize(std::string_view code, std::string_view message_id,
                                               std::optional<DataMap> data, const AnyError& cause);
std::shared_ptr<baseErr> NewVexerrs(std::string_view code, std::optional<DataMap> data,
                                    const std::vector<AnyError>& causes);

// True for a catalogue record of component "service" or "validate".
bool IsServiceError(const AnyError& e);

// "code: message", then "\n\tdetail", "\ndata: {json}" and "\ncaused by: text"
// where present.
std::string Sprint(std::string_view code, std::string_view message, std::string_view detail, const AnyError& cause,
                   const std::optional<DataMap>& data);
// The map form from cause texts and data (either may be absent).
DataMap Jprintf(const std::optional<std::vector<std::string>>& causes, const std::optional<DataMap>& data);
// A map form (or any data) as compact JSON text, as Sprint writes data; fails
// on values that JSON cannot hold.
nerith::Result<std::string> JsonText(const DataMap& data);
// The texts of the errors joined by `sep`.
std::string SprintErrs(const std::vector<AnyError>& errs, std::string_view sep);
// The message texts of the causes' chains joined by "; ".
std::string mergeCauses(const std::vector<AnyError>& causes);

// A list of errors that is itself an error: the members' texts joined by
// line breaks.
struct errs {
  std::vector<AnyError> items;
  std::string Text() const;
};

// An error record paired with an HTTP status code. It forwards the record's
// operations but its text, which is reached through the member Error.
struct HttpResponseError {
  ErrorPtr Error;
  int StatusCode = 0;

  ErrorPtr AppendCause() { return Error->AppendCause(); }
  AnyError Cause() const { return Error->Cause(); }
  std::vector<AnyError> Causes() const { return Error->Causes(); }
  const std::string& Code() const { return Error->Code(); }
  const ErrComponent& Component() const { return Error->Component(); }
  const std::optional<DataMap>& Data() const { return Error->Data(); }
  bool IsRetry() const { return Error->IsRetry(); }
  DataMap Json() const { return Error->Json(); }
  const std::string& Message() const { return Error->Message(); }
  const ::ostrel::base::vexerr::ResponseErrType& ResponseErrType() const { return Error->ResponseErrType(); }
  ErrorPtr SetComponent(ErrComponent c) { return Error->SetComponent(std::move(c)); }
  ErrorPtr SetResponseType(::ostrel::base::vexerr::ResponseErrType t) { return Error->SetResponseType(std::move(t)); }
  ErrorPtr SetRetryable() { return Error->SetRetryable(); }
  std::shared_ptr<ErrStack> Stack() const { return Error->Stack(); }
  std::string String() const { return Error->String(); }
};

}  // namespace ostrel::base::vexerr
