#include "app/run_module.h"

#include "app/run_state.h"
#include "platform/os_misc.h"
#include "sys/error.h"

RunState run;

void RunModule() { os::exit_process(exit_code()); }
void ExtractOwnArchive(const char* path) { (void)path; }
