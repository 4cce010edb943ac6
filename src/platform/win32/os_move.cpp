#include <windows.h>

#include "sys/fs.h"

bool move_file(const char* from, const char* to) { return MoveFileA(from, to) != 0; }
