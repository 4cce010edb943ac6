#include <cstring>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "sys/names.h"
#include "sys/words.h"

namespace {

enum class OwnSwitch { None, Quiet, Target, Password, Log, Usage, List, Test };

// Our switches are whole words: "/q", "/l", "/t", "/?" and "/help" alone, "/d=", "/p=" and
// "/log=" with their value (any case). `word` has its double quotes removed.
OwnSwitch classify(const std::string& word, std::string* value) {
  auto is = [&](const char* name) { return compare_no_case(word.c_str(), name) == 0; };
  auto prefixed = [&](const char* prefix) {
    size_t n = std::strlen(prefix);
    if (word.size() < n || compare_no_case(word.c_str(), prefix, int(n)) != 0) return false;
    *value = word.substr(n);
    return true;
  };
  if (is("/q")) return OwnSwitch::Quiet;
  if (is("/l")) return OwnSwitch::List;
  if (is("/t")) return OwnSwitch::Test;
  if (is("/?") || is("/help")) return OwnSwitch::Usage;
  if (prefixed("/d=")) return OwnSwitch::Target;
  if (prefixed("/p=")) return OwnSwitch::Password;
  if (prefixed("/log=")) return OwnSwitch::Log;
  return OwnSwitch::None;
}

struct Word {
  std::string text;  // double quotes resolved
  const char* start;
  const char* end;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// What a switch looks like to the "/d= takes the rest" rule: "/x" or "-x".
bool looks_like_switch(const Word& w) {
  return (w.start[0] == '/' || w.start[0] == '-') && w.end - w.start > 1;
}

// Installers have always been called with an unquoted destination that runs
// to the end of the line ("/d=C:\Program Files\Tool"). So a /d= that no other
// switch follows, with no double quote from it to the end, takes the rest of
// the line, blanks included; a destination in double quotes is its word alone.
bool target_takes_rest(const std::vector<Word>& words, size_t i) {
  if (std::strchr(words[i].start, '"')) return false;
  for (size_t j = i + 1; j < words.size(); ++j)
    if (looks_like_switch(words[j])) return false;
  return true;
}

std::string rest_of_line(const char* from) {
  const char* end = from + std::strlen(from);
  while (is_blank(*from)) ++from;
  while (end > from && is_blank(end[-1])) --end;
  return std::string(from, end);
}

void take_own_switches(const std::vector<Word>& words, RunState& state) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    switch (classify(words[i].text, &value)) {
      case OwnSwitch::Quiet:
        state.QuietMode = true;
        break;
      case OwnSwitch::Usage:
        state.UsageRequested = true;
        break;
      case OwnSwitch::List:
        state.CheckCommand = 'L';
        break;
      case OwnSwitch::Test:
        state.CheckCommand = 'T';
        break;
      case OwnSwitch::Target:
        if (target_takes_rest(words, i)) value = rest_of_line(words[i].start + 3);
        copy_bounded(state.TargetPath, value.c_str(), sizeof state.TargetPath);
        break;
      case OwnSwitch::Password:
        copy_bounded(state.GivenPassword, value.c_str(), sizeof state.GivenPassword);
        break;
      case OwnSwitch::Log:
        copy_bounded(state.LogFilePath, value.c_str(), sizeof state.LogFilePath);
        break;
      case OwnSwitch::None:
        break;
    }
    secure_zero(value.data(), value.size());
  }
}

// Setup programs get the tail of the command line as it was given, our own
// switches included (a setup program written for the installer may act on /q
// or /d= itself), except a password: that is the installer's alone. A /p= word
// goes with the blanks before it, also where the tail begins inside it.
std::string setup_switches(const char* tail, const std::vector<Word>& words) {
  std::string kept;
  const char* copied_to = tail;
  for (const Word& w : words) {
    if (w.end <= tail) continue;
    std::string value;
    bool password = classify(w.text, &value) == OwnSwitch::Password;
    secure_zero(value.data(), value.size());
    if (!password) kept.append(copied_to, w.end);
    copied_to = w.end;
  }
  kept.append(copied_to);
  return kept;
}

// The silent switch: a "/" (or a "-" at the start or after a blank)
// followed by "s" and a blank or the end, outside double quotes. Two quotes
// inside quotes (a quote in a word) toggle twice and so keep the count right.
bool has_silent_switch(const char* s) {
  bool quoted = false;
  for (size_t i = 0; s[i]; ++i) {
    char c = s[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    bool candidate = c == '/' || (c == '-' && (i == 0 || s[i - 1] == ' '));
    if (candidate && (s[i + 1] == 's' || s[i + 1] == 'S') && (s[i + 2] == 0 || s[i + 2] == ' ')) return true;
  }
  return false;
}

}  // namespace

void parse_command_line(const char* line, RunState& state) {
  state.SetupSwitches[0] = 0;
  const char* p = line;
  if (*p == '"') {
    p = std::strchr(p + 1, '"');
    if (!p) return;  // an unterminated program name: no switches at all
    ++p;
  } else {
    p += std::strcspn(p, " \t");
  }

  std::vector<Word> words;
  for_each_word(p, [&](const std::string& text, const char* start, const char* end) {
    words.push_back({text, start, end});
  });

  if (const char* tail = std::strstr(p, " /")) {
    // The silent switch counts only inside the switches as given (the first
    // 1023 characters), outside double quotes.
    char given[kNameSize];
    copy_bounded(given, tail, sizeof given);
    if (has_silent_switch(given)) {
      state.SilentMode = 1;
      state.SilentSwitch = true;
    }
    secure_zero(given, sizeof given);
    std::string kept = setup_switches(tail, words);
    copy_bounded(state.SetupSwitches, kept.c_str(), sizeof state.SetupSwitches);
    secure_zero(kept.data(), kept.size());
  }

  take_own_switches(words, state);
  for (Word& w : words) secure_zero(w.text.data(), w.text.size());
  if (state.QuietMode) {
    state.SilentMode = 1;
    state.SilentSwitch = true;
  }
}
