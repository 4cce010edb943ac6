#include "ui/frontend.h"

#include "app/start_dialog.h"

namespace {
FrontEnd quiet_front_end;
FrontEnd* current = &quiet_front_end;
}  // namespace

// Without a window layer the dialog runs its initialisation (which presses
// Install in silent mode) and ends.
int FrontEnd::run_start_dialog() {
  StartDialogInit();
  return 1;
}

FrontEnd& front_end() { return *current; }
void set_front_end(FrontEnd* fe) { current = fe ? fe : &quiet_front_end; }
