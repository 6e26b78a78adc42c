/*
 * Stores message templates per language and ID, and renders them one plural form at a time.
 * Loading reads a file's bytes, parses them with the registered decoders and passes the messages
 * to AddMessages, which turns each into a MessageTemplate holding one Template per non-empty form.
 * Lookups take two steps, first to the language's Inner and then to the ID, each step under its
 * own lock. The tag list and the matcher are rebuilt together, because a match result is used as
 * an index into the tags. Decoders must be registered before the files that need them are loaded.
 */
#include "i18n/bundle.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <cerrno>
#include <cstring>

#include "platform/text/format.h"

namespace nerith::i18n {

// Holds the outcome of the single parse made without a function table: either the template or the
// error is set, and the once flag guards both.
struct Template::Parsed {
  std::once_flag once;
  std::optional<text::Template> parsed;
  Error error;
};

Template::Template(std::string src, std::string left_delim, std::string right_delim, std::string name)
    : src_(std::move(src)),
      left_delim_(std::move(left_delim)),
      right_delim_(std::move(right_delim)),
      name_(std::move(name)),
      parsed_(std::make_unique<Parsed>()) {}

// Defined here because the unique_ptr can only delete Parsed where its type is complete.
Template::~Template() = default;

Result<std::string> Template::Execute(const text::FuncMap* funcs, const text::Value& data) const {
  std::string_view left = left_delim_.empty() ? std::string_view("{{") : std::string_view(left_delim_);
  // Text without the opening delimiter has nothing to evaluate, so it is returned as it stands and
  // never parsed.
  if (src_.find(left) == std::string::npos) return src_;
  if (funcs) {
    // The result is not kept, since a later call may bring another function table.
    auto t = text::Template::Parse(name_, src_, funcs, left_delim_, right_delim_);
    if (!t) return std::unexpected(t.error());
    return t->Execute(data);
  }
  // Concurrent first calls wait here until one of them has parsed, so the reads below see a
  // finished result.
  std::call_once(parsed_->once, [&] {
    auto t = text::Template::Parse(name_, src_, nullptr, left_delim_, right_delim_);
    if (t) {
      parsed_->parsed = std::move(*t);
    } else {
      // A failed parse is kept too: later calls return this same error without trying again.
      parsed_->error = t.error();
    }
  });
  if (parsed_->error) return std::unexpected(parsed_->error);
  return parsed_->parsed->Execute(data);
}

Result<std::string> MessageTemplate::Execute(std::string_view form, const text::Value& data,
                                             const text::FuncMap* funcs) const {
  auto it = PluralTemplates.find(form);
  if (it == PluralTemplates.end()) {
    // The detail carries the form and the message ID, so a caller can recognise this case without
    // reading the text.
    return std::unexpected(Error::New(text::Format("message %q has no plural form %q", message->ID, form))
                               .WithDetail(PluralFormNotFoundError{std::string(form), message->ID}));
  }
  return it->second->Execute(funcs, data);
}

std::shared_ptr<const MessageTemplate> NewMessageTemplate(const Message& m) {
  auto mt = std::make_shared<MessageTemplate>();
  mt->message = std::make_shared<const Message>(m);
  const std::pair<std::string_view, const std::string*> forms[] = {
      {plural::Zero, &m.Zero}, {plural::One, &m.One},   {plural::Two, &m.Two},
      {plural::Few, &m.Few},   {plural::Many, &m.Many}, {plural::Other, &m.Other}};
  for (auto [form, src] : forms) {
    // An empty form is left out rather than stored as empty text, so asking for it gives the
    // missing-form error.
    if (src->empty()) continue;
    mt->PluralTemplates.emplace(std::string(form), std::make_shared<const Template>(*src, m.LeftDelim, m.RightDelim, m.ID));
  }
  if (mt->PluralTemplates.empty()) return nullptr;
  return mt;
}

const text::LanguageTag& ArtTag() {
  static const text::LanguageTag art = *text::LanguageTag::Parse("art");
  return art;
}

// The default language gets index 0 in the tags before any message is added, so the matcher has a
// language to work with from the start.
Bundle::Bundle(text::LanguageTag default_language, plural::Rules rules)
    : defaultLanguage_(std::move(default_language)), pluralRules_(std::move(rules)) {
  tags_.push_back(defaultLanguage_);
  matcher_ = text::LanguageMatcher(tags_);
}

void Bundle::RegisterUnmarshalFunc(std::string format, UnmarshalFunc fn) {
  unmarshalFuncs_.insert_or_assign(std::move(format), std::move(fn));
}

Result<MessageFile> Bundle::LoadMessageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::New("open " + path + ": " + std::strerror(errno)));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::unexpected(Error::New("read " + path + ": " + std::strerror(errno)));
  return ParseMessageFileBytes(buf.str(), path);
}

