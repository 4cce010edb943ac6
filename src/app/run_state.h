// The run state and how the command line fills it.
#pragma once

#include "ui/run_state.h"

// Command line: SetupSwitches from the first " /", and the silent switch in it;
// then our own switches (/q, /l, /t, /d=, /p=, /log=, /?, /help), which are taken out
// of SetupSwitches again (/q leaves a /s in their place when there is none).
void parse_command_line(const char* command_line, RunState& state);
