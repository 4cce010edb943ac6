// Names as the POSIX layer hands them to the system: UTF-8 (the wide name when
// present), archive backslashes turned into '/'.
#pragma once
#include <string>

#include "sys/text.h"

namespace posix {
std::string system_name(const char* name, const char16_t* wide);
}
