#include <windows.h>

#include "archive/seal.h"
#include "platform/os_seal.h"
#include "resource.h"

static_assert(SEAL_RECORD_SIZE == kSealRecordSize, "the reserved resource holds one record");

namespace os {

// The loader maps the resource from the installer file, so the bytes are the
// ones qoxpack wrote there.
bool own_seal_record(uint8_t* out, size_t size) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDR_SEAL), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found || SizeofResource(module, found) < size) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return false;
  const volatile uint8_t* p = static_cast<const volatile uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) out[i] = p[i];
  return true;
}

}  // namespace os
