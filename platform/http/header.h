// Header maps with canonical names, URLs, escaping and form encoding.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::http {

// The first letter and every letter after a hyphen in upper case, the rest in
// lower case: "content-type" -> "Content-Type", "ApiKey" -> "Apikey". A name
// holding a blank or another character that no header name may hold is
// returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Header names are stored in canonical form; values in the order given.
class Header {
 public:
  void Set(std::string_view name, std::string value);
  void SetValues(std::string_view name, std::vector<std::string> values);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value, or the empty text.
  std::string Get(std::string_view name) const;
  // All values, or an empty list.
  const std::vector<std::string>& Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::map<std::string, std::vector<std::string>>& All() const { return m_; }
  bool empty() const { return m_.empty(); }

 private:
  std::map<std::string, std::vector<std::string>> m_;
};

// Query and form values: sorted by name when encoded.
using Values = std::map<std::string, std::vector<std::string>>;

// Escapes a text to sit inside one path segment ("/" -> "%2F", " " -> "%20").
std::string PathEscape(std::string_view s);
// Escapes a text for a query or a form value (" " -> "+").
std::string QueryEscape(std::string_view s);
// Undoes QueryEscape (plus_is_space) or PathEscape.
Result<std::string> Unescape(std::string_view s, bool plus_is_space);
// "a=1&b=x+y", names in sorted order, each name's values in order.
std::string EncodeValues(const Values& v);
// Parses "a=1&b=x+y"; malformed pairs are skipped.
Values ParseQuery(std::string_view q);

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // raw "user:password", rarely used
  std::string host;      // host name or [v6], with ":port" when given
  std::string path;      // escaped form, as it goes on the wire ("" or starting with "/")
  std::string raw_query;
  std::string fragment;

  static Result<Url> Parse(std::string_view s);
  // Resolves a reference (a Location header) against this URL.
  Result<Url> Resolve(std::string_view ref) const;
  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;      // the explicit port, or empty
  // The explicit port, else 443 for https and 80 for http.
  std::string PortOrDefault() const;
  std::string RequestUri() const;  // path (or "/") and "?query"
  std::string String() const;
  // The URL text with any password in the user info replaced by "xxxxx".
  std::string Redacted() const;
};

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view StatusText(int code);

}  // namespace nerith::http
