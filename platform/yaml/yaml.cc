/*
 * Reads YAML text into records described at run time, writes such records back as YAML, and turns
 * YAML into JSON. Both reading entry points go through LoadGuarded, where AliasGuard can check the
 * parser's events before the library builds a node tree. Decode then walks that tree with Decoder,
 * which collects type errors and carries on, while YAMLToJSON walks it with ToJSON, which stops at
 * the first. Scalars get their type in ScalarValue, by YAML 1.1 rules for Decode and by 1.2 core
 * rules for JSON. Encode shares the 1.1 rules, to decide which texts need quotes.
 */
#include "platform/yaml/yaml.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "platform/json/json.h"

namespace nerith::yaml {

namespace {

using record::Any;
using record::Kind;

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto v : set)
    if (s == v) return true;
  return false;
}

// The empty text counts as null, so Resolve gives null for an empty plain scalar, and EmitText has
// to quote an empty string to keep it a string.
bool IsNullWord(std::string_view s) { return OneOf(s, {"", "~", "null", "Null", "NULL"}); }

// Has to pass before ParseInt runs: strtoull would itself accept leading blanks, a second sign or
// another "0x", all of which this refuses. Empty input is refused too, so a bare "0x" is not read
// as zero.
bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    // Letters map to 10 to 15 whatever the base, and the comparison with the base below rejects
    // them for decimal, octal and binary.
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
  }
  return true;
}

// Parses digits in `base` with a sign; out of range of int64 gives nullopt and
// sets `overflow`.
std::optional<int64_t> ParseInt(std::string_view digits, int base, bool negative, bool& overflow) {
  std::string s(digits);
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise look like a failure here.
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(s.c_str(), &end, base);
  if (errno == ERANGE || *end) {
    overflow = true;
    return std::nullopt;
  }
  if (negative) {
    // The negative range reaches one further than the positive: the magnitude 9223372036854775808
    // is allowed with a minus sign and refused without one.
    if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1ULL) {
      overflow = true;
      return std::nullopt;
    }
    // The subtraction is done unsigned, where wrapping is defined. For a magnitude of 5 it gives
    // 2^64 - 5, which converts to -5; for 2^63 it gives the smallest int64.
    return static_cast<int64_t>(0 - u);
  }
  if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    overflow = true;
    return std::nullopt;
  }
  return static_cast<int64_t>(u);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  // A digit is needed on one side of the dot: "1." and ".5" pass, "." does not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (!dot && int_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over fails the whole text, so "1.2.3" and "10s" stay text, although strtod would
  // take their leading part.
  return i == s.size();
}

// Infinity may carry a sign. NaN may not: the sizes differ once a sign has been stripped, so
// "-.nan" ends up as text.
std::optional<double> SpecialFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (OneOf(body, {".inf", ".Inf", ".INF"}))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (body.size() == s.size() && OneOf(s, {".nan", ".NaN", ".NAN"})) return std::nan("");
  return std::nullopt;
}

Any MakeFloat(double f) {
  Any a;
  a.kind = Any::Kind::Float;
  a.f = f;
  return a;
}

Any MakeText(std::string_view s) {
  Any a;
  a.kind = Any::Kind::String;
  a.s = std::string(s);
  return a;
}

// Number forms of a plain scalar. `yaml11` allows underscores, binary and
// leading-zero octal; otherwise only the YAML 1.2 core forms.
std::optional<Any> ResolveNumber(std::string_view plain, bool yaml11) {
  std::string cleaned;
  // Underscores are dropped wherever they stand, so "1_000" reads as 1000. A text of underscores
  // alone leaves nothing to read and is no number.
  if (yaml11) {
    for (char c : plain)
      if (c != '_') cleaned.push_back(c);
    if (cleaned.empty()) return std::nullopt;
  } else {
    cleaned = std::string(plain);
  }
  std::string_view s = cleaned;
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  bool signed_form = body.size() != s.size();
  int base = 0;
  std::string_view digits;
  if (body.starts_with("0x")) {
    base = 16, digits = body.substr(2);
    // The core rules have no signed hex or octal. Base 0 skips the integer step, and as the float
    // forms do not match either, "-0x1F" becomes text, while the 1.1 rules read it as -31.
    if (!yaml11 && signed_form) base = 0;
  } else if (body.starts_with("0o")) {
    base = 8, digits = body.substr(2);
    if (!yaml11 && signed_form) base = 0;
  } else if (yaml11 && body.starts_with("0b")) {
    base = 2, digits = body.substr(2);
  } else if (yaml11 && body.size() > 1 && body[0] == '0') {
    // Under the 1.1 rules "010" is 8 and "-010" is -8. A lone "0" is too short for this branch and
    // goes through as decimal. "09" fails the octal digit check and is then picked up by the float
    // syntax as 9.0.
    base = 8, digits = body.substr(1);
  } else {
    base = 10, digits = body;
  }
  if (base != 0 && AllDigits(digits, base)) {
    bool overflow = false;
    auto v = ParseInt(digits, base, negative, overflow);
    if (v) {
      Any a;
      a.kind = Any::Kind::Int;
      a.i = *v;
      return a;
    }
    // A decimal too large for int64 turns into a float, so 9223372036854775808 is still a number
    // with rounded precision. In the other bases an overflow gives no number, and Resolve keeps
    // the text.
    if (base == 10) return MakeFloat(std::strtod(std::string(s).c_str(), nullptr));
    return std::nullopt;
  }
  if (IsFloatSyntax(s)) return MakeFloat(std::strtod(std::string(s).c_str(), nullptr));
  // Tests the scalar as written, not the cleaned copy, so removing underscores cannot turn some
  // other word into infinity or NaN.
  if (auto f = SpecialFloat(plain)) return MakeFloat(*f);
  return std::nullopt;
}

