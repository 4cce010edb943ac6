// Placeholder: the terminal front end lands with its own change.
#include "ui/frontend.h"

FrontEnd* platform_front_end() { return nullptr; }
