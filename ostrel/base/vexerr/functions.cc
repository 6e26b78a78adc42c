/*
 * Looks up kind names and messages, pairs errors with HTTP status codes, and turns exceptions that
 * escape a routine into returned errors. RunGuarded calls the routine and, from its catch block,
 * HandlePanicError, which needs the exception still in flight to identify it, print a report and
 * build the error.
 */
#include "ostrel/base/vexerr/functions.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include <fmt/format.h>

#include "ostrel/base/vexerr/kinds.h"
#include "ostrel/base/vexerr/localize.h"

namespace ostrel::base::vexerr {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that cannot be demangled is used raw. The demangled buffer is malloc'ed, hence the free
  // below, which accepts null.
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

// The frames of the calling thread's stack, one a line.
std::string Frames() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Without symbol names the bare addresses are printed instead.
    out += names ? names[i] : fmt::format("{}", frames[i]);
    out += '\n';
  }
  // The names share one malloc'ed block, so a single free releases them all.
  std::free(names);
  return out;
}

void Print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string GetKindStr(std::string_view kind) {
  if (detail::Exists(kind)) return detail::ByID(kind);
  return std::string(kind);
}

std::string Localize(std::string_view message_id, const DataMap& values) {
  return detail::ByTemplate(message_id, values);
}

std::string LocalizeMessage(std::string_view message_id) { return detail::ByID(message_id); }

std::shared_ptr<HttpResponseError> HttpResponseErr(std::string_view method, std::string_view path,
                                                   std::string_view response, int status_code,
                                                   const AnyError& cause) {
  return NewHttpResponseError(RequestError(method, path, response, cause), status_code);
}

std::shared_ptr<HttpResponseError> NewHttpResponseError(ErrorPtr err, int status_code) {
  return std::make_shared<HttpResponseError>(HttpResponseError{std::move(err), status_code});
}

nerith::Error HandlePanicError(std::string_view name) {
  std::exception_ptr p = std::current_exception();
  if (!p) return {};
  std::string type = "unknown";
  std::string what = "unknown failure";
  try {
    // Rethrowing lets the handlers below sort the exception by type; p keeps it alive meanwhile.
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    type = Demangle(typeid(e).name());
    what = e.what();
  } catch (const char* s) {
    type = "const char*";
    what = s ? s : "";
  } catch (const std::string& s) {
    type = "std::string";
    what = s;
  } catch (...) {
    // For other types only the type name can be found, so what stays "unknown failure".
    if (const std::type_info* t = abi::__cxa_current_exception_type()) type = Demangle(t->name());
  }
  Print(fmt::format("Panic recovered : {}\n", name));
  std::string trace = fmt::format("{} {}\n{}", type, what, Frames());
  Print(fmt::format("PANIC: {}\nStack Trace:\n{}\n", what, trace));
  return nerith::Error::New(fmt::format("panic in {}: {}", name, what));
}

nerith::Error RunGuarded(std::string_view name, const std::function<void()>& routine) {
  try {
    routine();
  } catch (...) {
    return HandlePanicError(name);
  }
  return {};
}

}  // namespace ostrel::base::vexerr