// Types an untagged plain scalar by trying null, boolean and number in turn; what matches none of
// them is text. The flag matters to the result: "no" is false and "010" is 8 with it, while
// without it "no" is text and "010" is 10.
Any Resolve(std::string_view plain, bool yaml11) {
  if (IsNullWord(plain)) return Any{};
  Any b;
  b.kind = Any::Kind::Bool;
  if (OneOf(plain, {"true", "True", "TRUE"})) return b.b = true, b;
  if (OneOf(plain, {"false", "False", "FALSE"})) return b.b = false, b;
  if (yaml11) {
    if (OneOf(plain, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) return b.b = true, b;
    if (OneOf(plain, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) return b.b = false, b;
  }
  if (auto n = ResolveNumber(plain, yaml11)) return *n;
  return MakeText(plain);
}

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// The scalar's value as the rules read it, honouring quotes and explicit tags.
Any ScalarValue(const YAML::Node& n, bool yaml11) {
  const std::string& tag = n.Tag();
  // yaml-cpp tags an untagged plain scalar "?" and an untagged quoted one "!". The latter matches
  // neither test here and reaches the last return, which is how a quoted "123" stays text.
  if (tag == "?" || tag.empty()) return Resolve(n.Scalar(), yaml11);
  if (tag.starts_with(kTagPrefix)) {
    std::string_view t = std::string_view(tag).substr(kTagPrefix.size());
    if (t == "str") return MakeText(n.Scalar());
    // An explicit tag is honoured only if the content really reads as that type: !!int on "12"
    // gives 12, while on "abc" it falls through to the text "abc". Quotes do not matter here,
    // since the tag has replaced the quoted mark. !!float also takes an integer and widens it.
    Any r = Resolve(n.Scalar(), yaml11);
    if (t == "null" && r.kind == Any::Kind::Null) return r;
    if (t == "bool" && r.kind == Any::Kind::Bool) return r;
    if (t == "int" && r.kind == Any::Kind::Int) return r;
    if (t == "float" && (r.kind == Any::Kind::Float || r.kind == Any::Kind::Int)) {
      if (r.kind == Any::Kind::Int) return MakeFloat(static_cast<double>(r.i));
      return r;
    }
  }
  return MakeText(n.Scalar());
}

// Names the type a node was read as, for the messages of Decoder::Fail. Scalars are resolved again
// with the same rules as the decoding, so the message agrees with the value that was refused.
std::string NodeTag(const YAML::Node& n, bool yaml11) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "!!seq";
    case YAML::NodeType::Map: return "!!map";
    case YAML::NodeType::Null: return "!!null";
    default: break;
  }
  switch (ScalarValue(n, yaml11).kind) {
    case Any::Kind::Null: return "!!null";
    case Any::Kind::Bool: return "!!bool";
    case Any::Kind::Int: return "!!int";
    case Any::Kind::Float: return "!!float";
    default: return "!!str";
  }
}

// Marks count lines and columns from zero, messages from one. A null mark has no position, so the
// message goes out without one.
std::string SyntaxMessage(const YAML::Mark& mark, std::string_view msg) {
  if (mark.is_null()) return fmt::format("yaml: {}", msg);
  return fmt::format("yaml: line {}, column {}: {}", mark.line + 1, mark.column + 1, msg);
}

