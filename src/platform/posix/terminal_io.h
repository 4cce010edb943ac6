// Terminal input and layout for the Linux front end: a small line editor in
// raw mode (with file-name completion on Tab) and word wrapping for the texts
// that the installer shows.
#pragma once
#include <string>
#include <vector>

namespace term {

struct LineOptions {
  bool secret = false;                                // echo nothing (passwords)
  bool complete_paths = false;                        // Tab completes file and folder names
  const std::vector<std::string>* history = nullptr;  // Up and Down offer these lines
};

// Edits `line` (its text is the default shown) on the terminal `fd` after
// `prompt` (one screen line). True after Enter; false after Ctrl-C, Ctrl-D on
// an empty line, end of input or a read error. The terminal's mode is restored
// before returning.
bool edit_line(int fd, const std::string& prompt, std::string& line, const LineOptions& options);

// Completes the last path in `line` as far as the names under its folder
// agree. Returns the names that still match when more than one does (for the
// caller to list), empty otherwise.
std::vector<std::string> complete_path(std::string& line);

// Columns of the terminal `fd`, 80 when it does not say.
int terminal_width(int fd);
// Lines of the terminal `fd`, 24 when it does not say.
int terminal_rows(int fd);

// `text` made safe to write to a terminal: control characters (C0, DEL, C1)
// and bytes that are not UTF-8 are written as \xNN, so nothing in a name or a
// text can move the cursor, recolour or retitle the screen. Line ends and tabs
// stay when `keep_lines` is set.
std::string escape_controls(const std::string& text, bool keep_lines);
// A name (or a log line holding names) as the user sees it on Linux: '/' for
// the archive's backslash separators, controls escaped.
std::string shown_name(const std::string& text);
// A text that names files (a question, a message) the same way, its line ends
// and tabs kept.
std::string shown_text(const std::string& text);

// Writes `text` (lines ended by '\n') to `fd` a page at a time: after every
// `rows` - 1 screen rows it shows `prompt` until a key is pressed, and "q"
// ends the paging (the rest is not shown). A line wider than `columns` counts
// the rows it wraps over (0: every line is one row); the first page leaves
// room for the `rows_used` rows already written above it. False after Ctrl-C,
// Ctrl-D or the end of input.
bool page_text(int fd, const std::string& text, int rows, const std::string& prompt, int columns = 0,
               int rows_used = 0);

// `text` broken into lines of at most `width` columns at blanks (a longer
// word is cut), CR LF and lone CR read as line ends.
std::string wrap_text(const std::string& text, int width);

// Columns that a UTF-8 text takes on the screen: two for an East Asian wide
// character, none for a combining mark, one for any other character.
size_t display_width(const std::string& text);

}  // namespace term
