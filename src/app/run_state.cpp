/*
 * Defines the program's single global RunState object, named run.
 */
#include "app/run_state.h"

RunState run;