// ---- merge keys (YAML 1.1) ----

using Members = std::vector<std::pair<YAML::Node, YAML::Node>>;

constexpr std::string_view kMergeRefused = "map merge requires map or sequence of maps as the value";

// The plain key "<<" (or one tagged !!merge); a quoted "<<" is a text key.
bool IsMergeKey(const YAML::Node& k) {
  if (!k.IsScalar() || k.Scalar() != "<<") return false;
  const std::string& tag = k.Tag();
  return tag == "?" || tag == std::string(kTagPrefix) + "merge";
}

// The members of a mapping. With `merge`, each merge key is replaced by the
// members of the mapping it names, or of each mapping of the list it names
// (an earlier one winning), that the mapping does not hold itself: explicit
// keys win over merged ones, and merged mappings are expanded in turn. The
// explicit members keep their order, the merged ones follow. A merge of
// anything but a mapping or a list of mappings is refused (the value's mark
// in `refused`). The walk stays within what the alias limits allow: merged
// mappings are nodes of the document or aliases of them.
Members MapMembers(const YAML::Node& n, bool merge, YAML::Mark* refused) {
  Members out;
  std::vector<YAML::Node> sources;
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (merge && IsMergeKey(it->first)) {
      sources.push_back(it->second);
    } else {
      out.emplace_back(it->first, it->second);
    }
  }
  // With merge off no source is ever gathered, so the function returns here and does not touch
  // `refused`.
  if (sources.empty()) return out;
  // Holds the scalar keys already taken. Take `x: 1` with `<<: [*a, *b]`, where a is {x: 9, y: 2}
  // and b is {y: 3, z: 4}: the set starts with x, a adds just y: 2, b adds just z: 4, and the
  // result is x: 1, y: 2, z: 4.
  std::unordered_set<std::string> present;
  for (const auto& [k, v] : out) {
    if (k.IsScalar()) present.insert(k.Scalar());
  }
  auto take = [&](const YAML::Node& source) {
    if (!source.IsMap()) {
      *refused = source.Mark();
      return false;
    }
    Members got = MapMembers(source, merge, refused);
    // An empty result may be an empty mapping or a refusal further down, and only the mark tells
    // them apart. Callers therefore have to pass in a null mark.
    if (!refused->is_null()) return false;
    // A key the source repeats contributes its last value, as the source
    // gives when read directly.
    std::vector<bool> last(got.size(), true);
    std::unordered_set<std::string> seen;
    // Walks backwards so that the first sighting of a key is its last occurrence: for {k: 1, k: 2}
    // the entry with 2 is kept and the one with 1 is marked off. Non-scalar keys are not compared
    // and all stay.
    for (size_t i = got.size(); i-- > 0;) {
      const YAML::Node& k = got[i].first;
      if (k.IsScalar() && !seen.insert(k.Scalar()).second) last[i] = false;
    }
    for (size_t i = 0; i < got.size(); ++i) {
      const YAML::Node& k = got[i].first;
      if (!last[i] || (k.IsScalar() && !present.insert(k.Scalar()).second)) continue;
      out.push_back(got[i]);
    }
    return true;
  };
  for (const YAML::Node& source : sources) {
    if (source.IsSequence()) {
      for (const YAML::Node& e : source) {
        // One bad source discards everything, the explicit members included, so a caller has to
        // look at the mark before trusting an empty result.
        if (!take(e)) return {};
      }
    } else if (!take(source)) {
      return {};
    }
  }
  return out;
}

std::string SyntaxMessage(const YAML::Exception& e) { return SyntaxMessage(e.mark, e.msg); }

// The loaded document is walked recursively and shares the node of an anchor
// with every alias of it, so a walk expands aliases. Before a document is
// loaded, its events are checked so that such a walk stays bounded: an alias
// inside the node it names (a cycle), an expansion that adds more than
// kMaxAliasNodes nodes or more than kMaxAliasBytes bytes of scalars (keys and
// values), and a path of kMaxDepth nodes from the root (aliases expanded) are
// refused, as the parser itself refuses such nesting.
constexpr size_t kMaxAliasNodes = 100'000;
constexpr size_t kMaxAliasBytes = 10'000'000;
constexpr size_t kMaxDepth = 500;

std::string DepthMessage() { return fmt::format("exceeded max depth of {}", kMaxDepth); }

// The line and column of a byte offset.
YAML::Mark MarkAt(std::string_view text, size_t pos) {
  YAML::Mark m;
  m.pos = static_cast<int>(pos);
  m.line = m.column = 0;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++m.line;
      m.column = 0;
    } else {
      ++m.column;
    }
  }
  return m;
}

