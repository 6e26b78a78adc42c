/*
 * Checks the terminal helpers by their exact output: escape sequences for styles, the display
 * width of styled text, a boxed table, a warning line and a progress bar. The bar is written to a
 * temporary file instead of a terminal and then read back, which shows what ends up in a log.
 */
#include "platform/term/term.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nerith::term {
namespace {

TEST(Term, Styles) {
  EXPECT_EQ(Bold("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(BoldCyan("WARN"), "\x1b[1;36mWARN\x1b[0m");
  EXPECT_EQ(Colorize("x", Color::Red, true), "\x1b[1;31mx\x1b[0m");
  EXPECT_EQ(Colorize("x", Color::Default), "x");
  // Escape sequences take no columns and a multi-byte character takes one, so this is 2 + 1 + 1 =
  // 4.
  EXPECT_EQ(DisplayWidth(Bold("ab") + "│é"), 4u);
}

TEST(Term, TableDrawsABoxWithAHeaderRule) {
  Table t;
  t.header = {"Component", "Version"};
  // Each column is as wide as its widest cell, header included, plus a space on both sides: "Other
  // tool" gives 10 + 2 = 12 and "Version" gives 7 + 2 = 9.
  t.rows = {{"Agent", "v1"}, {"Other tool", "v22.0"}};
  EXPECT_EQ(t.String(),
            "┌────────────┬─────────┐\n"
            "│ Component  │ Version │\n"
            "├────────────┼─────────┤\n"
            "│ Agent      │ v1      │\n"
            "│ Other tool │ v22.0   │\n"
            "└────────────┴─────────┘\n");
}

TEST(Term, WarningLine) {
  EXPECT_EQ(WarningLine({"Unable to render data", "boom"}, false), "WARNING: Unable to render data boom\n");
}

TEST(Term, ProgressBarOffTerminalWritesOneFinalLine) {
  EXPECT_EQ(HumanBytes(512), "512 B");
  EXPECT_EQ(HumanBytes(1536), "1.5 KiB");
  EXPECT_EQ(HumanBytes(10u << 20), "10.0 MiB");

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The inner block destroys the bar before the file is read, so output from its destructor
    // would also show in the comparison below.
    ProgressBar bar("upload", 2048, f);
    bar.Add(1024);
    EXPECT_EQ(bar.Line(), "upload [===============>              ] 1.0 KiB / 2.0 KiB  50%");
    bar.Add(4096);  // more than the total is shown as the total
    // Done keeps the true sum, 1024 + 4096 = 5120, and only the drawn line is capped at 2048.
    EXPECT_EQ(bar.Done(), 5120u);
    bar.Finish();
    // The second call must add nothing, since the file is expected to hold a single line.
    bar.Finish();
  }
  // A stream opened for update needs a repositioning call between writing and reading.
  std::rewind(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "upload [==============================] 2.0 KiB / 2.0 KiB 100%\n");

  // A total of 0 means the size is not known, so the line shows the count without a bar or
  // percentage.
  ProgressBar unknown("download", 0, nullptr);
  unknown.Add(3);
  EXPECT_EQ(unknown.Line(), "download 3 B");
}

}  // namespace
}  // namespace nerith::term
