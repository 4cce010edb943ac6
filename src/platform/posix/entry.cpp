// Entry point of the Linux module: rebuilds the command line and hands over
// to the run sequence, which never returns.
#include "app/run_module.h"
#include "platform/posix/argv_line.h"

int main(int argc, char** argv) {
  std::string command_line = command_line_from_argv(argc, argv);
  RunModule(command_line.c_str());
}
