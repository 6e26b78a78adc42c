/*
 * Makes arbitrary bytes printable on one line between double quotes. Quote walks the text once:
 * ASCII is handled byte by byte, and from 0x80 up Utf8At decides whether a whole character or a
 * single bad byte comes next.
 */
#include "platform/text/quote.h"

#include <fmt/format.h>

namespace nerith::text {

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point, or 0.
std::size_t Utf8At(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t n;
  // Starting at c2 excludes c0 and c1, which could only begin overlong forms of ASCII.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3f);
  }
  // Refuses overlong forms (e0 80 80), surrogates (ed a0 80 is d800) and values above 10ffff.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff))) {
    return 0;
  }
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = Utf8At(s, i, cp);
    // Only one byte is consumed, so a valid character right after a bad byte is still recognised.
    // cp has no usable value here.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (cp < 0xa0 || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) {
      out += fmt::format("\\u{:04x}", std::uint32_t(cp));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

}  // namespace nerith::text
