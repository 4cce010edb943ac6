// Placeholder until the script interpreter lands.
#pragma once

void RunScript(int stage, const char* text);
const char* LicenseCaption();
