// Entry point of the Linux module: rebuilds the command line and hands over
// to the run sequence, which never returns.
#include <string>

#include "app/run_module.h"
#include "platform/posix/argv_line.h"
#include "platform/posix/no_terminal.h"

int main(int argc, char** argv) {
  RunArguments args = settle_terminal(argc, argv);
  std::string command_line = command_line_from_argv(args.argc, args.argv);
  RunModule(command_line.c_str());
}
