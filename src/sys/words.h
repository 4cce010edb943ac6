// Blank-separated words as command lines and setup parameters write them.
#pragma once
#include <string>

// Walks the words of `text`; double quotes group blanks into a word and are
// not part of it. `visit` gets the word and where it starts and ends in `text`.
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
      if (*p == '"')
        quoted = !quoted;
      else
        word += *p;
    }
    visit(word, start, p);
  }
}
