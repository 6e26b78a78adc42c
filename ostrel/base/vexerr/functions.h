// The functions that stand beside the catalogue's kinds: localisation of kind
// names and messages, the pairing of an error with an HTTP status code, and
// the guard that reports a failure escaping a routine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/base/vexerr/vexerr.h"

namespace ostrel::base::vexerr {

// The translation of a kind name, or the name itself when none exists.
std::string GetKindStr(std::string_view kind);
// The text of a message ID with the values as template values.
std::string Localize(std::string_view message_id, const DataMap& values);
// The text of a message ID.
std::string LocalizeMessage(std::string_view message_id);

// The RequestError record of method, path, response and cause, paired with
// the status code (which is not stored in the record's data).
std::shared_ptr<HttpResponseError> HttpResponseErr(std::string_view method, std::string_view path,
                                                   std::string_view response, int status_code,
                                                   const AnyError& cause);
// Pairs the error, unchanged, with the status code.
std::shared_ptr<HttpResponseError> NewHttpResponseError(ErrorPtr err, int status_code);

// The guard for a failure (an exception) that escapes a routine. Called in a
// catch block, it writes to standard output "Panic recovered : <name>" and
// "PANIC: <what>" with a stack trace, and hands the failure back as an error
// for the routine to return, so that its caller sees it. Called with no
// exception in flight, it prints nothing and gives the empty error.
nerith::Error HandlePanicError(std::string_view name);

// Runs the routine under the guard: the empty error when it returns, the
// guard's error when it throws.
nerith::Error RunGuarded(std::string_view name, const std::function<void()>& routine);

}  // namespace ostrel::base::vexerr
