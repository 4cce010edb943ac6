// Service blocks that carry a file's NTFS data: its security descriptor
// ("ACL") and alternate data streams ("STM"). They follow the file's block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qoxpack/archive_writer.h"

namespace qoxpack {

// A self-relative descriptor: owner and group Everyone, a DACL that allows
// Everyone full access, no SACL.
std::vector<uint8_t> everyone_security_descriptor();

ServiceBlock acl_block(const std::vector<uint8_t>& descriptor);
// `stream_name` as the host name's suffix, e.g. u":s" or u":s:$DATA".
ServiceBlock stream_block(const std::u16string& stream_name, const std::vector<uint8_t>& data);

// Appends the block after the entry whose archive name is `entry_name`;
// false when there is no such entry.
bool attach_after(std::vector<Entry>& entries, const std::string& entry_name, const ServiceBlock& block);

}  // namespace qoxpack