// Thrown out of the event callbacks to stop the parser midway and caught in LoadGuarded. It is not
// a YAML::Exception, as its message already holds the position.
struct Refused {
  std::string message;
};

// Measures the document as if every alias were written out, without building it. Each open
// collection has a frame on the stack that sums up its children; when it closes, its total goes to
// its parent and, if it has an anchor, into `done_`, where later aliases look it up. One guard
// serves one document, since the totals are not reset.
class AliasGuard final : public YAML::EventHandler {
 public:
  // Without `check`, only the document's start is noted.
  explicit AliasGuard(bool check = true) : check_(check) {}
  // Where the document began (its first token).
  size_t start() const { return start_; }

  void OnDocumentStart(const YAML::Mark& mark) override { start_ = static_cast<size_t>(mark.pos); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Leaf(anchor, 0); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    Leaf(anchor, value.size());
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapEnd() override { Close(); }
  // The event for an anchor's name comes just before the event of its node, so the name is parked
  // until Named ties it to the numeric anchor.
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_name_ = name; }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (!check_) return;
    // This test has to precede the lookup below: a node still open has no entry in `done_` yet, so
    // a cycle would otherwise be taken for an unknown anchor and let through.
    if (open_anchors_.contains(anchor))
      Refuse(mark, fmt::format("alias *{} lies inside the node it names", Name(anchor)));
    auto it = done_.find(anchor);
    if (it == done_.end()) return;  // the parser refuses unknown anchors itself
    // Charges the full expanded size of the target on each use. If a is a list of ten scalars (11
    // nodes) and b to e each list ten aliases of the one before, a use costs 11, 111, 1111 and
    // then 11111 nodes. The total is 12330 after d and passes the limit at the eighth alias within
    // e.
    expanded_ += it->second.nodes;
    if (expanded_ > kMaxAliasNodes)
      Refuse(mark, fmt::format("aliases expand to more than {} nodes", kMaxAliasNodes));
    expanded_bytes_ += it->second.bytes;
    if (expanded_bytes_ > kMaxAliasBytes)
      Refuse(mark, fmt::format("aliases expand to more than {} bytes", kMaxAliasBytes));
    // The stack holds the collections around the alias and the height counts the levels below, so
    // the sum is the longest path through this alias from the root.
    if (stack_.size() + it->second.height >= kMaxDepth) Refuse(mark, DepthMessage());
    // The alias also counts towards its parent at full size, so an anchor on the parent carries
    // the expansion on to its own aliases.
    Add(it->second);
  }

 private:
  struct Size {
    size_t nodes = 1;
    size_t height = 1;  // levels from the node down, itself included
    size_t bytes = 0;   // of the scalars within
  };
  struct Frame {
    YAML::anchor_t anchor;
    Size size;
  };

  [[noreturn]] static void Refuse(const YAML::Mark& mark, std::string_view msg) {
    throw Refused{SyntaxMessage(mark, msg)};
  }

  std::string Name(YAML::anchor_t anchor) const {
    auto it = names_.find(anchor);
    return it == names_.end() ? std::to_string(anchor) : it->second;
  }

  void Named(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) names_[anchor] = pending_name_;
  }

  // Folds a finished child into the collection around it. A collection is one level higher than
  // its tallest child; a list holding one list of scalars has height 3. The root has no parent, so
  // its size is dropped.
  void Add(const Size& s) {
    if (stack_.empty()) return;
    Size& parent = stack_.back().size;
    parent.nodes += s.nodes;
    parent.bytes += s.bytes;
    parent.height = std::max(parent.height, s.height + 1);
  }

  void Leaf(YAML::anchor_t anchor, size_t bytes) {
    if (!check_) return;
    Named(anchor);
    Size s;
    s.bytes = bytes;
    if (anchor != YAML::NullAnchor) done_[anchor] = s;
    Add(s);
  }

  void Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (!check_) return;
    Named(anchor);
    // The count includes the collection about to open: with 498 open another one fits, with 499 it
    // is refused.
    if (stack_.size() + 1 >= kMaxDepth) Refuse(mark, DepthMessage());
    stack_.push_back({anchor, Size{}});
    if (anchor != YAML::NullAnchor) open_anchors_.insert(anchor);
  }

  void Close() {
    // Must match the early return in Open: without checking nothing was pushed, and reading the
    // top of an empty stack would be undefined.
    if (!check_) return;
    Frame f = stack_.back();
    stack_.pop_back();
    if (f.anchor != YAML::NullAnchor) {
      // From here on an alias may name this node: it leaves the open set and its final size
      // becomes available in the same step.
      open_anchors_.erase(f.anchor);
      done_[f.anchor] = f.size;
    }
    Add(f.size);
  }

  std::vector<Frame> stack_;
  std::unordered_set<YAML::anchor_t> open_anchors_;
  std::unordered_map<YAML::anchor_t, Size> done_;
  std::unordered_map<YAML::anchor_t, std::string> names_;
  std::string pending_name_;
  size_t expanded_ = 0;
  size_t expanded_bytes_ = 0;
  bool check_;
  size_t start_ = 0;
};

