// Terminal output: ANSI styles, a table with a boxed header row, warning
// lines and byte progress bars.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::term {

// ---- styles (the escape sequences are written whatever the output is) ----

enum class Color { Default = 0, Black = 30, Red, Green, Yellow, Blue, Magenta, Cyan, White };

// ESC "[" codes "m", the text, ESC "[0m". Codes are SGR parameters, e.g. "1;36".
std::string Sgr(std::string_view codes, std::string_view text);
std::string Bold(std::string_view text);      // ESC[1m ... ESC[0m
std::string BoldCyan(std::string_view text);  // ESC[1;36m ... ESC[0m
std::string Colorize(std::string_view text, Color c, bool bold = false);

// True when the descriptor is a terminal.
bool IsTerminal(int fd);
// True when styles belong in what is written to the descriptor: it is a
// terminal and NO_COLOR is unset or empty.
bool StylesOn(int fd);
// The text in bold, or bold cyan, when styles are on for the descriptor;
// the text unchanged otherwise.
std::string BoldFor(int fd, std::string_view text);
std::string BoldCyanFor(int fd, std::string_view text);

// Display width of a UTF-8 text, counting code points and skipping escape
// sequences.
size_t DisplayWidth(std::string_view text);

// ---- table ----

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The drawn table: a box around it, the header row separated by a rule.
  std::string String() const;
  // Writes String() to `out` (standard output by default).
  Error Render(std::FILE* out = stdout) const;
};

// ---- warnings ----

// "WARNING" styled as a tag when `color` is set.
std::string WarningPrefix(bool color);
// The prefix and the parts joined by blanks, then a line end.
std::string WarningLine(std::initializer_list<std::string_view> parts, bool color);
// Writes WarningLine to `out`, with colours only when StylesOn its descriptor.
void Warning(std::FILE* out, std::initializer_list<std::string_view> parts);

// ---- progress ----

// "512 B", "1.5 KiB", "12.0 MiB", ...
std::string HumanBytes(uint64_t n);

// A byte progress bar. On a terminal it is redrawn in place as bytes are
// added; elsewhere one line is written when it finishes. Safe to use from
// several threads.
class ProgressBar {
 public:
  // `total` 0 means unknown: the bar then shows the bytes done only. A null
  // `out` draws nothing.
  ProgressBar(std::string title, uint64_t total, std::FILE* out = stderr);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Add(uint64_t n);
  void Set(uint64_t done);
  // Draws the final state and ends the line; later calls do nothing.
  void Finish();

  uint64_t Done() const;
  // The current line without control characters.
  std::string Line() const;

 private:
  std::string LineLocked() const;
  void DrawLocked(bool final);

  mutable std::mutex mu_;
  std::string title_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::FILE* out_;
  bool tty_;
  bool finished_ = false;
  int last_permille_ = -1;
};

}  // namespace nerith::term
