// Masking of URL passwords in texts that are shown or logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nerith::logging {

// The text with the password of every URL in it replaced by "xxxxx", the
// form Url::Redacted gives: "get http://bob:pw@host/x: refused" becomes
// "get http://bob:xxxxx@host/x: refused". A URL is found anywhere in the
// text (inside braces, quotes, after "="): a scheme, "://" and an authority
// that runs up to the first "/", "?", "#", double quote, blank or control
// character. Its user information is what comes before the authority's last
// "@", the password what follows the first ":" in it. A user without a
// password, an "@" in a path or query and a text without "://" stay as they
// are. Linear in the text's length; a text with nothing to mask is returned
// as it came, without a copy.
std::string MaskUrlPasswords(std::string text);

// A text known to be a host, a registry, a repository, a proxy or an
// address, with the password of its user information masked the same way.
// Given without a scheme, its user information is what comes before the
// last "@" of its first part (up to the first "/", "?", "#", double quote,
// blank or control character): "bob:pw@host:5000/x" becomes
// "bob:xxxxx@host:5000/x". An image reference with a digest
// ("name:tag@sha256:...") keeps its "@". Every URL in the text is masked as
// MaskUrlPasswords does.
std::string MaskAuthorityPassword(std::string authority);

// The length of the user information, its "@" included, that such a text
// given without a scheme starts with: 7 for "bob:pw@host:5000/x", 4 for
// "bob@host", 0 for "host:5000/x". A text that starts with a scheme
// ("http://bob:pw@host") or an image reference with a digest has none.
size_t HostUserInfoLength(std::string_view text);

}  // namespace nerith::logging
