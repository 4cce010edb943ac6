// Sealing an installer: the record that the module reserves in its image
// (archive/seal.h) is filled with the archive's offset, length and CRC-32.
// The record is found where each module keeps it: the ELF section
// ".qoxseal" of a Linux module, the RCDATA resource IDR_SEAL of a Windows
// module (whose header checksum is then brought up to date over the whole
// file). Nothing else of the file moves or changes size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qoxpack {

enum class SealPlace { None, Elf, Pe };

// Where the module at the start of `image` keeps its record: the kind and
// the record's file offset. None for a module without one (built before
// seals, or not a module at all).
SealPlace find_seal_record(const std::vector<uint8_t>& image, size_t& offset);

// Seals the archive of `length` bytes at `offset` of `installer`; false (and
// the file unchanged) when its module has no record.
bool seal_installer(std::vector<uint8_t>& installer, uint64_t offset, uint64_t length);

}  // namespace qoxpack
