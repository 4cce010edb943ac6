// The run state and how the command line fills it.
#pragma once

#include "ui/run_state.h"

// Command line: SetupSwitches from the first " /" on, as given but for a
// password (/p=), and the silent switch in it; then our own switches (/q, /l,
// /t, /d=, /p=, /log=, /?, /help) from all the arguments. Words are split as
// sys/words.h says; a /d= without double quotes that no other switch follows
// takes the rest of the line.
void parse_command_line(const char* command_line, RunState& state);
