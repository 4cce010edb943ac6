#include "ui/script.h"

void RunScript(int stage, const char* text) { (void)stage, (void)text; }
const char* LicenseCaption() { return nullptr; }