// Loads the first document of `text`, refusing what AliasGuard refuses. With
// `whole`, every document of the stream must parse, and a stream without any
// gives no node.
//
// (The library's own reading of every document never ends on a stray ","
// outside a flow collection: its parser reports an empty document there again
// and again. Such a document, starting where the one before it did, ends the
// stream here with a syntax error.)
Result<std::vector<YAML::Node>> LoadGuarded(std::string_view text, bool whole) {
  std::string owned(text);
  try {
    // Without an anchor there is no alias, and the parser bounds nesting.
    if (whole || text.find('&') != std::string_view::npos) {
      std::istringstream in(owned);
      YAML::Parser parser(in);
      size_t documents = 0, last_start = 0;
      for (;;) {
        // Just the first document is loaded later, so just that one is measured. Any further ones
        // are parsed for syntax errors, with the guard noting where they start.
        AliasGuard guard(documents == 0);
        if (!parser.HandleNextDocument(guard)) break;
        if (documents > 0 && guard.start() == last_start) {
          throw YAML::ParserException(MarkAt(owned, guard.start()), "did not find expected node content");
        }
        last_start = guard.start();
        ++documents;
        if (!whole) break;
      }
      // YAML::Load would turn an empty stream into a null node. Returning no node lets Decode tell
      // "no document" from "a null document".
      if (whole && documents == 0) return std::vector<YAML::Node>{};
    }
    return std::vector<YAML::Node>{YAML::Load(owned)};
  } catch (const Refused& r) {
    return Fail(Error::New(r.message, std::string(kSyntax)));
  } catch (const YAML::DeepRecursion& e) {
    return Fail(Error::New(SyntaxMessage(e.mark, DepthMessage()), std::string(kSyntax)));
  } catch (const YAML::Exception& e) {
    return Fail(Error::New(SyntaxMessage(e), std::string(kSyntax)));
  }
}

// ---- typed decoding ----

class Decoder {
 public:
  explicit Decoder(bool merge) : merge_(merge) {}

  // Writes the node into the object at `out`, which must be of the type `t` describes. A mismatch
  // is recorded by Fail and the walk goes on, so one call reports all of them; a scalar that fails
  // leaves its target as it was.
  void Decode(const YAML::Node& n, const record::Type& t, void* out) {
    // Null is handled before the kinds, so it resets a target of any type. That is also why the
    // Optional case below can fill its value straight away.
    if (n.IsNull()) {
      t.reset(out);
      return;
    }
    switch (t.kind) {
      case Kind::Text:
        // Text takes the scalar as written, without resolving it: 010 or yes read into a text
        // field stays "010" or "yes".
        if (!n.IsScalar()) return Fail(n, t);
        *static_cast<std::string*>(out) = n.Scalar();
        return;
      case Kind::Flag: {
        if (!n.IsScalar()) return Fail(n, t);
        Any v = ScalarValue(n, true);
        if (v.kind != Any::Kind::Bool) return Fail(n, t);
        *static_cast<bool*>(out) = v.b;
        return;
      }
      case Kind::Int:
      case Kind::Int32:
      case Kind::Uint: return DecodeInt(n, t, out);
      case Kind::Any: *static_cast<Any*>(out) = ToAny(n); return;
      case Kind::Optional: Decode(n, *t.elem, t.emplace(out)); return;
      case Kind::List:
        if (!n.IsSequence()) return Fail(n, t);
        // Lists and maps are replaced, not extended, by what the document holds.
        t.reset(out);
        for (const auto& e : n) Decode(e, *t.elem, t.append(out));
        return;
      case Kind::Map:
        if (!n.IsMap()) return Fail(n, t);
        t.reset(out);
        for (const auto& [k, v] : Members(n)) {
          if (!k.IsScalar()) {
            Fail(k, record::TypeOf<std::string>());
            continue;
          }
          Decode(v, *t.elem, t.insert(out, k.Scalar()));
        }
        return;
      case Kind::Record:
        // Unlike a list or map, a record is not reset: fields the document does not mention keep
        // the values they had, so a caller can fill in defaults beforehand. Keys without a
        // matching field are ignored.
        if (!n.IsMap()) return Fail(n, t);
        for (const auto& [k, v] : Members(n)) {
          if (!k.IsScalar()) continue;
          void* member = nullptr;
          const record::Field* f = Find(*t.record, out, k.Scalar(), member);
          if (f) Decode(v, *f->type, member);
        }
        return;
    }
  }

