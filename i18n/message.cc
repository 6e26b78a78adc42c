// Message files: the language and format of a path, the messages of a
// decoded document, and the messages themselves.
#include <charconv>

#include "i18n/bundle.h"
#include "platform/json/json.h"
#include "platform/text/format.h"

namespace nerith::i18n {

namespace {

using text::Value;

// Matched exactly and in lower case, although NewMessage accepts other letter cases. So below the
// key "greet" the table {"Other": "Hi"} counts as a group and yields the ID "greet.Other". A key
// added here also needs a field in NewMessage, or its text is dropped there.
constexpr std::string_view kMessageKeys[] = {"id", "description", "hash", "leftdelim", "rightdelim", "zero",
                                             "one", "two", "few", "many", "other"};

bool IsMessageKey(std::string_view k) {
  for (auto m : kMessageKeys) {
    if (k == m) return true;
  }
  return false;
}

// One message key with a string value makes the whole table a message. The value's type matters
// too: {"other": {"one": "x"}} is a group, and the message in it gets the ID "other".
bool IsMessage(const Value& v) {
  if (v.IsString()) return true;
  if (v.IsTable()) {
    for (const auto& [k, e] : v.AsTable()) {
      if (e.IsString() && IsMessageKey(k)) return true;
    }
    return false;
  }
  if (v.IsAnyTable()) {
    for (const auto& [k, e] : v.AsAnyTable()) {
      if (k.IsString() && e.IsString() && IsMessageKey(k.AsString())) return true;
    }
  }
  return false;
}

using Texts = std::map<std::string, std::string, std::less<>>;

Error ToTexts(const Value& v, Texts& out);

// Flattens one table entry into `out`. Outside "translation", a null value is skipped, while any
// other non-string is an error that fails the whole message.
Error CopyEntry(const std::string& key, const Value& value, Texts& out) {
  // Holds either the "other" text itself or a nested table of forms: {"id": "x", "translation":
  // {"one": "a", "other": "b"}} gives the keys id, one and other. A null is refused here, by
  // ToTexts.
  if (key == "translation") {
    if (value.IsString()) {
      out["other"] = value.AsString();
      return {};
    }
    // Collected apart, so a nested value that fails adds nothing to `out`; on success its texts
    // replace equal keys already there.
    Texts inner;
    if (Error e = ToTexts(value, inner)) return e;
    for (auto& [k, t] : inner) out[k] = std::move(t);
    return {};
  }
  if (value.IsString()) {
    out[key] = value.AsString();
  } else if (!value.IsNull()) {
    return Error::New(text::Format("expected value for key %q be a string but got %#v", key, value));
  }
  return {};
}

Error ToTexts(const Value& v, Texts& out) {
  if (v.IsString()) {
    out["other"] = v.AsString();
    return {};
  }
  if (v.IsTable()) {
    for (const auto& [k, e] : v.AsTable()) {
      if (Error err = CopyEntry(k, e, out)) return err;
    }
    return {};
  }
  if (v.IsAnyTable()) {
    for (const auto& [k, e] : v.AsAnyTable()) {
      if (!k.IsString()) return Error::New(text::Format("expected key to be a string but got %#v", k));
      if (Error err = CopyEntry(k.AsString(), e, out)) return err;
    }
    return {};
  }
  return Error::New(text::Format("unsupported type %#v", v));
}

Error Collect(const Value& v, bool is_message, bool top, std::vector<Message>& out);

// Gives the messages found under `key` their IDs. A message keeps an ID of its own and takes the
// key only without one, while messages from a group or list get the key put in front. IDs grow
// from the inside out: {"a": {"b": {"other": "x"}}} yields "b" first, then "a.b".
Error AddChildMessages(const std::string& key, const Value& v, std::vector<Message>& out) {
  std::vector<Message> child;
  bool is_message = IsMessage(v);
  if (Error e = Collect(v, is_message, false, child)) return e;
  for (auto& m : child) {
    if (is_message) {
      if (m.ID.empty()) m.ID = key;
    } else {
      m.ID = key + "." + m.ID;
    }
    out.push_back(std::move(m));
  }
  return {};
}

// Walks the document depth first and appends to `out`. `is_message` must equal IsMessage(v): a
// string passed with false would reach the AsAnyTable loop at the end.
Error Collect(const Value& v, bool is_message, bool top, std::vector<Message>& out) {
  if (v.IsList()) {
    for (const auto& e : v.AsList()) {
      // List elements have no key to name them, so a message's ID can only come from its own "id"
      // entry.
      if (Error err = Collect(e, IsMessage(e), false, out)) return err;
    }
    return {};
  }
  if (v.IsString()) {
    if (top) return Error::New("invalid translation file, expected key-values, got a single value");
  } else if (!v.IsTable() && !v.IsAnyTable()) {
    return Error::New(text::Format("unsupported file format %T", v));
  }
  if (is_message) {
    auto m = NewMessage(v);
    if (!m) return m.error();
    out.push_back(std::move(*m));
    return {};
  }
  if (v.IsTable()) {
    for (const auto& [k, e] : v.AsTable()) {
      if (Error err = AddChildMessages(k, e, out)) return err;
    }
    return {};
  }
  for (const auto& [k, e] : v.AsAnyTable()) {
    if (!k.IsString()) return Error::New(text::Format("expected key to be string but got %#v", k));
    if (Error err = AddChildMessages(k.AsString(), e, out)) return err;
  }
  return {};
}

// The language and the format named by the last element of a path.
void ParsePath(std::string_view path, std::string& lang, std::string& format) {
  // Scans backwards: the last dot starts the format, and the language lies between it and the dot
  // or slash before. "locales/active.de-AT.json" gives "de-AT" and "json". With no dot in the last
  // element both outputs stay as they were.
  std::size_t format_start = std::string_view::npos;
  for (std::size_t i = path.size(); i-- > 0;) {
    char c = path[i];
    if (c == '/') {
      if (format_start != std::string_view::npos) lang = path.substr(i + 1, format_start - i - 1);
      return;
    }
    if (c == '.') {
      if (format_start != std::string_view::npos) {
        lang = path.substr(i + 1, format_start - i - 1);
        return;
      }
      format_start = i;
      format = path.substr(i + 1);
    }
  }
  if (format_start != std::string_view::npos) lang = path.substr(0, format_start);
}

Value FromJson(const json::Value& j) {
  switch (j.kind()) {
    case json::Value::Kind::kNull: return Value();
    case json::Value::Kind::kBool: return Value(j.AsBool());
    case json::Value::Kind::kNumber: {
      double d = 0;
      const std::string& t = j.Text();
      // from_chars ignores the process locale, so the decimal point is read the same everywhere.
      std::from_chars(t.data(), t.data() + t.size(), d);
      return Value(d);
    }
    case json::Value::Kind::kString: return Value(j.Text());
    case json::Value::Kind::kArray: {
      text::List l;
      l.reserve(j.Items().size());
      for (const auto& e : j.Items()) l.push_back(FromJson(e));
      return Value(std::move(l));
    }
    case json::Value::Kind::kObject: {
      text::Table t;
      for (const auto& m : j.Members()) t.insert_or_assign(m.key, FromJson(m.value));  // the last duplicate wins
      return Value(std::move(t));
    }
  }
  return Value();
}

}  // namespace

Result<text::Value> UnmarshalJSON(std::string_view bytes) {
  auto j = json::Parse(bytes);
  if (!j) return std::unexpected(j.error());
  return FromJson(*j);
}

// Texts whose key names no field are dropped without an error, so a message may carry extra string
// entries.
Result<Message> NewMessage(const text::Value& data) {
  Texts texts;
  if (Error e = ToTexts(data, texts)) return std::unexpected(e);
  Message m;
  for (const auto& [key, t] : texts) {
    std::string k = key;
    // Two spellings of one key end in the same field and the later in map order wins: "One" sorts
    // before "one", so the lower-case text is kept.
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string* field = k == "id"            ? &m.ID
                         : k == "description" ? &m.Description
                         : k == "hash"        ? &m.Hash
                         : k == "leftdelim"   ? &m.LeftDelim
                         : k == "rightdelim"  ? &m.RightDelim
                         : k == "zero"        ? &m.Zero
                         : k == "one"         ? &m.One
                         : k == "two"         ? &m.Two
                         : k == "few"         ? &m.Few
                         : k == "many"        ? &m.Many
                         : k == "other"       ? &m.Other
                                              : nullptr;
    if (field) *field = t;
  }
  return m;
}

Result<MessageFile> ParseMessageFileBytes(std::string_view bytes, std::string path, const UnmarshalFuncs& decoders) {
  std::string lang, format;
  // Must run before `path` is moved into the file; `lang` and `format` are copies and outlive the
  // move.
  ParsePath(path, lang, format);
  MessageFile file;
  file.Path = std::move(path);
  file.Tag = text::LanguageTag::Lenient(lang);
  file.Format = format;
  // An empty file is valid and has no messages. The test comes before the decoder lookup, so it
  // passes even for a format without a decoder.
  if (bytes.empty()) return file;
  UnmarshalFunc decode;
  // Registered decoders are looked up first, so a caller can replace the built-in JSON one.
  if (auto it = decoders.find(format); it != decoders.end()) {
    decode = it->second;
  } else if (format == "json") {
    decode = UnmarshalJSON;
  } else {
    return std::unexpected(Error::New(text::Format("no unmarshaler registered for %s", format)));
  }
  auto doc = decode(bytes);
  if (!doc) return std::unexpected(doc.error());
  if (Error e = Collect(*doc, IsMessage(*doc), true, file.Messages)) return std::unexpected(e);
  return file;
}

}  // namespace nerith::i18n
