// qoxpack's command line: options, checks, progress and summary around the
// writer. Kept apart from main() so that tests run it in-process and see its
// exit code, its two output streams and the files it writes.
#pragma once
#include <cstdio>

namespace qoxpack {

constexpr char kQoxpackVersion[] = "1.1";

// Exit codes: 0 done, 1 an input or output failed (or a script check found
// problems), 2 the command line is wrong.
int run_qoxpack(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace qoxpack