Result<MessageFile> Bundle::LoadMessageFileFS(const ReadFileSystem& fs, const std::string& path) {
  auto bytes = fs.ReadFile(path);
  if (!bytes) return std::unexpected(bytes.error());
  return ParseMessageFileBytes(*bytes, path);
}

void Bundle::MustLoadMessageFile(const std::string& path) {
  if (auto f = LoadMessageFile(path); !f) throw Failure(f.error());
}

Result<MessageFile> Bundle::ParseMessageFileBytes(std::string_view bytes, const std::string& path) {
  // The i18n:: qualifier is needed: the unqualified name would find this member function instead
  // of the free one.
  auto file = i18n::ParseMessageFileBytes(bytes, path, unmarshalFuncs_);
  if (!file) return file;
  // If the language has no plural rule, the caller gets this error and not the parsed file.
  if (Error e = AddMessages(file->Tag, file->Messages)) return std::unexpected(e);
  return file;
}

void Bundle::MustParseMessageFileBytes(std::string_view bytes, const std::string& path) {
  if (auto f = ParseMessageFileBytes(bytes, path); !f) throw Failure(f.error());
}

Error Bundle::AddMessages(const text::LanguageTag& tag, const std::vector<Message>& messages) {
  if (!pluralRules_.Rule(tag)) return Error::New(text::Format("no plural rule registered for %s", tag.String()));
  bool is_new = false;
  {
    // Whether the language is new is decided under the lock, so only the call that creates its
    // Inner goes on to add the tag.
    std::unique_lock lock(store_mu_);
    store_made_ = true;
    auto& inner = messageTemplates_[tag];
    if (!inner) {
      inner = std::make_shared<Inner>();
      is_new = true;
    }
  }
  if (is_new) addTag(tag);
  // A message without any form text stores a null template, which replaces an earlier one of the
  // same ID and reads as absent in lookups.
  for (const auto& m : messages) storeMsgTemplate(tag, m.ID, NewMessageTemplate(m));
  return {};
}

void Bundle::MustAddMessages(const text::LanguageTag& tag, const std::vector<Message>& messages) {
  if (Error e = AddMessages(tag, messages)) throw Failure(e);
}

// The default language is already listed by the constructor, so its first messages must not list
// it twice.
void Bundle::addTag(const text::LanguageTag& tag) {
  for (const auto& t : tags_) {
    if (t == tag) return;
  }
  tags_.push_back(tag);
  matcher_ = text::LanguageMatcher(tags_);
}

// Returns shared ownership, so the caller can use the Inner after the store lock is released.
std::shared_ptr<Bundle::Inner> Bundle::readTagMsgTemplate(const text::LanguageTag& tag) const {
  std::shared_lock lock(store_mu_);
  if (!store_made_) return nullptr;
  auto it = messageTemplates_.find(tag);
  return it == messageTemplates_.end() ? nullptr : it->second;
}

void Bundle::storeMsgTemplate(const text::LanguageTag& tag, const std::string& id,
                              std::shared_ptr<const MessageTemplate> t) {
  std::shared_ptr<Inner> inner;
  {
    std::unique_lock lock(store_mu_);
    store_made_ = true;
    auto& slot = messageTemplates_[tag];
    if (!slot) slot = std::make_shared<Inner>();
    inner = slot;
  }
  // The store lock is already released here, so writing one language's templates does not hold up
  // lookups in the others.
  std::unique_lock lock(inner->mu);
  inner->templates.insert_or_assign(id, std::move(t));
}

std::shared_ptr<const MessageTemplate> Bundle::getMessageTemplate(const text::LanguageTag& tag,
                                                                  std::string_view id) const {
  auto inner = readTagMsgTemplate(tag);
  if (!inner) return nullptr;
  std::shared_lock lock(inner->mu);
  auto it = inner->templates.find(id);
  return it == inner->templates.end() ? nullptr : it->second;
}

}  // namespace nerith::i18n
