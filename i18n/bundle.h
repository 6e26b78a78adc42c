// The message catalogue: messages read from message files, one text template
// per plural form, stored per language and message ID.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/plural/plural.h"
#include "platform/errors/error.h"
#include "platform/text/language.h"
#include "platform/text/template.h"
#include "platform/text/value.h"

namespace nerith::i18n {

// What the Must operations throw.
class Failure : public std::runtime_error {
 public:
  explicit Failure(Error e) : std::runtime_error(e.Message()), error_(std::move(e)) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

struct Message {
  std::string ID;
  std::string Hash;
  std::string Description;
  std::string LeftDelim;
  std::string RightDelim;
  std::string Zero;
  std::string One;
  std::string Two;
  std::string Few;
  std::string Many;
  std::string Other;

  friend bool operator==(const Message&, const Message&) = default;
};

struct MessageFile {
  std::string Path;
  text::LanguageTag Tag;
  std::string Format;
  std::vector<Message> Messages;  // in the order found
};

// Decodes the bytes of a message file into a document (tables, lists,
// texts, numbers, booleans, null).
using UnmarshalFunc = std::function<Result<text::Value>(std::string_view bytes)>;
using UnmarshalFuncs = std::map<std::string, UnmarshalFunc, std::less<>>;

// A read-only file system for LoadMessageFileFS.
class ReadFileSystem {
 public:
  virtual ~ReadFileSystem() = default;
  virtual Result<std::string> ReadFile(const std::string& path) const = 0;
};

// One plural form's text template; parsed on first use unless a function
// table is given, in which case it is parsed afresh with it on every use.
class Template {
 public:
  Template(std::string src, std::string left_delim, std::string right_delim, std::string name = {});
  ~Template();
  Result<std::string> Execute(const text::FuncMap* funcs, const text::Value& data) const;

  const std::string& Src() const { return src_; }

 private:
  struct Parsed;
  std::string src_;
  std::string left_delim_;
  std::string right_delim_;
  std::string name_;
  std::unique_ptr<Parsed> parsed_;
};

struct MessageTemplate {
  std::shared_ptr<const Message> message;
  std::map<plural::Form, std::shared_ptr<const Template>, std::less<>> PluralTemplates;

  // The form's text rendered with the data; "message %q has no plural form
  // %q" when the message has no text for the form.
  Result<std::string> Execute(std::string_view form, const text::Value& data, const text::FuncMap* funcs) const;
};

// The error of a form that a message lacks.
struct PluralFormNotFoundError {
  std::string form;
  std::string messageID;
};

// A message from a document value: a text (its "other" form) or a table of
// texts keyed as Message's fields, in any case ("translation" holds the
// text or the table of forms).
Result<Message> NewMessage(const text::Value& data);
// nullptr when the message has no form text.
std::shared_ptr<const MessageTemplate> NewMessageTemplate(const Message& m);
// A message file from its bytes; the language and format come from the
// path's last element ("locales/active.en-US.json"). JSON decodes without a
// registered decoder.
Result<MessageFile> ParseMessageFileBytes(std::string_view bytes, std::string path, const UnmarshalFuncs& decoders);
// The standard JSON decoder: objects as text-keyed tables, numbers as
// 64-bit floats.
Result<text::Value> UnmarshalJSON(std::string_view bytes);

// The language tag of "art", the code for artificial languages.
const text::LanguageTag& ArtTag();

class Bundle {
 public:
  // Holds the default language in its tags and matcher from the start.
  explicit Bundle(text::LanguageTag default_language, plural::Rules rules = plural::DefaultRules());
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Replaces an earlier decoder of that format.
  void RegisterUnmarshalFunc(std::string format, UnmarshalFunc fn);

  Result<MessageFile> LoadMessageFile(const std::string& path);
  Result<MessageFile> LoadMessageFileFS(const ReadFileSystem& fs, const std::string& path);
  void MustLoadMessageFile(const std::string& path);
  // Parses the file and adds its messages under its language.
  Result<MessageFile> ParseMessageFileBytes(std::string_view bytes, const std::string& path);
  void MustParseMessageFileBytes(std::string_view bytes, const std::string& path);

  // Fails with "no plural rule registered for <tag>" (and stores nothing)
  // when no rule serves the tag. A later message replaces an earlier one of
  // the same ID.
  Error AddMessages(const text::LanguageTag& tag, const std::vector<Message>& messages);
  void MustAddMessages(const text::LanguageTag& tag, const std::vector<Message>& messages);

  // Every language that holds messages, the default first, in the order added.
  const std::vector<text::LanguageTag>& LanguageTags() const { return tags_; }

  // nullptr when the language or the ID has none.
  std::shared_ptr<const MessageTemplate> getMessageTemplate(const text::LanguageTag& tag, std::string_view id) const;

  const text::LanguageTag& DefaultLanguage() const { return defaultLanguage_; }
  const plural::Rules& PluralRules() const { return pluralRules_; }
  const text::LanguageMatcher& Matcher() const { return matcher_; }

 private:
  struct Inner {
    mutable std::shared_mutex mu;
    std::map<std::string, std::shared_ptr<const MessageTemplate>, std::less<>> templates;
  };
  std::shared_ptr<Inner> readTagMsgTemplate(const text::LanguageTag& tag) const;
  void storeMsgTemplate(const text::LanguageTag& tag, const std::string& id, std::shared_ptr<const MessageTemplate> t);
  void addTag(const text::LanguageTag& tag);

  text::LanguageTag defaultLanguage_;
  UnmarshalFuncs unmarshalFuncs_;
  mutable std::shared_mutex store_mu_;
  bool store_made_ = false;
  std::map<text::LanguageTag, std::shared_ptr<Inner>> messageTemplates_;
  plural::Rules pluralRules_;
  std::vector<text::LanguageTag> tags_;
  text::LanguageMatcher matcher_;
};

}  // namespace nerith::i18n
