#include <cstring>

#include "app/run_state.h"

void parse_command_line(const char* line, RunState& state) {
  state.SetupSwitches[0] = 0;
  const char* p = line;
  if (*p == '"') {
    p = std::strchr(p + 1, '"');
    if (!p) return;  // an unterminated program name: no switches at all
  }
  const char* tail = std::strstr(p, " /");
  if (!tail) return;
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
      return;
    }
  }
}
