// Entry point of the Linux module: rebuilds the command line and hands over
// to the run sequence, which never returns.
#include "app/run_module.h"
#include "platform/os_misc.h"
#include "platform/posix/argv_line.h"
#include "platform/posix/no_terminal.h"

int main(int argc, char** argv) {
  RunArguments args = settle_terminal(argc, argv);
  os::set_command_line(command_line_from_argv(args.argc, args.argv).c_str());
  RunModule();
}
