// Masking of URL passwords in texts that are shown or logged.
#pragma once

#include <string>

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

// A URL's authority without its scheme, "user:password@host:port" (a host
// that carries user information), with the password masked the same way:
// "bob:xxxxx@host:port".
std::string MaskAuthorityPassword(std::string authority);

}  // namespace nerith::logging
