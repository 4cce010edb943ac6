#include <cstring>
#include <string>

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

void take_own_switches(const char* arguments, RunState& state) {
  for_each_word(arguments, [&](const std::string& word, const char*, const char*) {
    std::string value;
    switch (classify(word, &value)) {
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
        copy_bounded(state.TargetPath, value.c_str(), sizeof state.TargetPath);
        break;
      case OwnSwitch::Password:
        copy_bounded(state.GivenPassword, value.c_str(), sizeof state.GivenPassword);
        secure_zero(value.data(), value.size());
        break;
      case OwnSwitch::Log:
        copy_bounded(state.LogFilePath, value.c_str(), sizeof state.LogFilePath);
        break;
      case OwnSwitch::None:
        break;
    }
  });
}

// Setup programs get the switches the module was given, less our own: a
// password or a log file of the installer is none of theirs. An unattended
// run is still a silent one for them.
void remove_own_switches(RunState& state) {
  std::string kept;
  const char* text = state.SetupSwitches;
  const char* copied_to = text;
  bool silent_added = state.SilentSwitch;
  for_each_word(text, [&](const std::string& word, const char* start, const char* end) {
    std::string value;
    OwnSwitch kind = classify(word, &value);
    secure_zero(value.data(), value.size());
    if (kind == OwnSwitch::None) {
      kept.append(copied_to, end);
    } else if (kind == OwnSwitch::Quiet && !silent_added) {
      kept.append(copied_to, start);
      kept += "/s";
      silent_added = true;
    }
    copied_to = end;
  });
  kept.append(copied_to);
  secure_zero(state.SetupSwitches, sizeof state.SetupSwitches);
  copy_bounded(state.SetupSwitches, kept.c_str(), sizeof state.SetupSwitches);
  secure_zero(kept.data(), kept.size());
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
  const char* arguments = p;
  const char* tail = std::strstr(p, " /");
  if (tail) {
    copy_bounded(state.SetupSwitches, tail, kNameSize);

    // The silent switch counts only inside the switches, outside double quotes.
    bool quoted = false;
    const char* s = state.SetupSwitches;
    for (size_t i = 0; s[i]; ++i) {
      char c = s[i];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (quoted) continue;
      bool candidate = c == '/' || (c == '-' && (i == 0 || s[i - 1] == ' '));
      if (candidate && (s[i + 1] == 's' || s[i + 1] == 'S') && (s[i + 2] == 0 || s[i + 2] == ' ')) {
        state.SilentMode = 1;
        state.SilentSwitch = true;
        break;
      }
    }
  }

  take_own_switches(arguments, state);
  if (tail) remove_own_switches(state);
  if (state.QuietMode) {
    state.SilentMode = 1;
    state.SilentSwitch = true;
  }
}
