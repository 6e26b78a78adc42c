#include "platform/json/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nerith::json {

namespace {

// Bounds the recursion of ParseValue, and so the stack that nested input can use. Depth 10000 is
// accepted and 10001 fails.
constexpr int kMaxDepth = 10000;
constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets `size`;
// an invalid sequence yields -1 with size 1 (each bad byte is replaced alone).
int DecodeRune(std::string_view s, std::size_t i, std::size_t& size) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size = 1;
  if (b0 < 0x80) return b0;
  // Gives the six payload bits of the k-th following byte, or -1 when the text ends there or the
  // byte is not a continuation byte.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // C0 and C1 are left out because they could only start overlong forms; likewise the last range
  // stops at F4, since F5 and up lie beyond U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return -1;
    size = 2;
    return ((b0 & 0x1F) << 6) | c1;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1);
    if (c1 < 0) return -1;
    if (b0 == 0xE0 && c1 < 0x20) return -1;  // overlong
    if (b0 == 0xED && c1 >= 0x20) return -1;  // surrogate
    int c2 = cont(2);
    if (c2 < 0) return -1;
    // Size is raised only once the whole sequence has passed, so a cut-off E2 82 yields two
    // failures of one byte each.
    size = 3;
    // For E2 82 AC the parts are 2, 2 and 2C, giving 2000 | 80 | 2C = U+20AC.
    return ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1);
    if (c1 < 0) return -1;
    if (b0 == 0xF0 && c1 < 0x10) return -1;   // overlong
    if (b0 == 0xF4 && c1 >= 0x10) return -1;  // above U+10FFFF
    int c2 = cont(2);
    if (c2 < 0) return -1;
    int c3 = cont(3);
    if (c3 < 0) return -1;
    size = 4;
    return ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
  }
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes without checking it. ParseString replaces lone
// surrogates before calling, and a surrogate pair cannot exceed U+10FFFF. U+1F600 becomes F0 9F 98
// 80.
void AppendRune(std::string& out, unsigned r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// U+FFFD in UTF-8, which ParseString puts in place of each bad byte and each unpaired surrogate.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Bytes that a string copies as they are: when read (anything but the quote,
// the backslash, control characters and non-ASCII bytes) and when written
// (that, less the three HTML characters that are written escaped).
struct ByteTables {
  bool read[256] = {};
  bool written[256] = {};
  // Entries outside 0x20 to 0x7F stay false, so control and non-ASCII bytes end a plain run and
  // reach the slower checks. AppendQuoted tests the same set again by hand, so the two must change
  // together.
  constexpr ByteTables() {
    for (int u = 0x20; u < 0x80; ++u) {
      read[u] = u != '"' && u != '\\';
      written[u] = read[u] && u != '<' && u != '>' && u != '&';
    }
  }
};
constexpr ByteTables kBytes;

// Bytes from 0x7F up are shown as hex, because a single byte of a UTF-8 sequence would make the
// message itself invalid text.
std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) return fmt::format("'\\x{:02x}'", u);
  return fmt::format("'{}'", c);
}

// A recursive-descent parser whose state is the text and the position i_. Each parse step starts
// with i_ on the first byte of its construct and leaves it just past the end on success. Before an
// error is built, i_ is moved to the offending byte, since Unexpected quotes the byte found there.
// Reader is a friend because it calls these steps and moves i_ directly.
class Parser {
 public:
  // Holds only a view, so the text must outlive the parser.
  explicit Parser(std::string_view s) : s_(s) {}
  friend class nerith::json::Reader;

