// A start without a terminal: an installer opened from a file manager has no
// terminal to ask its questions on. It then runs itself again inside the
// desktop's terminal program, or says why it cannot in the desktop's message
// tool.
#pragma once

// Called by main before anything else. It may end the process with the exit
// code of the run that it started elsewhere; when it returns, the run goes on
// in this process with the arguments given back (the marker of a run inside a
// terminal window taken out).
struct RunArguments {
  int argc;
  char** argv;
};
RunArguments settle_terminal(int argc, char** argv);
