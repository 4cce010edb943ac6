// Blank-separated words as command lines and setup parameters write them.
#pragma once
#include <string>

// Walks the words of `text`; double quotes group blanks into a word and are
// not part of it, and inside quotes two double quotes stand for one (so a
// word can hold any character; backslashes are always literal, as paths want
// them). `visit` gets the word and where it starts and ends in `text`.
template <typename Visit>
void for_each_word(const char* text, Visit visit) {
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return;
    const char* start = p;
    std::string word;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
      if (*p != '"') {
        word += *p;
      } else if (quoted && p[1] == '"') {
        word += '"';
        ++p;
      } else {
        quoted = !quoted;
      }
    }
    visit(word, start, p);
  }
}

// `word` written so that for_each_word gives it back whole and unchanged.
// Quoting starts after a leading "/name=" (or "/"), so that the word still
// begins with " /" on a line and reads as a switch there.
inline std::string quoted_word(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  size_t plain = 0;
  if (!word.empty() && word[0] == '/') {
    size_t equals = word.find('=');
    plain = equals < word.find_first_of(" \t\"") ? equals + 1 : 1;
  }
  std::string out = word.substr(0, plain) + '"';
  for (size_t i = plain; i < word.size(); ++i) {
    if (word[i] == '"') out += '"';
    out += word[i];
  }
  return out + '"';
}
