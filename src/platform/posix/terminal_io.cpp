/*
 * Gives the console its line editor, pager and text shaping, all working on UTF-8 strings measured
 * in terminal columns: combining marks count zero, East Asian wide forms and emoji count two, and
 * cuts fall only on character boundaries. edit_line puts the terminal into raw mode for its whole
 * run, reads one key at a time and redraws the prompt with the part of the line that fits; Tab
 * hands the line to complete_path, which reads a folder and extends the typed name. page_text
 * prints a screenful at a time and waits for a key between pages. escape_controls, shown_name and
 * shown_text print control bytes and invalid UTF-8 as \xNN text, and wrap_text breaks paragraphs
 * at spaces.
 */
#include "platform/posix/terminal_io.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace term {

namespace {

// These are the key bytes the editor acts on; in raw mode the terminal no longer turns them into
// signals or line edits.
constexpr char kCtrlC = 0x03, kCtrlD = 0x04, kCtrlU = 0x15, kEscape = 0x1b;

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Keeps writing until every byte is out and retries a write cut short by a signal; on any other
// error, or a zero-byte write, the rest is dropped without a report.
void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The continuation bytes go first, then the lead byte, so a backspace never leaves half a UTF-8
// sequence behind; an empty string stays empty.
void pop_char(std::string& s) {
  while (!s.empty() && is_continuation(static_cast<unsigned char>(s.back()))) s.pop_back();
  if (!s.empty()) s.pop_back();
}

// Bytes of the character at `i`: its lead byte and the continuation bytes
// that follow it.
size_t char_bytes(const std::string& s, size_t i) {
  // This is at least one byte even when `i` holds a stray continuation byte, so every caller
  // always moves forward.
  size_t n = 1;
  while (i + n < s.size() && is_continuation(static_cast<unsigned char>(s[i + n]))) ++n;
  return n;
}

struct Range {
  uint32_t first, last;
};

bool in_ranges(uint32_t c, const Range* ranges, size_t count) {
  for (size_t k = 0; k < count; ++k)
    if (c >= ranges[k].first && c <= ranges[k].last) return true;
  return false;
}

// Characters that take no column of their own: combining marks, joiners and
// variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Characters that take two columns: the East Asian wide and fullwidth forms
// (Hangul, CJK ideographs, kana, fullwidth Latin) and the emoji pictographs.
constexpr Range kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Columns of the character of `n` bytes at `i`; a byte that starts no valid
// character counts one.
size_t char_width(const std::string& s, size_t i, size_t n) {
  unsigned b = static_cast<unsigned char>(s[i]);
  // ASCII bytes, stray continuation bytes and lengths outside 2..4 count one column without being
  // decoded.
  if (b < 0xC0 || n == 1 || n > 4) return 1;
  // The lead byte keeps its low 7-n bits and each continuation byte adds six more; e.g. E4 B8 AD
  // gives 4, then 0x4E2D, which falls in the double-width table and counts 2.
  uint32_t c = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  if (in_ranges(c, kZeroWidth, std::size(kZeroWidth))) return 0;
  if (in_ranges(c, kDoubleWidth, std::size(kDoubleWidth))) return 2;
  return 1;
}

// The last `columns` columns of `s` (a wide character that does not fit is
// left out whole).
std::string tail_columns(const std::string& s, size_t columns) {
  // Characters are dropped from the front until `width - columns` columns are gone. A double-width
  // character on the boundary goes whole; e.g. width 10, columns 5, with characters two columns
  // wide: skip runs 5, 3, 1, then 0, which leaves 4 columns.
  size_t width = display_width(s);
  if (width <= columns) return s;
  size_t skip = width - columns, i = 0;
  while (i < s.size() && skip > 0) {
    size_t n = char_bytes(s, i);
    size_t w = char_width(s, i, n);
    i += n;
    skip = w > skip ? 0 : skip - w;
  }
  while (i < s.size() && char_width(s, i, char_bytes(s, i)) == 0) i += char_bytes(s, i);
  return s.substr(i);
}

// Bytes from `from` that fill at most `columns` columns, a combining mark kept
// with the character before it; at least one character, so that a cut always
// goes forward.
size_t head_bytes(const std::string& s, size_t from, size_t columns) {
  size_t i = from, used = 0;
  while (i < s.size()) {
    size_t n = char_bytes(s, i);
    size_t w = char_width(s, i, n);
    // The `i > from` test lets the first character in even when it alone is wider than `columns`,
    // so wrap_text's cutting loop always makes progress.
    if (used + w > columns && i > from) break;
    used += w;
    i += n;
  }
  return i - from;
}

// Reads one byte; false at end of input or on an error. A signal does not end
// the read: in raw mode Ctrl-C arrives as a byte, not as a signal.
bool read_byte(int fd, char& c) {
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// A timeout gives false, and so does a poll error, including one caused by a signal.
bool byte_ready(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// Raw mode for the editor; the old mode comes back when it ends. TCSANOW keeps
// what was typed ahead of the prompt.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    // When fd is no terminal, nothing is changed and the destructor restores nothing.
    if (tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    // With no line buffering, echo or signal keys, each key arrives as bytes at once, and the
    // editor shows the line itself by redrawing it.
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG | IEXTEN));
    // Enter comes through as typed rather than translated, and Ctrl-S and Ctrl-Q reach the reader
    // instead of stopping output.
    raw.c_iflag &= tcflag_t(~(ICRNL | INLCR | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Each redraw goes back to column 0 and clears what an older, longer line left behind; a secret
// line shows only the prompt.
void redraw(int fd, const std::string& prompt, const std::string& line, bool secret) {
  std::string shown;
  if (!secret) {
    int width = terminal_width(fd);
    // One column is kept free after the prompt, and at least 8 columns of the line are shown even
    // on a very narrow terminal.
    int room = width - int(display_width(prompt)) - 1;
    shown = tail_columns(line, room > 8 ? size_t(room) : 8);
  }
  write_all(fd, "\r" + prompt + shown + "\033[K");
}

// Names of a completion in columns below the line being edited.
void list_names(int fd, const std::vector<std::string>& names) {
  size_t longest = 0;
  for (const auto& n : names) longest = std::max(longest, display_width(n));
  // Each column is as wide as the longest name plus two spaces, and a row holds as many columns as
  // the terminal allows, at least one.
  size_t column = longest + 2;
  size_t per_line = std::max<size_t>(1, size_t(terminal_width(fd)) / column);
  std::string out = "\r\n";
  for (size_t i = 0; i < names.size(); ++i) {
    out += names[i];
    bool last_in_row = (i + 1) % per_line == 0 || i + 1 == names.size();
    out += last_in_row ? std::string("\r\n") : std::string(column - display_width(names[i]), ' ');
  }
  write_all(fd, out);
}

// Reads the rest of an escape sequence; returns its final byte, 0 for none.
char read_escape(int fd) {
  char c;
  // The wait for the byte after ESC lasts 50 ms, so a lone Escape key gives 0. Only the ESC [ and
  // ESC O sequences are read on, up to a final byte in 0x40..0x7E; for the arrow keys this is 'A'
  // or 'B'.
  if (!byte_ready(fd, 50) || !read_byte(fd, c)) return 0;
  if (c != '[' && c != 'O') return 0;
  while (read_byte(fd, c))
    if (c >= 0x40 && c <= 0x7e) return c;
  return 0;
}

}  // namespace

bool edit_line(int fd, const std::string& prompt, std::string& line, const LineOptions& options) {
  RawMode raw(fd);
  // The history position starts one past the last entry; 'A' moves it back and 'B' moves it
  // forward.
  size_t history_at = options.history ? options.history->size() : 0;
  redraw(fd, prompt, line, options.secret);
  bool accepted = false;
  for (;;) {
    char c;
    // End of input or a read error ends the edit as a refusal.
    if (!read_byte(fd, c)) break;
    if (c == '\r' || c == '\n') {
      accepted = true;
      break;
    }
    if (c == kCtrlC) break;
    // Ctrl-D refuses only on an empty line; otherwise it is ignored.
    if (c == kCtrlD) {
      if (line.empty()) break;
      continue;
    }
    if (c == 0x7f || c == 0x08) {
      pop_char(line);
    } else if (c == kCtrlU) {
      line.clear();
    } else if (c == '\t') {
      if (!options.complete_paths || options.secret) continue;
      std::string before = line;
      std::vector<std::string> names = complete_path(line);
      // complete_path rewrites `line` when it can extend it. Only when nothing changed is the list
      // shown, or the bell rung when nothing matched.
      if (line == before) {
        if (names.empty())
          write_all(fd, "\a");
        else
          list_names(fd, names);
      }
    } else if (c == kEscape) {
      char final = read_escape(fd);
      const auto* h = options.history;
      if (h && !h->empty() && !options.secret && (final == 'A' || final == 'B')) {
        if (final == 'A' && history_at > 0) --history_at;
        // 'B' stops at the last entry. From the start position, one past the end, neither test
        // moves it and the size check leaves the line alone.
        if (final == 'B' && history_at + 1 < h->size()) ++history_at;
        if (history_at < h->size()) line = (*h)[history_at];
      }
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      // Every byte from 0x20 up is appended as it arrives, UTF-8 lead and continuation bytes
      // included; 0x7f was taken above as a backspace.
      line += c;
    } else {
      continue;  // other control characters mean nothing here
    }
    redraw(fd, prompt, line, options.secret);
  }
  // The cursor moves past the edited line on every exit, whether the line was accepted or not.
  write_all(fd, "\r\n");
  return accepted;
}

std::vector<std::string> complete_path(std::string& line) {
  size_t slash = line.rfind('/');
  // The line splits at its last '/': "src/ma" gives the folder "src/" and the prefix "ma", while a
  // name with no '/' is searched for in the current folder.
  std::string typed_folder = slash == std::string::npos ? "" : line.substr(0, slash + 1);
  std::string prefix = slash == std::string::npos ? line : line.substr(slash + 1);
  std::string folder = typed_folder.empty() ? "." : typed_folder;
  // "~/" is expanded only to read the folder; the line keeps its '~' as it was typed.
  if (folder.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (home && *home) folder = home + folder.substr(1);
  }

  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Hidden entries are offered only when the typed prefix itself starts with '.'.
    if (name[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    std::string full = folder + (folder.back() == '/' ? "" : "/") + name;
    // stat follows links, so a link to a folder also gets the trailing '/'.
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += '/';
    names.push_back(name);
  }
  ::closedir(dir);
  if (names.empty()) return names;
  std::sort(names.begin(), names.end());

  // The trailing '/' added to a folder takes part in the comparison, so a single folder completes
  // together with its slash.
  std::string common = names.front();
  for (const auto& n : names) {
    size_t k = 0;
    while (k < common.size() && k < n.size() && common[k] == n[k]) ++k;
    common.resize(k);
  }
  // Never stop inside a multi-byte character.
  while (!common.empty() && common.size() < names.front().size() &&
         is_continuation(static_cast<unsigned char>(names.front()[common.size()])))
    common.pop_back();
  // The line grows only when the shared part is longer than what was typed; "main.c" and "make/"
  // under "ma" share only "ma", so the line stays as it is and the list is returned.
  if (common.size() > prefix.size()) line = typed_folder + common;
  if (names.size() == 1) names.clear();
  return names;
}

int terminal_width(int fd) {
  winsize ws{};
  // Falls back to 80 columns when fd is no terminal or reports zero.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

int terminal_rows(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 24;
}

namespace {

// Bytes of the valid UTF-8 sequence at `i`, 0 when it is not one (cut short,
// a stray continuation byte, an overlong form or a surrogate).
size_t utf8_length(const std::string& s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  // Only lead bytes C2..DF, E0..EF and F0..F4 are accepted, so C0, C1 and F5..FF fail.
  size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return 0;
  unsigned char second = static_cast<unsigned char>(s[i + 1]);
  // The second byte rules out what the lead byte alone cannot: overlong E0 and F0 forms, the
  // surrogates after ED, and anything past U+10FFFF after F4.
  if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) || (b == 0xF0 && second < 0x90) ||
      (b == 0xF4 && second >= 0x90))
    return 0;
  return n;
}

void append_hex(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 15];
}

}  // namespace

std::string escape_controls(const std::string& text, bool keep_lines) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (keep_lines && (c == '\n' || c == '\t')) {
      out += char(c);
      ++i;
      continue;
    }
    size_t n = utf8_length(text, i);
    // C2 80..C2 9F are the C1 control characters, which a terminal can act on just as it does on
    // the C0 ones.
    bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n == 0 || c < 0x20 || c == 0x7F || c1) {
      // An invalid byte is escaped alone and the scan resumes at the next byte, while a control
      // character has all of its bytes escaped.
      for (size_t k = 0; k < (n ? n : 1); ++k) append_hex(out, static_cast<unsigned char>(text[i + k]));
      i += n ? n : 1;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

namespace {
std::string slashed(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
}  // namespace

std::string shown_name(const std::string& text) {
  return escape_controls(slashed(text), false);
}

std::string shown_text(const std::string& text) {
  return escape_controls(slashed(text), true);
}

bool page_text(int fd, const std::string& text, int rows, const std::string& prompt, int columns,
               int rows_used) {
  // The last row is left for the prompt. With 24 rows and 5 already used, pages hold 23 rows and
  // the first page holds 18.
  size_t per_page = rows > 3 ? size_t(rows - 1) : 2;
  // The first page shares the screen with what stands above it, as long as
  // that leaves it two rows.
  size_t page_rows =
      rows_used > 0 && per_page > size_t(rows_used) + 2 ? per_page - size_t(rows_used) : per_page;
  size_t start = 0, filled = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    // A line wider than the terminal goes on over the rows below.
    size_t width = display_width(line.substr(0, line.find('\n')));
    size_t line_rows =
        columns > 0 && width > size_t(columns) ? (width + size_t(columns) - 1) / size_t(columns) : 1;
    // A page breaks only after something has been written on it, so a line taller than a page is
    // still printed.
    if (filled > 0 && filled + line_rows > page_rows) {
      filled = 0;
      page_rows = per_page;
      char c = 0;
      {
        // Raw mode lasts only while the key is awaited, so one key press goes on without Enter,
        // and the mode comes back before the prompt is erased.
        RawMode raw(fd);
        write_all(fd, prompt);
        if (!read_byte(fd, c)) c = kCtrlD;
        if (c == kEscape) (void)read_escape(fd);
      }
      write_all(fd, "\r\033[K");
      // Ctrl-C or end of input gives false, 'q' stops early but gives true, and any other key
      // shows the next page.
      if (c == kCtrlC || c == kCtrlD) return false;
      if (c == 'q' || c == 'Q') return true;
    }
    write_all(fd, line);
    start = end;
    filled += line_rows;
  }
  return true;
}

size_t display_width(const std::string& text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = char_bytes(text, i);
    columns += char_width(text, i, n);
    i += n;
  }
  return columns;
}

std::string wrap_text(const std::string& text, int width) {
  size_t limit = width > 10 ? size_t(width) : 10;
  std::string out;
  size_t start = 0;
  // Using `<=` lets a final empty segment through, so text ending in a newline keeps it; empty
  // text gives empty output.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos)
      start = text.size() + 1;
    else
      start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);

