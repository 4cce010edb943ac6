#include "extract/service_blocks.h"

#include <cstring>

#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/os_file.h"

// Descriptors and streams exist on the NT family only; elsewhere the blocks are passed over.
void apply_service_block(ExtractCommand& cmd, Archive& arc, const char* name, const char16_t* wide) {
  (void)cmd, (void)arc, (void)name, (void)wide;
  if (!os::uses_wide_api()) return;
}
