// Entry point of the module: hands over to the run sequence, which never returns.
#include "app/run_module.h"

#ifdef _WIN32
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RunModule();
}
#else
#include <string>

#include "platform/os_misc.h"

// The command line is rebuilt from argv with the program name quoted, as the
// Windows shell would hand it over, so that the switch rules are the same.
int main(int argc, char** argv) {
  std::string line = "\"";
  line += argc > 0 ? argv[0] : "qoxsfx";
  line += "\"";
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    std::string arg = argv[i];
    bool quote = arg.find(' ') != std::string::npos || arg.empty();
    if (quote) line += '"';
    line += arg;
    if (quote) line += '"';
  }
  os::set_command_line(line.c_str());
  RunModule();
}
#endif
