#include "ui/frontend.h"

namespace {
FrontEnd quiet_front_end;
FrontEnd* current = &quiet_front_end;
}  // namespace

FrontEnd& front_end() {
  return *current;
}
void set_front_end(FrontEnd* fe) {
  current = fe ? fe : &quiet_front_end;
}
