#include "platform/logging/logger.h"

#include <gtest/gtest.h>

namespace nerith::logging {
namespace {

TEST(Sprint, BlankOnlyBetweenTwoNonTexts) {
  struct Case {
    std::string got, want;
  };
  nerith::Error err = nerith::Error::New("boom");
  Case cases[] = {
      {Sprint(err, "Failed to open file"), "boomFailed to open file"},
      {Sprint("count ", 3), "count 3"},
      {Sprint(1, 2, "x", 3, 4), "1 2x3 4"},
      {Sprint(err, err), "boom boom"},
      {Sprint(true, std::string("s")), "trues"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// An entry of errors and messages never glues the two: the messages come
// first, then ": " and the errors, whatever order the call gave them in.
TEST(EntryText, ErrorsFollowTheirMessage) {
  nerith::Error err = nerith::Error::New("connect: connection refused");
  struct Case {
    std::string got, want;
  } cases[] = {
      {EntryText(err, "Failed to process images"), "Failed to process images: connect: connection refused"},
      {EntryText("Failed to get Service Image list", err), "Failed to get Service Image list: connect: connection refused"},
      {EntryText("Failed to get pellow auth key. ", err), "Failed to get pellow auth key: connect: connection refused"},
      {EntryText("failed for: ", err), "failed for: connect: connection refused"},
      {EntryText(err, "copy of ", 3, " files"), "copy of 3 files: connect: connection refused"},
      {EntryText(err), "connect: connection refused"},
      {EntryText(err, err), "connect: connection refused connect: connection refused"},
      {EntryText("count ", 3), "count 3"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

class CaptureWriter : public Writer {
 public:
  nerith::Error Write(std::string_view b) override {
    text.append(b);
    return {};
  }
  std::string text;
};

TEST(Logger, LevelAndPlainFormat) {
  Logger l;
  auto w = std::make_shared<CaptureWriter>();
  l.SetOutput(w);
  EXPECT_FALSE(l.Enabled(Level::Debug));
  l.SetLevel(Level::Trace);
  EXPECT_TRUE(l.Enabled(Level::Trace));
  l.Log(Level::Info, "Using config file: /h/x.yaml");
  EXPECT_NE(w->text.find("level=info msg=\"Using config file: /h/x.yaml\"\n"), std::string::npos) << w->text;
}

class CaptureHook : public Hook {
 public:
  void Fire(const Entry& e) override { messages += e.message + "\n"; }
  std::string messages;
};

// The output and every hook see an entry's URL passwords masked, at every
// level, whatever formatter renders the entry.
TEST(Logger, MasksUrlPasswordsForOutputAndHooks) {
  for (bool colors : {false, true}) {
    Logger l;
    auto w = std::make_shared<CaptureWriter>();
    auto hook = std::make_shared<CaptureHook>();
    l.SetOutput(w);
    l.SetFormatter(NewTextFormatter({.force_colors = colors, .disable_quote = colors}));
    l.AddHook(hook);
    l.SetLevel(Level::Trace);
    for (Level lv : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
      l.Log(lv, "adding artifact: {http://bob:Zq7sEcret@127.0.0.1:1/x.bin  }");
    for (const std::string* text : {&w->text, &hook->messages}) {
      EXPECT_EQ(text->find("Zq7sEcret"), std::string::npos) << *text;
      size_t n = 0;
      for (size_t p = text->find("http://bob:xxxxx@127.0.0.1:1/x.bin"); p != std::string::npos;
           p = text->find("http://bob:xxxxx@127.0.0.1:1/x.bin", p + 1))
        ++n;
      EXPECT_EQ(n, 5u) << *text;
    }
  }
}

TEST(Logger, FatalEndsWithStatusOne) {
  EXPECT_EXIT(Fatal("bad ", "thing"), ::testing::ExitedWithCode(1), "level=fatal msg=\"bad thing\"");
  EXPECT_EXIT(Fatal("failed to download http://bob:Zq7sEcret@h/x"), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"failed to download http://bob:xxxxx@h/x\"");
}

}  // namespace
}  // namespace nerith::logging
