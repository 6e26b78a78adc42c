/*
 * Implements the error record: building it, changing it and rendering it. Build looks up the
 * message, copies the causes and stores the data; the setters then change the record in place and
 * return it. Text gives nested text, Json a flat list of messages and Stack a tree, and all three
 * read the data through ShownData, which masks secrets. Walks down the causes are bounded by
 * kMaxCauseDepth.
 */
#include "ostrel/base/vexerr/vexerr.h"

#include <fmt/format.h>

#include "ostrel/base/vexerr/build.h"
#include "ostrel/base/vexerr/localize.h"
#include "platform/json/json.h"

namespace ostrel::base::vexerr {

namespace {

constexpr std::string_view kMask = "********";

// A data value as JSON; false for a value JSON cannot hold (a table with
// keys of any type, a float that is not finite).
bool WriteValue(nerith::json::Writer& w, const Value& v) {
  using nerith::text::Type;
  switch (v.type()) {
    case Type::Null: w.Null(); return true;
    case Type::Bool: w.Bool(v.AsBool()); return true;
    case Type::String: w.String(v.AsString()); return true;
    case Type::List:
      w.BeginArray();
      // A failure returns at once and leaves the array open, so the writer's output must then be
      // dropped.
      for (const auto& e : v.AsList())
        if (!WriteValue(w, e)) return false;
      w.EndArray();
      return true;
    case Type::Table:
      w.BeginObject();
      for (const auto& [k, e] : v.AsTable()) {
        w.Key(k);
        if (!WriteValue(w, e)) return false;
      }
      w.EndObject();
      return true;
    case Type::AnyTable: return false;
    // Objects, such as errors stored by ErrorValue, appear as their text.
    case Type::Object: w.String(v.AsObject()->Text()); return true;
    default: break;
  }
  if (v.IsSigned()) {
    w.Int(v.AsInt());
  } else if (v.IsUnsigned()) {
    w.Uint(v.AsUint());
  } else {
    w.Double(v.AsFloat());
  }
  return !w.error();
}

// The compact JSON of a data map, or nullopt when it cannot be encoded.
std::optional<std::string> EncodeData(const DataMap& data) {
  nerith::json::Writer w;
  if (!WriteValue(w, Value(data))) return std::nullopt;
  auto text = w.Take();
  // The writer can still report a failure here, after the values themselves were accepted.
  if (!text) return std::nullopt;
  return *text;
}

bool Encodes(const DataMap& data) { return EncodeData(data).has_value(); }

// Message of a record, text of any other error.
std::string MessageOf(const AnyError& e) {
  if (const auto* r = AsRecord(e)) return r->Message();
  return e.Text();
}

// Appends to `out` the messages down the chain of `e` (see Json()).
void CauseToStr(const AnyError& e, std::vector<std::string>& out, int depth) {
  // The walk ends at a plain error, an absent cause or the depth bound. Cause() may build a new
  // record, so cur holds it by value and keeps it alive while r points into it.
  for (AnyError cur = e; cur && depth <= kMaxCauseDepth; ++depth) {
    const auto* r = AsRecord(cur);
    if (!r) {
      out.push_back(cur.Text());
      return;
    }
    out.push_back(r->Message());
    cur = r->Cause();
  }
}

std::vector<std::string> CausesAsStr(const std::vector<AnyError>& causes) {
  std::vector<std::string> out;
  for (const auto& c : causes) {
    if (AsRecord(c)) {
      // The depth starts at 0 for each cause, so a long chain does not shorten the next one.
      CauseToStr(c, out, 0);
    } else {
      out.push_back(c.Text());
    }
  }
  return out;
}

std::shared_ptr<ErrStack> ErrToStack(const AnyError& e, int depth);

std::shared_ptr<ErrStack> VexerrToStack(const baseErr& r, int depth) {
  auto node = std::make_shared<ErrStack>();
  node->Code = r.Code();
  node->Message = r.Message();
  if (auto d = r.ShownData()) node->Data = std::move(*d);
  // ErrToStack gives null for a cause beyond the depth bound, and such children are left out of
  // the tree.
  for (const auto& c : r.Causes())
    if (auto child = ErrToStack(c, depth)) node->Causes.push_back(std::move(child));
  return node;
}

std::shared_ptr<ErrStack> ErrToStack(const AnyError& e, int depth) {
  if (!e || depth > kMaxCauseDepth) return nullptr;
  // The depth grows here only, once per record level; a plain error is a leaf with a message and
  // no code.
  if (const auto* r = AsRecord(e)) return VexerrToStack(*r, depth + 1);
  auto node = std::make_shared<ErrStack>();
  node->Message = e.Text();
  return node;
}

// Sprint with the cause already rendered (nullopt: no cause).
std::string SprintText(std::string_view code, std::string_view message, std::string_view detail,
                       const std::optional<std::string>& cause, const std::optional<DataMap>& data) {
  // Code "A", message "m" and cause "x" without detail or data give "A: m" and, on the next line,
  // "caused by: x".
  std::string s = fmt::format("{}: {}", code, message);
  if (!detail.empty()) s = fmt::format("{}\n\t{}", s, detail);
  if (data) {
    if (auto json = EncodeData(*data)) {
      s = fmt::format("{}\ndata: {}", s, *json);
    } else {
      // Data that cannot be encoded costs only this part; code, message and cause are still
      // printed.
      s = fmt::format("{}\ndata: Error in decoding the data", s);
    }
  }
  if (cause) s = fmt::format("{}\ncaused by: {}", s, *cause);
  return s;
}

// The causes joined by line breaks, each rendered `depth` levels below the root.
std::string CausesText(const std::vector<AnyError>& causes, int depth) {
  std::string s;
  for (size_t i = 0; i < causes.size(); ++i) {
    if (i) s += '\n';
    const auto* r = AsRecord(causes[i]);
    // TextAt comes back here one level deeper for the record's own causes, until it reaches the
    // bound.
    s += r ? r->TextAt(depth) : causes[i].Text();
  }
  return s;
}

// Keeps the present causes; records are copied so that they are not shared.
std::vector<AnyError> OwnCauses(const std::vector<AnyError>& causes) {
  std::vector<AnyError> out;
  out.reserve(causes.size());
  for (const auto& c : causes) {
    // Constructors pass {err} without checking it; dropping absent errors here makes an empty list
    // mean "no cause".
    if (!c) continue;
    if (const auto* r = AsRecord(c)) {
      // With a copy, setters called later on the caller's record do not alter this cause.
      out.emplace_back(r->Clone());
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string GetCausesByStr(const std::vector<AnyError>& causes) {
  std::string s = detail::ByID("CausedBy");
  for (size_t i = 0; i < causes.size(); ++i) {
    if (i) s += "; ";
    // Only the cause's own message is used, not the rest of its chain.
    s += MessageOf(causes[i]);
  }
  return s;
}

// Compares whole words: with keys "token password", the key "password" matches and "pass" does
// not.
bool HasKey(std::string_view keys, std::string_view key) {
  while (!keys.empty()) {
    size_t sp = keys.find(' ');
    if (keys.substr(0, sp) == key) return true;
    if (sp == std::string_view::npos) break;
    keys.remove_prefix(sp + 1);
  }
  return false;
}

std::optional<DataMap> Masked(const std::optional<DataMap>& data, std::string_view secrets) {
  if (!data || secrets.empty()) return data;
  DataMap out = *data;
  for (auto& [k, v] : out)
    if (HasKey(secrets, k) && !(v.IsString() && v.AsString().empty()) && !v.IsNull()) v = Value(kMask);
  return out;
}

}  // namespace

// An AnyError is built from either a plain error or a record, and Text() asks the record first.
// With neither, the text is empty.
AnyError::AnyError(nerith::Error e) : plain_(std::move(e)) {}
AnyError::AnyError(ErrorPtr e) : record_(std::move(e)) {}

std::string AnyError::Text() const {
  if (record_) return record_->Text();
  return plain_ ? plain_.Message() : std::string();
}

// Null for an absent or plain error. The pointer does not own the record, so it must not outlive
// the last AnyError or ErrorPtr that holds it.
baseErr* AsRecord(const AnyError& e) { return dynamic_cast<baseErr*>(e.Record().get()); }

baseErr::baseErr(std::string code, std::string message, std::vector<AnyError> causes, std::optional<DataMap> data)
    : code_(std::move(code)), message_(std::move(message)), causes_(std::move(causes)), data_(std::move(data)) {}

ErrorPtr baseErr::AppendCause() {
  cause_appended_ = true;
  // The text is added to the message itself, so it must follow the storing of the causes, and a
  // second call would add it again.
  if (!causes_.empty()) message_ += GetCausesByStr(causes_);
  return shared_from_this();
}

// Folds several causes into a single chain. If the first is a record, the result takes its code
// and message and has the remaining causes below it: [R1, R2, R3] gives R1 over [R2, R3], whose
// Cause() gives R2 over [R3]. If the first is a plain error, a general "Errors" record holds them
// all. The folded record is built anew on each call and carries no data.
AnyError baseErr::Cause() const {
  if (causes_.empty()) return {};
  if (causes_.size() == 1) return causes_[0];
  std::shared_ptr<baseErr> out;
  std::vector<AnyError> rest;
  if (const auto* first = AsRecord(causes_[0])) {
    rest.assign(causes_.begin() + 1, causes_.end());
    out = std::make_shared<baseErr>(first->Code(), first->Message(), OwnCauses(rest), std::nullopt);
  } else {
    out = std::make_shared<baseErr>("Errors", "multiple errors occurred", OwnCauses(causes_), std::nullopt);
  }
  return AnyError(std::move(out));
}

// The stored data keeps its real values; masking happens on a copy each time the data is shown.
std::optional<DataMap> baseErr::ShownData() const { return Masked(data_, secret_keys_); }

std::string baseErr::TextAt(int depth) const {
  std::optional<std::string> cause;
  // At the bound the causes are left out, which ends the mutual recursion with CausesText.
  if (!causes_.empty() && depth < kMaxCauseDepth) cause = CausesText(causes_, depth + 1);
  return SprintText(code_, message_, "", cause, ShownData());
}

std::string baseErr::Text() const { return TextAt(0); }

DataMap baseErr::Json() const {
  std::optional<std::vector<std::string>> causes;
  if (!causes_.empty()) causes = CausesAsStr(causes_);
  return Jprintf(causes, ShownData());
}

ErrorPtr baseErr::SetComponent(ErrComponent c) {
  component_ = std::move(c);
  // shared_from_this needs a record owned by a shared_ptr, as those made by make_shared are; this
  // holds for the other setters too.
  return shared_from_this();
}

ErrorPtr baseErr::SetResponseType(::ostrel::base::vexerr::ResponseErrType t) {
  response_ = std::move(t);
  return shared_from_this();
}

ErrorPtr baseErr::SetRetryable() {
  retry_ = true;
  return shared_from_this();
}

std::shared_ptr<ErrStack> baseErr::Stack() const {
  // The const is cast away only to fit AnyError; ErrToStack just reads the record.
  return ErrToStack(AnyError(std::const_pointer_cast<baseErr>(shared_from_this())), 0);
}

std::shared_ptr<baseErr> baseErr::WithData(std::optional<DataMap> data) {
  // The message was made from the earlier data and is not rebuilt. The secret keys stay in force
  // for the new data.
  data_ = std::move(data);
  return shared_from_this();
}

std::shared_ptr<baseErr> baseErr::WithResponseType(::ostrel::base::vexerr::ResponseErrType t) {
  response_ = std::move(t);
  return shared_from_this();
}

std::shared_ptr<baseErr> baseErr::WithRetry(bool retry) {
  retry_ = retry;
  return shared_from_this();
}

std::shared_ptr<baseErr> baseErr::Clone() const { return std::make_shared<baseErr>(*this); }

nerith::Result<std::string> ErrStack::ToJson() const {
  nerith::json::Writer w;
  bool ok = true;
  // The lambda receives itself as an argument so that it can recurse into the causes. Empty fields
  // are left out of the object.
  auto write = [&](auto& self, const ErrStack& n) -> void {
    w.BeginObject();
    if (!n.Code.empty()) {
      w.Key("code");
      w.String(n.Code);
    }
    if (!n.Message.empty()) {
      w.Key("message");
      w.String(n.Message);
    }
    if (!n.Data.empty()) {
      w.Key("data");
      // WriteValue stands first so that it runs even after an earlier failure, while && ok keeps
      // that failure from being forgotten. The error is reported once the whole tree is walked.
      ok = WriteValue(w, Value(n.Data)) && ok;
    }
    if (!n.Causes.empty()) {
      w.Key("causes");
      w.BeginArray();
      for (const auto& c : n.Causes) {
        if (c) {
          self(self, *c);
        } else {
          w.Null();
        }
      }
      w.EndArray();
    }
    w.EndObject();
  };
  write(write, *this);
  if (!ok) return nerith::Fail(nerith::Error::New("json: unsupported value in the error data"));
  return w.Take();
}

std::string errs::Text() const { return SprintErrs(items, "\n"); }

namespace detail {

// The message ID may differ from the code, which lets one kind have several texts. The data must
// be moved into the record only after the template has used it, and it is stored unmasked together
// with the names of its secret keys.
std::shared_ptr<baseErr> Build(std::string_view code, std::string_view message_id, std::optional<DataMap> data,
                               std::vector<AnyError> causes, std::string_view secrets) {
  std::string message;
  if (data) {
    // Secrets never reach the message text.
    message = ByTemplate(message_id, *Masked(data, secrets));
  } else {
    message = ByID(message_id);
  }
  auto e = std::make_shared<baseErr>(std::string(code), std::move(message), OwnCauses(causes), std::move(data));
  if (!secrets.empty()) e->MaskKeys(std::string(secrets));
  return e;
}

}  // namespace detail

std::shared_ptr<baseErr> NewVexerr(std::string_view code, std::optional<DataMap> data, const AnyError& cause) {
  return detail::Build(code, code, std::move(data), {cause}, "");
}

std::shared_ptr<baseErr> NewVexerrWithLocalize(std::string_view code, std::string_view message_id,
                                               std::optional<DataMap> data, const AnyError& cause) {
  return detail::Build(code, message_id, std::move(data), {cause}, "");
}

std::shared_ptr<baseErr> NewVexerrs(std::string_view code, std::optional<DataMap> data,
                                    const std::vector<AnyError>& causes) {
  return detail::Build(code, code, std::move(data), causes, "");
}

nerith::Result<std::string> JsonText(const DataMap& data) {
  if (auto text = EncodeData(data)) return *text;
  return nerith::Fail(nerith::Error::New("json: unsupported value in the error data"));
}

bool IsServiceError(const AnyError& e) {
  const auto* r = AsRecord(e);
  // Validation errors count as service errors here; plain and absent errors do not.
  return r && (r->Component() == ComponentService || r->Component() == ComponentValidate);
}

std::string Sprint(std::string_view code, std::string_view message, std::string_view detail, const AnyError& cause,
                   const std::optional<DataMap>& data) {
  std::optional<std::string> text;
  // A record's text already includes its own causes, so the whole chain follows "caused by".
  if (cause) text = cause.Text();
  return SprintText(code, message, detail, text, data);
}

DataMap Jprintf(const std::optional<std::vector<std::string>>& causes, const std::optional<DataMap>& data) {
  DataMap out;
  if (data) {
    // Testing the data first keeps a value JSON cannot hold out of the result; a fixed text takes
    // its place.
    if (Encodes(*data)) {
      out.emplace("data", Value(*data));
    } else {
      out.emplace("data", Value("Unable to unmarshal the error data"));
    }
  }
  // No list leaves the key out, whereas an empty list still gives an empty "causes".
  if (causes) {
    nerith::text::List list;
    list.reserve(causes->size());
    for (const auto& c : *causes) list.emplace_back(c);
    out.emplace("causes", Value(std::move(list)));
  }
  return out;
}

std::string SprintErrs(const std::vector<AnyError>& errs, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) s += sep;
    s += errs[i].Text();
  }
  return s;
}

// Joins bare messages, whereas SprintErrs joins full texts: a record "bad" caused by a plain "eof"
// gives "bad; eof", without code or data.
std::string mergeCauses(const std::vector<AnyError>& causes) {
  std::string s;
  auto texts = CausesAsStr(causes);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) s += "; ";
    s += texts[i];
  }
  return s;
}

}  // namespace ostrel::base::vexerr
