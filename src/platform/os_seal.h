// OS seam: the seal record reserved in the running module's own image (see
// archive/seal.h), where qoxpack fills it in the installer it writes: an ELF
// section on Linux, an RCDATA resource on Windows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace os {

// The name of the ELF section that holds the record.
constexpr char kSealSectionName[] = ".qoxseal";

// Copies the module's record (`size` bytes) into `out`; false when the image
// holds none. A module that qoxpack did not seal gives an all-zero record.
bool own_seal_record(uint8_t* out, size_t size);

}  // namespace os
