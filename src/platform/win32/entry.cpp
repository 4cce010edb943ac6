// Entry point of the Windows module: hands over to the run sequence, which
// never returns. The command line is taken in UTF-16 and passed on in UTF-8,
// so that a destination beyond the ANSI code page arrives whole.
#include <windows.h>

#include <string>

#include "app/run_module.h"
#include "platform/win32/text_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  static std::string line = win32::to_utf8(GetCommandLineW());
  RunModule(line.data());
}
