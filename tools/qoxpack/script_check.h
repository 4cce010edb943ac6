// Checks an installer script before it is stored: the module ignores any line
// it does not understand, so a misspelt command or a value it cannot use
// would otherwise only show up as an installer that quietly does less.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace qoxpack {

struct ScriptProblem {
  size_t line;  // 1-based
  std::string message;
};

// Removes a UTF-8 byte-order mark; true when there was one.
bool strip_bom(std::string& text);

// The problems of a script (BOM already removed), in line order. With the
// archive's entry names (UTF-8, "\\" between folders) and a place for warnings,
// a Setup, Presetup, shortcut target or icon that names a relative file the
// archive lacks is a warning.
std::vector<ScriptProblem> check_script(const std::string& text,
                                        const std::vector<std::string>* archive_names = nullptr,
                                        std::vector<ScriptProblem>* warnings = nullptr);

// True for well-formed UTF-8 that holds characters beyond ASCII: such a script
// is stored as a UTF-16 comment so that every module shows it as written.
bool wants_utf16(const std::string& text);

}  // namespace qoxpack