  std::vector<std::string> errors;

 private:
  // A refused merge is reported with the other errors; the mapping then
  // gives no members.
  ::nerith::yaml::Members Members(const YAML::Node& n) {
    // Must start as a null mark, since MapMembers takes anything else for a refusal.
    YAML::Mark refused = YAML::Mark::null_mark();
    auto members = MapMembers(n, merge_, &refused);
    if (!refused.is_null()) errors.push_back(fmt::format("line {}: {}", refused.line + 1, kMergeRefused));
    return members;
  }

  Any ToAny(const YAML::Node& n) {
    Any a;
    switch (n.Type()) {
      case YAML::NodeType::Scalar: return ScalarValue(n, true);
      case YAML::NodeType::Sequence:
        a.kind = Any::Kind::List;
        for (const auto& e : n) a.list.push_back(ToAny(e));
        return a;
      case YAML::NodeType::Map:
        a.kind = Any::Kind::Map;
        for (const auto& [k, v] : Members(n)) a.map[k.IsScalar() ? k.Scalar() : std::string()] = ToAny(v);
        return a;
      default: return a;
    }
  }

  // Finds the field for a key and sets `member` to its address within `obj`. An embedded record is
  // searched in place, as though its fields belonged to the outer one, so its own name is not a
  // key. The first match in field order wins, and a field without a yaml name cannot be reached.
  static const record::Field* Find(const record::RecordInfo& r, void* obj, const std::string& key, void*& member) {
    for (const auto& f : r.fields) {
      if (f.embedded && f.type->kind == Kind::Record) {
        if (auto* inner = Find(*f.type->record, f.get(obj), key, member)) return inner;
        continue;
      }
      if (!f.yaml.empty() && f.yaml == key) {
        member = f.get(obj);
        return &f;
      }
    }
    return nullptr;
  }

  void DecodeInt(const YAML::Node& n, const record::Type& t, void* out) {
    if (!n.IsScalar()) return Fail(n, t);
    Any v = ScalarValue(n, true);
    int64_t i = 0;
    // Whole-valued floats are accepted as integers, so 3.0 gives 3 and 1e3 gives 1000, while 1.5
    // is refused. The bound of 9.2e18 lies just below 2^63, about 9.223e18, which keeps the
    // conversion to int64 in range.
    if (v.kind == Any::Kind::Int) {
      i = v.i;
    } else if (v.kind == Any::Kind::Float && std::isfinite(v.f) && v.f == std::trunc(v.f) &&
               std::fabs(v.f) < 9.2e18) {
      i = static_cast<int64_t>(v.f);
    } else if (t.kind == Kind::Uint && v.kind == Any::Kind::Float && v.f == std::trunc(v.f) && v.f >= 0 &&
               v.f < 1.8446744073709552e19) {
      *static_cast<uint64_t*>(out) = static_cast<uint64_t>(v.f);
      return;
    } else {
      return Fail(n, t);
    }
    switch (t.kind) {
      case Kind::Int: *static_cast<int64_t*>(out) = i; return;
      case Kind::Int32:
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return Fail(n, t);
        *static_cast<int32_t*>(out) = static_cast<int32_t>(i);
        return;
      default:
        if (i < 0) return Fail(n, t);
        *static_cast<uint64_t*>(out) = static_cast<uint64_t>(i);
        return;
    }
  }

  void Fail(const YAML::Node& n, const record::Type& t) {
    std::string shown;
    // The text is shown for scalars only; for a list or mapping the tag has to do.
    if (n.IsScalar()) shown = " `" + n.Scalar() + "`";
    errors.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", n.Mark().line + 1, NodeTag(n, true),
                                 shown, t.name));
  }

  bool merge_;
};

// ---- encoding ----

