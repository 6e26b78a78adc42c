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

TEST(Logger, FatalEndsWithStatusOne) {
  EXPECT_EXIT(Fatal("bad ", "thing"), ::testing::ExitedWithCode(1), "level=fatal msg=\"bad thing\"");
}

}  // namespace
}  // namespace nerith::logging