  Result<Value> Run() {
    Value v;
    SkipSpace();
    if (Error e = ParseValue(v, 0)) return Fail(e);
    SkipSpace();
    // Only whitespace may follow the value: "1 2" fails at the '2'.
    if (i_ < s_.size()) {
      return Fail(Error::Format("invalid character {} after top-level value", QuoteChar(s_[i_])));
    }
    return v;
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  Error Unexpected(std::string_view looking) {
    if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
    return Error::Format("invalid character {} {}", QuoteChar(s_[i_]), looking);
  }

  // The caller must have skipped whitespace. The depth passed in counts the containers already
  // open, and only objects and arrays add one to it.
  Error ParseValue(Value& out, int depth) {
    if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
    char c = s_[i_];
    switch (c) {
      case '{':
        return ParseObject(out, depth + 1);
      case '[':
        return ParseArray(out, depth + 1);
      case '"': {
        std::string str;
        if (Error e = ParseString(str)) return e;
        out = Value::String(std::move(str));
        return {};
      }
      case 't':
        if (Error e = Literal("true")) return e;
        out = Value::Bool(true);
        return {};
      case 'f':
        if (Error e = Literal("false")) return e;
        out = Value::Bool(false);
        return {};
      case 'n':
        if (Error e = Literal("null")) return e;
        out = Value();
        return {};
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Unexpected("looking for beginning of value");
    }
  }

  // Checks byte by byte so that the message can name the exact spot: "trux" reports 'x' in literal
  // true, expecting 'e'.
  Error Literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) {
        i_ = s_.size();
        return Error::New("unexpected end of JSON input");
      }
      if (s_[i_ + k] != word[k]) {
        i_ += k;
        return Error::Format("invalid character {} in literal {} (expecting '{}')", QuoteChar(s_[i_]), word,
                             word[k]);
      }
    }
    i_ += word.size();
    return {};
  }

  // Checks the number's grammar and keeps its text without converting it. ParseValue calls it only
  // on a minus sign or a digit, and after a minus a digit is required, so the test for '0' below
  // stays inside the text.
  Error ParseNumber(Value& out) {
    std::size_t start = i_;
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (s_[i_] == '-') {
      ++i_;
      if (!digit()) return Unexpected("in numeric literal");
    }
    // A leading zero stands alone. "01" ends here as 0, and the caller then rejects the '1' as an
    // unexpected character.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) return Unexpected("after decimal point in numeric literal");
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return Unexpected("in exponent of numeric literal");
      while (digit()) ++i_;
    }
    out = Value::NumberLiteral(std::string(s_.substr(start, i_ - start)));
    return {};
  }

  // Reads four hex digits in either case, or gives -1 if fewer than four bytes remain or one is
  // not a digit. "00e9" gives 14 * 16 + 9 = 233. It does not move i_; the caller does.
  int Hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int r = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = s_[at + k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      r = r * 16 + d;
    }
    return r;
  }

  // Starts on the opening quote and ends just past the closing one. It appends to `out` without
  // clearing it, so callers pass an empty string.
  Error ParseString(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      // Copy a run of plain ASCII at once.
      std::size_t run = i_;
      while (run < s_.size() && kBytes.read[static_cast<unsigned char>(s_[run])]) ++run;
      out.append(s_.data() + i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
      auto u = static_cast<unsigned char>(s_[i_]);
      if (u == '"') {
        ++i_;
        return {};
      }
      // Control characters must be written as escapes; a raw line break inside a string is an
      // error.
      if (u < 0x20) return Unexpected("in string literal");
      if (u >= 0x80) {
        std::size_t size;
        int r = DecodeRune(s_, i_, size);
        if (r < 0) {
          out += kReplacement;
        } else {
          out.append(s_.data() + i_, size);
        }
        // The size is 1 for a bad byte, so decoding resumes at the very next byte.
        i_ += size;
        continue;
      }
      // Escape.
      ++i_;
      if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
      char e = s_[i_];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Here i_ is on the 'u', so the digits begin one further on.
          int r = Hex4(i_ + 1);
          if (r < 0) {
            // Point at the first bad hex digit.
            std::size_t k = i_ + 1;
            while (k < s_.size() && k < i_ + 5 && std::isxdigit(static_cast<unsigned char>(s_[k]))) ++k;
            i_ = k;
            return Unexpected("in \\u hexadecimal character escape");
          }
          // Leaves i_ on the last digit; the increment after the switch steps past it, as it does
          // for the one-letter escapes.
          i_ += 4;
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs with a following low one; alone it reads as U+FFFD.
            if (i_ + 2 < s_.size() && s_[i_ + 1] == '\\' && s_[i_ + 2] == 'u') {
              int lo = Hex4(i_ + 3);
              if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D and DE00 give 10000 + (3D << 10) + 200 = U+1F600 in hex.
                AppendRune(out, 0x10000 + ((static_cast<unsigned>(r) - 0xD800) << 10) +
                                    (static_cast<unsigned>(lo) - 0xDC00));
                // Skips the second escape up to its last digit. The break then leaves the switch
                // and so avoids the replacement below.
                i_ += 6;
                break;
              }
            }
            out += kReplacement;
          } else if (r >= 0xDC00 && r < 0xE000) {
            out += kReplacement;
          } else {
            AppendRune(out, static_cast<unsigned>(r));
          }
          break;
        }
        default:
          return Unexpected("in string escape code");
      }
      ++i_;
    }
  }

  Error ParseArray(Value& out, int depth) {
    // Checked before any element is read, so the recursion stops at the bracket that goes too
    // deep.
    if (depth > kMaxDepth) return Error::New("exceeded max depth");
    ++i_;
    std::vector<Value> items;
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      out = Value::Array(std::move(items));
      return {};
    }
    while (true) {
      SkipSpace();
      // The element is made first and parsed in place. The reference to it stays good because
      // nested calls fill vectors of their own.
      items.emplace_back();
      if (Error e = ParseValue(items.back(), depth)) return e;
      SkipSpace();
      if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
      if (s_[i_] == ',') {
        ++i_;
        // After a comma the loop demands another value, so "[1,]" fails at the ']'.
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      return Unexpected("after array element");
    }
    out = Value::Array(std::move(items));
    return {};
  }

  // Members are stored in the order of the text, duplicates included; choosing among them is left
  // to Find, operator== and Canonical. After a comma a quote is required, so a trailing comma
  // fails.
  Error ParseObject(Value& out, int depth) {
    if (depth > kMaxDepth) return Error::New("exceeded max depth");
    ++i_;
    std::vector<Member> members;
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      out = Value::Object(std::move(members));
      return {};
    }
    while (true) {
      SkipSpace();
      if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
      if (s_[i_] != '"') return Unexpected("looking for beginning of object key string");
      members.emplace_back();
      if (Error e = ParseString(members.back().key)) return e;
      SkipSpace();
      if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
      if (s_[i_] != ':') return Unexpected("after object key");
      ++i_;
      SkipSpace();
      if (Error e = ParseValue(members.back().value, depth)) return e;
      SkipSpace();
      if (i_ >= s_.size()) return Error::New("unexpected end of JSON input");
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        break;
      }
      return Unexpected("after object key:value pair");
    }
    out = Value::Object(std::move(members));
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Independent of the locale, unlike tolower.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Folds the next character of `s` at i: an ASCII letter to small, the two
// non-ASCII characters that fold onto ASCII letters to those letters; any other
// byte stays as it is (returned negated so it never equals an ASCII letter).
int FoldNext(std::string_view s, std::size_t& i) {
  auto u = static_cast<unsigned char>(s[i]);
  if (u < 0x80) {
    ++i;
    return LowerAscii(static_cast<char>(u));
  }
  // substr shortens itself near the end of the text, so a cut-off sequence just compares unequal.
  if (s.substr(i, 2) == "\xC5\xBF") {  // U+017F
    i += 2;
    return 's';
  }
  if (s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
    i += 3;
    return 'k';
  }
  ++i;
  return -static_cast<int>(u);
}

}  // namespace

