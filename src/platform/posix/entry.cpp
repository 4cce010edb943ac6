// Entry point of the Linux module: rebuilds the command line and hands over
// to the run sequence, which never returns.
#include <string>

#include "app/run_module.h"
#include "platform/os_misc.h"

namespace {
// The GNU spellings of our own switches, as the switch words of both builds.
std::string own_switch_word(int argc, char** argv, int& i) {
  std::string arg = argv[i];
  auto with_value = [&](const char* option, const char* word) -> bool {
    std::string eq = std::string(option) + "=";
    if (arg.rfind(eq, 0) == 0) {
      arg = word + arg.substr(eq.size());
      return true;
    }
    if (arg == option && i + 1 < argc) {
      arg = word + std::string(argv[++i]);
      return true;
    }
    return false;
  };
  if (arg == "--quiet") return "/q";
  if (arg == "--list") return "/l";
  if (arg == "--test") return "/t";
  if (arg == "-h" || arg == "--help") return "/?";
  if (!with_value("--target", "/d=")) with_value("--log", "/log=");
  return arg;
}
}  // namespace

// The command line is rebuilt from argv with the program name quoted, as the
// Windows shell would hand it over, so that the switch rules are the same.
int main(int argc, char** argv) {
  std::string line = "\"";
  line += argc > 0 ? argv[0] : "qoxsfx";
  line += "\"";
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    std::string arg = own_switch_word(argc, argv, i);
    bool quote = arg.find(' ') != std::string::npos || arg.empty();
    if (quote) line += '"';
    line += arg;
    if (quote) line += '"';
  }
  os::set_command_line(line.c_str());
  RunModule();
}