    // Leading spaces indent only the first output line of a paragraph, and a blank line keeps no
    // spaces.
    size_t indent = line.find_first_not_of(' ');
    std::string current = indent == std::string::npos ? "" : line.substr(0, indent);
    size_t at = indent == std::string::npos ? line.size() : indent;
    while (at < line.size()) {
      size_t word_end = line.find(' ', at);
      if (word_end == std::string::npos) word_end = line.size();
      std::string word = line.substr(at, word_end - at);
      at = line.find_first_not_of(' ', word_end);
      if (at == std::string::npos) at = line.size();
      if (word.empty()) continue;
      size_t used = display_width(current);
      // A word that would pass the limit starts a new line, unless the current line holds only its
      // indent.
      if (used > 0 && current.find_first_not_of(' ') != std::string::npos &&
          used + 1 + display_width(word) > limit) {
        out += current + "\n";
        current.clear();
        used = 0;
      }
      if (!current.empty() && current.find_first_not_of(' ') != std::string::npos) current += ' ';
      current += word;
      // A word wider than the limit is cut by columns, and since head_bytes always takes a
      // character, this loop ends.
      while (display_width(current) > limit) {
        size_t cut = head_bytes(current, 0, limit);
        out += current.substr(0, cut) + "\n";
        current.erase(0, cut);
      }
    }
    out += current;
    // Each break in the input gives one '\n', with CRLF counted as a single break, and nothing
    // follows the last segment.
    if (start <= text.size()) out += "\n";
  }
  return out;
}

}  // namespace term
