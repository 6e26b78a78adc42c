/*
 * Builds styled text, boxed tables, warning lines and progress lines as strings, then sends them
 * to a C stream through one helper that writes and flushes. The descriptor-aware calls add escape
 * codes on a terminal and leave the text bare in a redirected file. Table layout counts display
 * columns, not bytes, so coloured cells stay aligned. The progress bar guards its counters with a
 * mutex: the public methods take the lock and hand over to the Locked helpers, which expect it to
 * be held.
 */
#include "platform/term/term.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace nerith::term {

std::string Sgr(std::string_view codes, std::string_view text) {
  return fmt::format("\x1b[{}m{}\x1b[0m", codes, text);
}
std::string Bold(std::string_view text) { return Sgr("1", text); }
std::string BoldCyan(std::string_view text) { return Sgr("1;36", text); }

// Bold red gives the codes "1;31". With the default colour and no bold there are no codes, and the
// text comes back without escapes.
std::string Colorize(std::string_view text, Color c, bool bold) {
  std::string codes;
  if (bold) codes = "1";
  if (c != Color::Default) {
    if (!codes.empty()) codes += ';';
    codes += std::to_string(static_cast<int>(c));
  }
  if (codes.empty()) return std::string(text);
  return Sgr(codes, text);
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool StylesOn(int fd) {
  const char* no_color = std::getenv("NO_COLOR");
  return IsTerminal(fd) && !(no_color && *no_color);
}

std::string BoldFor(int fd, std::string_view text) { return StylesOn(fd) ? Bold(text) : std::string(text); }
std::string BoldCyanFor(int fd, std::string_view text) { return StylesOn(fd) ? BoldCyan(text) : std::string(text); }

size_t DisplayWidth(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
      // Steps past "[" first, because "[" itself lies in the final-byte range 0x40 to 0x7e and
      // would end the scan at once. The scan stops on the final byte, and the loop's own increment
      // passes it.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    // UTF-8 continuation bytes (10xxxxxx) add nothing, so the three bytes of "─" count as one
    // column.
    if ((c & 0xC0) != 0x80) ++w;
  }
  return w;
}

namespace {

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// The flush brings out errors of buffered writes here, and shows a progress line that has no
// newline yet.
Error WriteAll(std::FILE* out, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return Error::Format("write: {}", std::strerror(errno));
  return {};
}

}  // namespace

std::string Table::String() const {
  // Rows may be shorter or longer than the header. The longest sets the column count, which keeps
  // width[i] in range while measuring.
  size_t cols = header.size();
  for (const auto& r : rows) cols = std::max(cols, r.size());
  std::vector<size_t> width(cols, 0);
  auto measure = [&](const std::vector<std::string>& r) {
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], DisplayWidth(r[i]));
  };
  measure(header);
  for (const auto& r : rows) measure(r);

  auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
    std::string line(left);
    for (size_t i = 0; i < cols; ++i) {
      if (i) line += mid;
      line += Repeat("─", width[i] + 2);
    }
    return line + std::string(right) + "\n";
  };
  auto row = [&](const std::vector<std::string>& r) {
    std::string line = "│";
    for (size_t i = 0; i < cols; ++i) {
      std::string cell = i < r.size() ? r[i] : std::string();
      // Missing cells are drawn blank. The subtraction cannot wrap, since width[i] is the maximum
      // over these same cells.
      line += " " + cell + std::string(width[i] - DisplayWidth(cell), ' ') + " │";
    }
    return line + "\n";
  };

  std::string out = rule("┌", "┬", "┐");
  if (!header.empty()) {
    out += row(header);
    out += rule("├", "┼", "┤");
  }
  for (const auto& r : rows) out += row(r);
  out += rule("└", "┴", "┘");
  return out;
}

Error Table::Render(std::FILE* out) const { return WriteAll(out, String()); }

std::string WarningPrefix(bool color) {
  if (color) return Sgr("1;30;43", " WARNING ");
  return "WARNING:";
}

std::string WarningLine(std::initializer_list<std::string_view> parts, bool color) {
  std::string line = WarningPrefix(color);
  for (auto p : parts) {
    line += ' ';
    line += p;
  }
  line += '\n';
  return line;
}

// A failed write is dropped on purpose: the caller gets no error from a warning.
void Warning(std::FILE* out, std::initializer_list<std::string_view> parts) {
  (void)WriteAll(out, WarningLine(parts, StylesOn(::fileno(out))));
}

std::string HumanBytes(uint64_t n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (n < 1024) return fmt::format("{} B", n);
  double v = static_cast<double>(n);
  // 1536 becomes "1.5 KiB". The bound on u keeps the index inside units; the largest 64-bit count
  // reads "16.0 EiB".
  int u = 0;
  while (v >= 1024 && u < 6) v /= 1024, ++u;
  return fmt::format("{:.1f} {}", v, units[u]);
}

ProgressBar::ProgressBar(std::string title, uint64_t total, std::FILE* out)
    : title_(std::move(title)), total_(total), out_(out), tty_(out && IsTerminal(::fileno(out))) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Add(uint64_t n) {
  std::lock_guard lock(mu_);
  done_ += n;
  DrawLocked(false);
}

void ProgressBar::Set(uint64_t done) {
  std::lock_guard lock(mu_);
  done_ = done;
  DrawLocked(false);
}

// Draws before setting the flag, since DrawLocked returns at once when it is set. The destructor
// calls this too, so a second call must do nothing.
void ProgressBar::Finish() {
  std::lock_guard lock(mu_);
  if (finished_) return;
  DrawLocked(true);
  finished_ = true;
}

uint64_t ProgressBar::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::string ProgressBar::Line() const {
  std::lock_guard lock(mu_);
  return LineLocked();
}

// The caller must hold mu_, which is not recursive: calling Line() from a drawing method would
// deadlock.
std::string ProgressBar::LineLocked() const {
  constexpr size_t kWidth = 30;
  if (total_ == 0) return fmt::format("{} {}", title_, HumanBytes(done_));
  uint64_t done = std::min(done_, total_);
  // For 50 of 200 bytes, 0.25 * 30 = 7.5 gives 7 "=", then ">" and 22 blanks. A full bar has 30
  // "=" and no arrow.
  size_t filled = static_cast<size_t>(static_cast<double>(done) / static_cast<double>(total_) * kWidth);
  std::string bar = Repeat("=", filled);
  if (filled < kWidth) bar += ">" + std::string(kWidth - filled - 1, ' ');
  int percent = static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total_));
  return fmt::format("{} [{}] {} / {} {:3d}%", title_, bar, HumanBytes(done), HumanBytes(total_), percent);
}

void ProgressBar::DrawLocked(bool final) {
  if (finished_ || !out_) return;
  if (!tty_) {
    if (final) (void)WriteAll(out_, LineLocked() + "\n");
    return;
  }
  // On a terminal the line is redrawn when the progress moves by a thousandth, which spares output
  // on many small adds. With an unknown total there is no such step, so each update draws.
  int permille = total_ ? static_cast<int>(std::min(done_, total_) * 1000 / total_) : -1;
  if (!final && total_ && permille == last_permille_) return;
  // The carriage return and ESC[2K clear the old line first, so a shorter new one leaves no
  // remains.
  last_permille_ = permille;
  (void)WriteAll(out_, "\r\x1b[2K" + LineLocked() + (final ? "\n" : ""));
}

}  // namespace nerith::term
