#include "ui/actions.h"

void RemoveTempFolder() {}
void SaveDestination(const char* destination) { (void)destination; }