// ---------------------------------------------------------------------------

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}
// The literal is not checked here, and WriteValue writes it out as it stands, so it must already
// be a valid JSON number.
Value Value::NumberLiteral(std::string literal) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(literal);
  return v;
}
Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}
Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

// Searches from the end and takes the first match, exact or folded, so a later member that differs
// only in case beats an earlier exact one. In {"a":1,"A":2} the key "a" finds 2.
const Value* Value::Find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key || FoldEqual(it->key, key)) return &it->value;
  }
  return nullptr;
}

namespace {
// Exact comparison, unlike Find, so equality treats "a" and "A" as different keys.
const Value* LastExact(const std::vector<Member>& ms, const std::string& key) {
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}
}  // namespace

// Numbers are equal only when their literals are: 1 and 1.0 differ. Array order counts, member
// order does not. Objects search the member list once per member, so the cost grows with the
// square of their size.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.bool_ == b.bool_;
    case Value::Kind::kNumber:
    case Value::Kind::kString:
      return a.text_ == b.text_;
    case Value::Kind::kArray:
      return a.items_ == b.items_;
    case Value::Kind::kObject: {
      // Compare the effective maps (last duplicate wins).
      std::size_t distinct_a = 0;
      for (std::size_t i = 0; i < a.members_.size(); ++i) {
        const std::string& k = a.members_[i].key;
        // Skips a member that a later duplicate overrides.
        if (LastExact(a.members_, k) != &a.members_[i].value) continue;
        ++distinct_a;
        const Value* other = LastExact(b.members_, k);
        if (!other || !(*other == a.members_[i].value)) return false;
      }
      std::size_t distinct_b = 0;
      for (std::size_t i = 0; i < b.members_.size(); ++i) {
        if (LastExact(b.members_, b.members_[i].key) == &b.members_[i].value) ++distinct_b;
      }
      // The loop above shows that b has everything a has; equal counts also rule out extra keys in
      // b, such as y in {"x":1,"y":2} against {"x":1}.
      return distinct_a == distinct_b;
    }
  }
  return false;
}

