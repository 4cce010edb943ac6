// OS seam: room on a volume.
#pragma once
#include <cstdint>

namespace os {

// Bytes that the running user may still write on the volume holding
// `folder` (a quota or a reserve for the superuser counts against it); -1
// when the system cannot say.
int64_t free_space(const char* folder);

}  // namespace os
