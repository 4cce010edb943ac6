#include "platform/posix/argv_line.h"

#include <cstring>

#include "sys/words.h"

namespace {

// `value` in double quotes, inner quotes doubled.
std::string always_quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// The switch word of argv[i] as it goes on the line (i moves past a value
// given as the next argument).
std::string argument_on_line(int argc, const char* const* argv, int& i) {
  std::string arg = argv[i];
  std::string word;
  auto with_value = [&](const char* option, const char* prefix) -> bool {
    std::string eq = std::string(option) + "=";
    if (arg.rfind(eq, 0) == 0) {
      word = prefix + always_quoted(arg.substr(eq.size()));
      return true;
    }
    if (arg == option && i + 1 < argc) {
      word = prefix + always_quoted(argv[++i]);
      return true;
    }
    return false;
  };
  if (arg == "--quiet") return "/q";
  if (arg == "--list") return "/l";
  if (arg == "--test") return "/t";
  if (arg == "-h" || arg == "--help") return "/?";
  if (with_value("--target", "/d=") || with_value("--log", "/log=")) return word;
  return quoted_word(arg);
}

}  // namespace

std::string command_line_from_argv(int argc, const char* const* argv) {
  // The name only has to end where the module expects it: no quote inside.
  std::string line = "\"";
  for (const char* c = argc > 0 && argv[0] ? argv[0] : "qoxsfx"; *c; ++c)
    if (*c != '"') line += *c;
  line += '"';
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argument_on_line(argc, argv, i);
  }
  return line;
}