std::string_view KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kNumber: return "number";
    case Value::Kind::kString: return "string";
    case Value::Kind::kArray: return "array";
    case Value::Kind::kObject: return "object";
  }
  return "value";
}

std::string_view Value::KindName() const { return json::KindName(kind_); }

Result<Value> Parse(std::string_view text) { return Parser(text).Run(); }

// ---------------------------------------------------------------------------
// Reader: the parser's steps, one at a time.

struct Reader::Impl {
  explicit Impl(std::string_view text) : p(text) {}
  Parser p;
  // Containers opened and not yet closed. ReadValue hands it to the parser, so the depth limit
  // covers both ways of reading together.
  int depth = 0;
  // Just past an opening '{' or '[': the next step finds the first member or
  // item, or the closing bracket, and no comma.
  bool fresh = false;
  // Storage behind the view that NextMember returns.
  std::string key;
};

Reader::Reader(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
Reader::~Reader() = default;

// Skips whitespace and shows the next byte without taking it, or '\0' at the end of the text. The
// other steps rely on it to place the parser on a token.
char Reader::Peek() {
  Parser& p = impl_->p;
  p.SkipSpace();
  return p.i_ < p.s_.size() ? p.s_[p.i_] : '\0';
}

Error Reader::Open(char c) {
  Parser& p = impl_->p;
  if (Peek() != c) return p.Unexpected("looking for beginning of value");
  if (++impl_->depth > kMaxDepth) return Error::New("exceeded max depth");
  ++p.i_;
  impl_->fresh = true;
  return {};
}

Error Reader::BeginObject() { return Open('{'); }
Error Reader::BeginArray() { return Open('['); }

// Advances to the next element of the open container, or takes the closing bracket and returns
// false. In "[1,2]" the first call sees '1' and needs no comma, the second takes the ',', and the
// third takes the ']' and lowers the depth. The caller must read each announced element before
// calling again.
Result<bool> Reader::Next(char close) {
  Parser& p = impl_->p;
  char c = Peek();
  if (c == close) {
    ++p.i_;
    --impl_->depth;
    // The container just closed was itself an element of its parent, so the parent's next step
    // must expect a comma.
    impl_->fresh = false;
    return false;
  }
  if (!impl_->fresh) {
    if (c != ',') return Fail(c ? p.Unexpected("after element") : Error::New("unexpected end of JSON input"));
    ++p.i_;
  }
  impl_->fresh = false;
  // What follows is not checked here; after a trailing comma, reading the element is what fails.
  return true;
}

// Returns the key with the parser placed after the colon, or an empty optional once the object is
// closed. The view points into the reader and is overwritten by the next key read, including one
// in a nested object, so copy it if it must last.
Result<std::optional<std::string_view>> Reader::NextMember() {
  auto more = Next('}');
  if (!more) return Fail(more.error());
  if (!*more) return std::optional<std::string_view>();
  Parser& p = impl_->p;
  if (Peek() != '"') return Fail(p.Unexpected("looking for beginning of object key string"));
  impl_->key.clear();
  if (Error e = p.ParseString(impl_->key)) return Fail(e);
  if (Peek() != ':') return Fail(p.Unexpected("after object key"));
  ++p.i_;
  return std::optional<std::string_view>(impl_->key);
}

Result<bool> Reader::NextItem() { return Next(']'); }

Error Reader::ReadString(std::string& out) {
  Parser& p = impl_->p;
  if (Peek() != '"') return p.Unexpected("looking for beginning of string");
  // ParseString appends, so the caller's old text has to go first.
  out.clear();
  return p.ParseString(out);
}

Error Reader::ReadValue(Value& out) {
  // Called for its effect of skipping whitespace, which ParseValue expects to be done.
  Peek();
  return impl_->p.ParseValue(out, impl_->depth);
}

// Parses the value in full and drops it, so errors inside a skipped value are still reported.
Error Reader::Skip() {
  Value v;
  return ReadValue(v);
}

Error Reader::Finish() {
  Parser& p = impl_->p;
  p.SkipSpace();
  if (p.i_ < p.s_.size()) return Error::Format("invalid character {} after top-level value", QuoteChar(p.s_[p.i_]));
  return {};
}

// Sorts members by the bytes of their keys at every level and drops overridden duplicates, since a
// later assignment to the same map key replaces the earlier one. Array order is kept.
Value Canonical(Value v) {
  if (v.IsArray()) {
    for (Value& e : v.MutableItems()) e = Canonical(std::move(e));
  } else if (v.IsObject()) {
    std::map<std::string, Value> sorted;
    for (Member& m : v.MutableMembers()) sorted[std::move(m.key)] = Canonical(std::move(m.value));
    std::vector<Member> out;
    out.reserve(sorted.size());
    for (auto& [k, e] : sorted) out.push_back(Member{k, std::move(e)});
    v.MutableMembers() = std::move(out);
  }
  return v;
}

// Walks both texts with separate positions, because a folded pair can differ in length: U+212A
// takes three bytes and equals the single byte 'k'. Both must be used up at the end, so a prefix
// does not match.
bool FoldEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldNext(a, i) != FoldNext(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

// ---------------------------------------------------------------------------

Error TypeError(std::string_view what, std::string_view into, std::string_view type) {
  return Error::Format("json: cannot unmarshal {} into {} of type {}", what, into, type);
}

// A number is quoted with its literal, so the message shows which value did not fit; other kinds
// give just their name.
Error TypeError(const Value& v, std::string_view into, std::string_view type) {
  if (v.IsNumber()) return TypeError(fmt::format("number {}", v.Text()), into, type);
  return TypeError(v.KindName(), into, type);
}

Result<std::int64_t> ToInt(const Value& v, int bits, std::string_view into) {
  std::string type = fmt::format("int{}", bits);
  if (!v.IsNumber()) return Fail(TypeError(v, into, type));
  const std::string& t = v.Text();
  std::int64_t r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // The whole literal must be used. For "1.5" or "1e3" the conversion stops after the 1, so both
  // are refused even though 1e3 is a whole number.
  if (ec != std::errc() || p != t.data() + t.size()) return Fail(TypeError(v, into, type));
  if (bits < 64) {
    // For 8 bits the limit is 128, which allows -128 to 127. A width of 64 needs no check, as
    // from_chars already reports overflow.
    std::int64_t lim = std::int64_t{1} << (bits - 1);
    if (r < -lim || r >= lim) return Fail(TypeError(v, into, type));
  }
  return r;
}

Result<std::uint64_t> ToUint(const Value& v, int bits, std::string_view into) {
  std::string type = fmt::format("uint{}", bits);
  if (!v.IsNumber()) return Fail(TypeError(v, into, type));
  const std::string& t = v.Text();
  std::uint64_t r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // from_chars takes no minus sign for unsigned types, so negative literals fail here too.
  if (ec != std::errc() || p != t.data() + t.size()) return Fail(TypeError(v, into, type));
  // For 8 bits, 256 and up are refused. Testing the width first also avoids a shift by 64, which
  // is undefined.
  if (bits < 64 && r >= (std::uint64_t{1} << bits)) return Fail(TypeError(v, into, type));
  return r;
}

Result<double> ToDouble(const Value& v, std::string_view into) {
  if (!v.IsNumber()) return Fail(TypeError(v, into, "float64"));
  const std::string& t = v.Text();
  double r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // from_chars reports overflow and underflow with the same code, and strtod tells them apart:
  // 1e999 becomes infinite and fails, 1e-999 becomes 0 or a tiny value and passes.
  if (ec == std::errc::result_out_of_range) {
    // Overflow fails; underflow reads as the nearest representable value.
    r = std::strtod(t.c_str(), nullptr);
    if (std::isinf(r)) return Fail(TypeError(v, into, "float64"));
    return r;
  }
  if (ec != std::errc() || p != t.data() + t.size()) return Fail(TypeError(v, into, "float64"));
  return r;
}

Result<bool> ToBool(const Value& v, std::string_view into) {
  if (!v.IsBool()) return Fail(TypeError(v, into, "bool"));
  return v.AsBool();
}

Result<std::string> ToString(const Value& v, std::string_view into) {
  if (!v.IsString()) return Fail(TypeError(v, into, "string"));
  return v.Text();
}

// Gives the shortest text that reads back as the same double. NaN and the infinities have no JSON
// form and fail.
Result<std::string> FormatDouble(double d) {
  if (std::isnan(d) || std::isinf(d)) {
    return Fail(Error::Format("json: unsupported value: {}", std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf")));
  }
  char buf[64];
  double a = std::fabs(d);
  // Very small and very large magnitudes take an exponent. Zero is excluded, as it would otherwise
  // fall under the lower bound.
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d,
                               sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, p);
  if (sci) {
    // "e-07" becomes "e-7"; positive exponents keep two digits ("e+21").
    std::size_t n = s.size();
    // In "1e-07" the four last characters are e, -, 0 and 7; the 7 replaces the 0 and the end is
    // dropped. "1e-10" has a 1 in that place and stays.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

namespace {

// True when `s` is written between the quotes as it is.
bool Plain(std::string_view s) {
  for (char c : s) {
    if (!kBytes.written[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Appends `"s"` and then `tail` with one growth of `out`, for a plain `s`.
void AppendPlainQuoted(std::string& out, std::string_view s, std::string_view tail) {
  std::size_t at = out.size();
  // Room for both quotes and the tail is made at once, and the bytes are then copied straight in.
  out.resize(at + s.size() + 2 + tail.size());
  char* p = out.data() + at;
  *p++ = '"';
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  if (!tail.empty()) std::memcpy(p, tail.data(), tail.size());
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  // Most of the work below is avoided when nothing needs escaping.
  if (Plain(s)) return AppendPlainQuoted(out, s, {});
  out += '"';
  std::size_t start = 0;
  std::size_t i = 0;
  // Copies the pending run from start up to i. Each escape flushes first and then moves start past
  // the character it replaced; missing either step would lose or repeat text.
  auto flush = [&] {
    out.append(s.data() + start, i - start);
  };
  while (i < s.size()) {
    auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x80) {
      if (u >= 0x20 && u != '"' && u != '\\' && u != '<' && u != '>' && u != '&') {
        ++i;
        continue;
      }
      flush();
      switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
      }
      ++i;
      start = i;
      continue;
    }
    std::size_t size;
    int r = DecodeRune(s, i, size);
    if (r < 0) {
      flush();
      out += "\\ufffd";
      i += size;
      start = i;
      continue;
    }
    // Both are valid in JSON but were long line terminators in JavaScript source, so they are
    // escaped. Other valid non-ASCII text stays in the pending run and is copied as it is.
    if (r == 0x2028 || r == 0x2029) {
      flush();
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += size;
      start = i;
      continue;
    }
    i += size;
  }
  flush();
  out += '"';
}

// ---------------------------------------------------------------------------

Writer::Writer(Style style, std::string* out) : out_(out ? out : &own_), style_(style) {}

void Writer::Newline() {
  *out_ += '\n';
  // Two spaces for each container still open.
  out_->append(empty_.size() * 2, ' ');
}

// Runs before each key and each value to place the comma and line break. A value right after its
// key needs neither, and at the top level no container is open, so nothing is written.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) *out_ += ',';
  empty_.back() = false;
  if (style_ == Style::kIndented) Newline();
}

// The key takes the comma and line break for the whole member; after_key_ then tells the value to
// follow on the same line.
void Writer::Key(std::string_view key) {
  BeforeValue();
  std::string_view colon = style_ == Style::kIndented ? ": " : ":";
  if (Plain(key)) {
    AppendPlainQuoted(*out_, key, colon);
  } else {
    AppendQuoted(*out_, key);
    *out_ += colon;
  }
  after_key_ = true;
}

void Writer::BeginObject() {
  BeforeValue();
  *out_ += '{';
  empty_.push_back(true);
}

// Needs a matching BeginObject, since it reads the top of the stack. Popping before Newline puts
// the bracket at the parent's indentation, and an empty object stays "{}" on one line.
void Writer::EndObject() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (style_ == Style::kIndented && !was_empty) Newline();
  *out_ += '}';
}

void Writer::BeginArray() {
  BeforeValue();
  *out_ += '[';
  empty_.push_back(true);
}

void Writer::EndArray() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (style_ == Style::kIndented && !was_empty) Newline();
  *out_ += ']';
}

void Writer::Null() {
  BeforeValue();
  *out_ += "null";
}

void Writer::Bool(bool b) {
  BeforeValue();
  *out_ += b ? "true" : "false";
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  // Enough for the longest 64-bit integers, which take 20 characters with the sign.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, p);
}

void Writer::Uint(std::uint64_t v) {
  BeforeValue();
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, p);
}

void Writer::Double(double v) {
  BeforeValue();
  auto s = FormatDouble(v);
  if (!s) {
    // The error is recorded and null written in the number's place, so the text stays well formed
    // and the caller can go on until Take.
    SetError(s.error());
    *out_ += "null";
    return;
  }
  *out_ += *s;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(*out_, s);
}

// The text goes in unchecked and is not indented again, so it must be one complete JSON value.
void Writer::Raw(std::string_view json) {
  BeforeValue();
  *out_ += json;
}

void Writer::WriteValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: Null(); break;
    case Value::Kind::kBool: Bool(v.AsBool()); break;
    // Written from its literal, so a parsed 1.0 or a number too long for a double comes out
    // unchanged.
    case Value::Kind::kNumber: BeforeValue(); *out_ += v.Text(); break;
    case Value::Kind::kString: String(v.Text()); break;
    case Value::Kind::kArray:
      BeginArray();
      for (const Value& e : v.Items()) WriteValue(e);
      EndArray();
      break;
    case Value::Kind::kObject:
      BeginObject();
      for (const Member& m : v.Members()) {
        Key(m.key);
        WriteValue(m.value);
      }
      EndObject();
      break;
  }
}

// A recorded error wins over the text. On success the text is moved out, also from a string the
// caller supplied, so call it once at the end.
Result<std::string> Writer::Take() {
  if (error_) return nerith::Fail(error_);
  return std::move(*out_);
}

// ---------------------------------------------------------------------------

Result<ObjectReader> ObjectReader::Of(const Value& v, std::string_view record) {
  // Any kind but an object fails here, so the reader never starts on a value without members.
  if (!v.IsObject()) return Fail(TypeError(v, fmt::format("value"), record));
  // The reader receives the address of v and not a copy.
  return ObjectReader(&v, record);
}

std::string ObjectReader::Into(std::string_view key) const { return fmt::format("field {}.{}", record_, key); }

}  // namespace nerith::json
