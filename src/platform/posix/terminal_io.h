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

// `text` broken into lines of at most `width` columns at blanks (a longer
// word is cut), CR LF and lone CR read as line ends.
std::string wrap_text(const std::string& text, int width);

// Columns that a UTF-8 text takes (one per character).
size_t display_width(const std::string& text);

}  // namespace term
