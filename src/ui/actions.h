// Placeholder until the system actions land.
#pragma once

void RemoveTempFolder();
void SaveDestination(const char* destination);
