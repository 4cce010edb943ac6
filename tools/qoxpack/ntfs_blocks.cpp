/*
 * Builds the service blocks that carry a file's NTFS metadata and hooks them onto archive entries.
 * everyone_security_descriptor assembles a self-relative descriptor byte by byte in little-endian
 * order. acl_block and stream_block wrap bytes in named service blocks, and attach_after adds a
 * block to the entry it belongs to.
 */
#include "qoxpack/ntfs_blocks.h"

namespace qoxpack {

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x);
  put16(v, x >> 16);
}

// S-1-1-0: revision 1, one sub-authority, authority 1 (world), RID 0.
const uint8_t kEveryoneSid[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

}  // namespace

std::vector<uint8_t> everyone_security_descriptor() {
  constexpr uint16_t kSelfRelative = 0x8000, kDaclPresent = 0x0004;
  // With a 12-byte SID, one entry is 4 + 4 + 12 = 20 bytes and the ACL with its 8-byte header is
  // 28 bytes.
  constexpr uint32_t kHeader = 20, kSid = sizeof kEveryoneSid, kAce = 4 + 4 + kSid, kAcl = 8 + kAce;
  // The owner SID sits at offset 20, the group at 32 and the DACL at 44, so the whole descriptor
  // is 44 + 28 = 72 bytes.
  constexpr uint32_t kOwner = kHeader, kGroup = kOwner + kSid, kDacl = kGroup + kSid;
  constexpr uint32_t kFullAccess = 0x001F01FF;
  std::vector<uint8_t> sd;
  sd.push_back(1);  // revision
  sd.push_back(0);
  put16(sd, kSelfRelative | kDaclPresent);
  put32(sd, kOwner);
  put32(sd, kGroup);
  put32(sd, 0);  // no SACL
  put32(sd, kDacl);
  sd.insert(sd.end(), kEveryoneSid, kEveryoneSid + kSid);
  sd.insert(sd.end(), kEveryoneSid, kEveryoneSid + kSid);
  sd.push_back(2);  // ACL revision
  sd.push_back(0);
  put16(sd, kAcl);
  put16(sd, 1);  // one entry
  put16(sd, 0);
  sd.push_back(0);  // access-allowed entry
  sd.push_back(0);  // no inheritance flags
  put16(sd, kAce);
  put32(sd, kFullAccess);
  sd.insert(sd.end(), kEveryoneSid, kEveryoneSid + kSid);
  return sd;
}

ServiceBlock acl_block(const std::vector<uint8_t>& descriptor) {
  ServiceBlock b;
  b.name = "ACL";
  b.data = descriptor;
  return b;
}

ServiceBlock stream_block(const std::u16string& stream_name, const std::vector<uint8_t>& data) {
  ServiceBlock b;
  b.name = "STM";
  b.data = data;
  // The stream name goes into service_data as UTF-16LE with no terminator, while the stream's
  // bytes go into data.
  for (char16_t c : stream_name) put16(b.service_data, c);
  return b;
}

// Only the first entry with a matching name receives the block; later entries with the same name
// are left alone.
bool attach_after(std::vector<Entry>& entries, const std::string& entry_name, const ServiceBlock& block) {
  for (Entry& e : entries)
    if (e.name == entry_name) {
      e.after.push_back(block);
      return true;
    }
  return false;
}

}  // namespace qoxpack
