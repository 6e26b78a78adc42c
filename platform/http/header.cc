/*
 * Converts header names, query text and URLs between their wire form and the parts callers work
 * with. Header passes each name through CanonicalHeaderKey before it touches the map, which makes
 * lookups ignore case for valid names. The escaping functions share one encoder, and EncodeValues
 * and ParseQuery build on them. Url::Parse cuts a URL into fields that keep their escapes, and
 * Resolve, String and the other methods work from those fields. Excerpt and StatusText supply
 * short display texts.
 */
#include "platform/http/header.h"
#include "platform/http/excerpt.h"

#include <algorithm>
#include <cctype>

namespace nerith::http {

namespace {
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
const std::vector<std::string>& EmptyList() {
  // Values returns a reference, so the empty answer must outlive the call.
  static const std::vector<std::string> e;
  return e;
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    // One bad character keeps the whole name as given, so "my key" and "My key" stay separate
    // entries.
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Decides the case of the next character: "x-api-KEY" becomes "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string value) { m_[CanonicalHeaderKey(name)] = {std::move(value)}; }
void Header::SetValues(std::string_view name, std::vector<std::string> values) {
  // An empty list still creates the entry: Has then says true while Get returns the empty text.
  m_[CanonicalHeaderKey(name)] = std::move(values);
}
void Header::Add(std::string_view name, std::string value) { m_[CanonicalHeaderKey(name)].push_back(std::move(value)); }
void Header::Del(std::string_view name) { m_.erase(CanonicalHeaderKey(name)); }
std::string Header::Get(std::string_view name) const {
  auto it = m_.find(CanonicalHeaderKey(name));
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}
const std::vector<std::string>& Header::Values(std::string_view name) const {
  auto it = m_.find(CanonicalHeaderKey(name));
  return it == m_.end() ? EmptyList() : it->second;
}
bool Header::Has(std::string_view name) const { return m_.count(CanonicalHeaderKey(name)) > 0; }

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string Escape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = Unreserved(c);
    // A query value also escapes "&", "=" and "+", which would otherwise split pairs or read as a
    // space.
    if (!query && !keep) {
      // Characters that may stand inside a path segment unescaped.
      keep = std::string_view("$&+,:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    }
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (query && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High four bits first: "/" is 0x2F, so it gives "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, false); }
std::string QueryEscape(std::string_view s) { return Escape(s, true); }

Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The bounds checks turn a cut-off escape, such as "%2" at the end, into an error instead of
      // a read past the text.
      int h = i + 1 < s.size() ? HexVal(s[i + 1]) : -1;
      int l = i + 2 < s.size() ? HexVal(s[i + 2]) : -1;
      if (h < 0 || l < 0) return Fail(Error::Format("invalid URL escape {:?}", s.substr(i, 3)));
      out.push_back(static_cast<char>(h * 16 + l));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EncodeValues(const Values& v) {
  std::string out;
  for (const auto& [k, vals] : v) {
    // The name is repeated for each value: "a" with 1 and 2 gives "a=1&a=2". A name without values
    // leaves no trace.
    for (const auto& val : vals) {
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(k);
      out.push_back('=');
      out += QueryEscape(val);
    }
  }
  return out;
}

Values ParseQuery(std::string_view q) {
  Values v;
  while (!q.empty()) {
    // Pairs are split before unescaping, so an escaped "%26" or "%3D" stays inside its name or
    // value.
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first "=" splits: "a=1=2" gives the value "1=2", and a lone "a" gives an empty
    // value.
    auto eq = part.find('=');
    auto k = Unescape(part.substr(0, eq), true);
    auto val = Unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (!k || !val) continue;
    v[*k].push_back(*val);
  }
  return v;
}

Result<Url> Url::Parse(std::string_view s) {
  Url u;
  // The fragment goes first, since it may hold "?", "/" or ":" that must not be read as
  // delimiters.
  auto hash = s.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  auto colon = s.find(':');
  auto slash = s.find('/');
  // A colon after the first slash belongs to the path, as in "/a:b", and a leading colon has no
  // scheme before it.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) && colon > 0) {
    bool ok = std::isalpha(static_cast<unsigned char>(s[0]));
    for (size_t i = 0; i < colon && ok; ++i) {
      unsigned char c = s[i];
      // This also rejects "x?t=1:2", whose colon lies in the query: "?" is no scheme character.
      ok = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (ok) {
      u.scheme = std::string(s.substr(0, colon));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), ::tolower);
      s = s.substr(colon + 1);
    }
  }
  // Cut before the authority, so that in "//h?x=/y" the host ends at "?" and not at the slash
  // inside the query.
  auto q = s.find('?');
  if (q != std::string_view::npos) {
    u.raw_query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    auto end = s.find('/');
    auto authority = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    // The last "@" counts, so one inside the password stays there: "u:p@q@h" gives user info
    // "u:p@q" and host "h".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    for (unsigned char c : authority) {
      if (c <= ' ' || c == 0x7f) return Fail(Error::Format("parse {:?}: invalid character in host name", std::string(authority)));
    }
    u.host = std::string(authority);
    // Host names are kept in lower case; an IPv6 zone names an interface,
    // whose case counts.
    auto zone = u.host.starts_with("[") ? u.host.find('%') : std::string::npos;
    // For "[FE80::1%Eth0]:80" only the part before "%" is lowered, giving "[fe80::1%Eth0]:80".
    auto names_end = zone == std::string::npos ? u.host.end() : u.host.begin() + static_cast<std::ptrdiff_t>(zone);
    std::transform(u.host.begin(), names_end, u.host.begin(), ::tolower);
  }
  for (unsigned char c : s) {
    if (c < ' ' || c == 0x7f) return Fail(Error::New("parse: invalid control character in URL"));
  }
  u.path = std::string(s);
  return u;
}

Result<Url> Url::Resolve(std::string_view ref) const {
  auto r = Parse(ref);
  if (!r) return r;
  Url out = *r;
  // A reference with its own scheme is complete and takes nothing from this URL.
  if (!out.scheme.empty()) return out;
  out.scheme = scheme;
  // A "//host/path" reference borrows only the scheme.
  if (ref.starts_with("//")) return out;
  out.userinfo = userinfo;
  out.host = host;
  // An empty path, as in "?p=2" or "#top", keeps the base path. The base query is kept too unless
  // the reference brings one; the base fragment is not carried over.
  if (out.path.empty()) {
    out.path = path;
    if (r->raw_query.empty()) out.raw_query = raw_query;
    return out;
  }
  if (!out.path.starts_with("/")) {
    // Drops the base's last segment: "/a/b" with "c" gives "/a/c".
    auto base = path.substr(0, path.rfind('/') + 1);
    if (base.empty()) base = "/";
    out.path = base + out.path;
  }
  // Resolve "." and ".." segments.
  std::vector<std::string> segs;
  size_t i = 1;
  const std::string& p = out.path;
  bool trailing = false;
  // The bound includes p.size() so that a closing slash yields an empty last segment: "/a/" stays
  // "/a/".
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    trailing = false;
    if (seg == "..") {
      // Going above the root is ignored: "/../x" gives "/x".
      if (!segs.empty()) segs.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string np;
  for (auto& sgm : segs) np += "/" + sgm;
  // A path ending in "." or ".." keeps a closing slash: "/a/b/.." gives "/a/".
  if (trailing || np.empty()) np += "/";
  out.path = np;
  return out;
}

std::string Url::Hostname() const {
  if (host.starts_with("[")) {
    auto e = host.find(']');
    // In "[::1]:8080" the closing bracket is at 4, so three characters from 1 give "::1".
    return host.substr(1, e == std::string::npos ? std::string::npos : e - 1);
  }
  auto c = host.rfind(':');
  return c == std::string::npos ? host : host.substr(0, c);
}

std::string Url::Port() const {
  auto c = host.rfind(':');
  if (c == std::string::npos) return {};
  // In "[::1]" the last colon lies before the bracket and is part of the address, not a port mark.
  if (host.starts_with("[") && host.find(']') > c) return {};
  return host.substr(c + 1);
}

std::string Url::PortOrDefault() const {
  auto p = Port();
  // A host such as "h:" has an empty port and so takes the default too.
  if (!p.empty()) return p;
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

std::string Url::RequestUri() const {
  // User info and fragment are left out, as a request line carries neither.
  std::string out = path.empty() ? "/" : path;
  if (!raw_query.empty()) out += "?" + raw_query;
  return out;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!host.empty() || !scheme.empty()) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
  }
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::Redacted() const {
  Url c = *this;
  auto colon = c.userinfo.find(':');
  // Changes only the copy, from the first colon on: "bob:pw" becomes "bob:xxxxx".
  if (colon != std::string::npos) c.userinfo = c.userinfo.substr(0, colon) + ":xxxxx";
  return c.String();
}

std::string Excerpt(std::string_view said) {
  constexpr size_t kShown = 512;
  const size_t b = said.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  said = said.substr(b, said.find_last_not_of(" \t\r\n") - b + 1);
  std::string shown(said.substr(0, kShown));
  // The length is measured after trimming: 512 bytes pass whole, 513 give the first 512 and the
  // dots.
  if (said.size() > kShown) shown += "...";
  return shown;
}

// The texts are literals, so the returned view stays valid; an unlisted code such as 299 gives the
// empty text.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace nerith::http
