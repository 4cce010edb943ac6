// The Linux module's command line: the one line that the Windows module is
// handed, built from argv so that the switch rules are the same.
#pragma once
#include <string>

// The program name in double quotes, then each argument quoted as the switch
// splitter (sys/words.h) undoes it, so that every argument arrives as given.
// The GNU spellings of our switches become their switch words first:
// --quiet /q, --list /l, --test /t, -h and --help /?, --target PATH (or
// --target=PATH) /d=PATH and --log FILE /log=FILE, with PATH and FILE always
// in double quotes (the value is that one argument, never the rest of the line).
std::string command_line_from_argv(int argc, const char* const* argv);