void EmitText(YAML::Emitter& e, const std::string& s) {
  // Quotes a text that would not come back as a string, such as "yes", "010", "~" or the empty
  // one. The test uses the 1.1 rules because Decode reads by them. Texts with line breaks are
  // quoted as well, which writes the breaks as escapes on one line.
  if (Resolve(s, true).kind != Any::Kind::String || s.find('\n') != std::string::npos)
    e << YAML::DoubleQuoted << s;
  else
    e << s;
}

void EmitAny(YAML::Emitter& e, const Any& a) {
  switch (a.kind) {
    case Any::Kind::Null: e << YAML::Null; return;
    case Any::Kind::Bool: e << a.b; return;
    case Any::Kind::Int: e << a.i; return;
    case Any::Kind::Float: e << a.f; return;
    case Any::Kind::String: EmitText(e, a.s); return;
    case Any::Kind::List:
      // Flow style applies to the next collection only and prints an empty one as [] or, for a
      // map, {}.
      if (a.list.empty()) e << YAML::Flow;
      e << YAML::BeginSeq;
      for (const auto& v : a.list) EmitAny(e, v);
      e << YAML::EndSeq;
      return;
    case Any::Kind::Map:
      if (a.map.empty()) e << YAML::Flow;
      e << YAML::BeginMap;
      for (const auto& [k, v] : a.map) {
        e << YAML::Key;
        EmitText(e, k);
        e << YAML::Value;
        EmitAny(e, v);
      }
      e << YAML::EndMap;
      return;
  }
}

void Emit(YAML::Emitter& e, const record::Type& t, const void* v);

// Writes the fields into a mapping the caller has already opened. Embedded records add theirs to
// that same mapping, mirroring Decoder::Find. Empty values are left out unless the field is marked
// `always`.
void EmitFields(YAML::Emitter& e, const record::RecordInfo& r, const void* v) {
  for (const auto& f : r.fields) {
    const void* mv = f.cget(v);
    if (f.embedded && f.type->kind == Kind::Record) {
      EmitFields(e, *f.type->record, mv);
      continue;
    }
    if (f.yaml.empty()) continue;
    if (!f.always && record::IsEmpty(*f.type, mv)) continue;
    e << YAML::Key << std::string(f.yaml) << YAML::Value;
    Emit(e, *f.type, mv);
  }
}

// Tells whether EmitFields would write anything, so that Emit can print a fieldless record as {}.
// Both have to apply the same tests: if they drift apart, a record with fields could be printed in
// flow style.
bool HasWrittenFields(const record::RecordInfo& r, const void* v) {
  for (const auto& f : r.fields) {
    const void* mv = f.cget(v);
    if (f.embedded && f.type->kind == Kind::Record) {
      if (HasWrittenFields(*f.type->record, mv)) return true;
      continue;
    }
    if (!f.yaml.empty() && (f.always || !record::IsEmpty(*f.type, mv))) return true;
  }
  return false;
}

void Emit(YAML::Emitter& e, const record::Type& t, const void* v) {
  switch (t.kind) {
    case Kind::Text: EmitText(e, *static_cast<const std::string*>(v)); return;
    case Kind::Flag: e << *static_cast<const bool*>(v); return;
    case Kind::Int: e << *static_cast<const int64_t*>(v); return;
    case Kind::Int32: e << *static_cast<const int32_t*>(v); return;
    case Kind::Uint: e << *static_cast<const uint64_t*>(v); return;
    case Kind::Any: EmitAny(e, *static_cast<const Any*>(v)); return;
    case Kind::Optional:
      // An empty optional is written as null, which Decode turns back into a reset.
      if (!t.has(v)) {
        e << YAML::Null;
        return;
      }
      Emit(e, *t.elem, t.value(v));
      return;
    case Kind::List: {
      size_t n = t.size(v);
      if (n == 0) e << YAML::Flow;
      e << YAML::BeginSeq;
      for (size_t i = 0; i < n; ++i) Emit(e, *t.elem, t.at(v, i));
      e << YAML::EndSeq;
      return;
    }
    case Kind::Map:
      if (t.size(v) == 0) e << YAML::Flow;
      e << YAML::BeginMap;
      t.for_each(v, [&](const std::string& k, const void* ev) {
        e << YAML::Key;
        EmitText(e, k);
        e << YAML::Value;
        Emit(e, *t.elem, ev);
      });
      e << YAML::EndMap;
      return;
    case Kind::Record:
      if (!HasWrittenFields(*t.record, v)) e << YAML::Flow;
      e << YAML::BeginMap;
      EmitFields(e, *t.record, v);
      e << YAML::EndMap;
      return;
  }
}

// ---- YAML 1.2 core to JSON ----

