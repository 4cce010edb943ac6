#include <string_view>

#include "archive/seal.h"
#include "platform/os_seal.h"

namespace {

// The attribute below takes a literal: it must name the section qoxpack seeks.
static_assert(std::string_view(os::kSealSectionName) == ".qoxseal");

// Zero in the module as built; qoxpack overwrites the section's bytes in the
// installer file, so what the running image holds is only known at run time.
// The section is allocated and initialised (not NOBITS), so the file holds
// its bytes; `used` keeps it through the link's garbage collection.
__attribute__((section(".qoxseal"), used, aligned(8))) volatile uint8_t seal_record[kSealRecordSize] = {};

}  // namespace

namespace os {

bool own_seal_record(uint8_t* out, size_t size) {
  if (size > sizeof seal_record) return false;
  // Volatile reads: the compiler may not take the zeros it was given.
  for (size_t i = 0; i < size; ++i) out[i] = seal_record[i];
  return true;
}

}  // namespace os
