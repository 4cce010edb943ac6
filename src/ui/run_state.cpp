#include "ui/run_state.h"

RunState run;