Error ToJSON(const YAML::Node& n, bool merge, json::Writer& w) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar: {
      // JSON output follows the 1.2 core rules, so yes becomes the string "yes" and 010 the number
      // 10, where Decode would see true and 8.
      Any a = ScalarValue(n, false);
      switch (a.kind) {
        case Any::Kind::Null: w.Null(); return {};
        case Any::Kind::Bool: w.Bool(a.b); return {};
        case Any::Kind::Int: w.Int(a.i); return {};
        case Any::Kind::Float:
          // JSON has no notation for infinity or NaN, so these end the conversion with an error.
          if (!std::isfinite(a.f))
            return Error::New(fmt::format("json: unsupported value: {}", n.Scalar()), std::string(kConvert));
          w.Double(a.f);
          return {};
        default: w.String(a.s); return {};
      }
    }
    case YAML::NodeType::Sequence:
      w.BeginArray();
      for (const auto& e : n)
        if (auto err = ToJSON(e, merge, w)) return err;
      w.EndArray();
      return {};
    case YAML::NodeType::Map: {
      // Keys in ascending order; a later duplicate wins. The members are
      // held by pointer: assigning one library node onto another would
      // rewrite the earlier value inside the document, where its aliases
      // would see it.
      YAML::Mark refused = YAML::Mark::null_mark();
      // Has to outlive the loop that writes the members, because the map below points into it.
      const Members all = MapMembers(n, merge, &refused);
      std::map<std::string, const YAML::Node*> members;
      for (const auto& [k, v] : all) {
        // The key must read as a string by the core rules: 1 or true as a plain key is refused,
        // while "1" in quotes and a plain yes are accepted.
        if (!k.IsScalar() || ScalarValue(k, false).kind != Any::Kind::String)
          return Error::New("json: unsupported type: map[interface {}]interface {}", std::string(kConvert));
        members.insert_or_assign(k.Scalar(), &v);
      }
      // A refused merge leaves `all` empty, so the loop above did nothing and this error is the
      // one reported.
      if (!refused.is_null()) return Error::New(SyntaxMessage(refused, kMergeRefused), std::string(kSyntax));
      w.BeginObject();
      for (const auto& [k, v] : members) {
        w.Key(k);
        if (auto err = ToJSON(*v, merge, w)) return err;
      }
      w.EndObject();
      return {};
    }
    default: w.Null(); return {};
  }
}

}  // namespace

Error Decode(std::string_view text, const record::Type& type, void* out, DecodeOptions opts) {
  auto docs = LoadGuarded(text, opts.require_document);
  if (!docs) return docs.error();
  // Can only happen with `require_document`; otherwise LoadGuarded gives one node even for empty
  // text.
  if (docs->empty()) return Error::New("EOF", std::string(kEOF));
  YAML::Node root = docs->front();
  // A null or empty document succeeds and leaves `out` untouched, unlike a null deeper in the
  // document, which resets its target.
  if (!root.IsDefined() || root.IsNull()) return {};
  Decoder d(opts.merge_keys);
  d.Decode(root, type, out);
  // On a type error `out` has already received every value that did fit, so a caller must not
  // assume it is unchanged.
  if (d.errors.empty()) return {};
  std::string msg = "yaml: unmarshal errors:";
  for (const auto& e : d.errors) msg += "\n  " + e;
  return Error::New(std::move(msg), std::string(kType));
}

Result<std::string> Encode(const record::Type& type, const void* value) {
  YAML::Emitter e;
  e.SetIndent(2);
  e.SetSeqFormat(YAML::Block);
  Emit(e, type, value);
  // The emitter does not throw on misuse but records it, so the state is checked once at the end,
  // before the text is used.
  if (!e.good()) return Fail(Error::New("yaml: " + e.GetLastError()));
  std::string out = e.c_str();
  // The emitter does not end its output with a line break of its own, so one is added to give a
  // complete last line.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

Result<std::string> YAMLToJSON(std::string_view text, ConvertOptions opts) {
  auto docs = LoadGuarded(text, false);
  if (!docs) return Fail(docs.error());
  // Taking the front needs no check: without `whole`, a successful load holds exactly one node,
  // and empty text yields a null node that converts to JSON null.
  const YAML::Node& root = docs->front();
  json::Writer w;
  if (auto err = ToJSON(root, opts.merge_keys, w)) return Fail(err);
  auto out = w.Take();
  if (!out) return Fail(Error::New(out.error().Message(), std::string(kConvert)));
  return out;
}

}  // namespace nerith::yaml
