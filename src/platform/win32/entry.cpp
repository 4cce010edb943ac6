// Entry point of the Windows module: hands over to the run sequence, which
// never returns.
#include <windows.h>

#include "app/run_module.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RunModule(GetCommandLineA());
}
