#include "extract/service_blocks.h"

#include <cstring>

#include "archive/archive.h"
#include "archive/comment.h"
#include "extract/extract.h"
#include "platform/os_file.h"
#include "platform/os_security.h"
#include "sys/bytes.h"
#include "sys/disk_file.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/report.h"
#include "sys/text.h"

namespace {

// Has no text in the string table: a refused descriptor counts as a warning
// without a log line.
constexpr int kMsgSecurityNotSet = 996;

void enable_backup_privileges(SecurityPrivileges& privileges) {
  if (privileges.tried) return;
  privileges.tried = true;
  privileges.held = os::enable_restore_privileges();
}

// A SID at `offset`: revision 1, at most 15 sub-authorities, all inside.
bool sid_inside(const uint8_t* sd, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < 8) return false;
  const uint8_t* sid = sd + offset;
  return sid[0] == 1 && sid[1] <= 15 && size - offset >= 8 + 4u * sid[1];
}

// An ACL at `offset`: its own size field stays inside; the system checks the
// entries against that size itself.
bool acl_inside(const uint8_t* sd, size_t size, uint32_t offset, bool present) {
  if (!present || offset == 0) return true;
  if (offset > size || size - offset < 8) return false;
  const uint8_t* acl = sd + offset;
  uint16_t acl_size = load_le16(acl + 2);
  return acl[0] >= 2 && acl[0] <= 4 && acl_size >= 8 && acl_size <= size - offset;
}

bool is_separator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// ":name" or ":name:$TYPE"; name and type free of separators, colons and NULs.
bool safe_stream_name(const char16_t* s, size_t n) {
  if (n < 2 || s[0] != u':') return false;
  size_t i = 1, name_start = 1;
  while (i < n && s[i] != u':') {
    if (s[i] == 0 || is_separator(s[i])) return false;
    ++i;
  }
  if (i == name_start) return false;  // "::$DATA" is the host's own data
  if (i == n) return true;
  ++i;
  if (i + 1 >= n || s[i] != u'$') return false;
  for (; i < n; ++i)
    if (s[i] == 0 || s[i] == u':' || is_separator(s[i])) return false;
  return true;
}

void restore_security_descriptor(SecurityPrivileges& privileges, Archive& arc, const char* name,
                                 const char16_t* wide) {
  if (!os::uses_wide_api()) return;
  ByteArray sd;
  if (!read_service_data(arc, &sd, nullptr)) return;
  enable_backup_privileges(privileges);
  bool ok = valid_self_relative_descriptor(sd.data(), sd.length()) &&
            os::set_file_security(name, wide, sd.data(), sd.length(), privileges.held);
  if (!ok) {
    Reporter& rep = arc.reporter();
    rep.ReportError(0, rep.LoadText(kMsgSecurityNotSet));
    rep.set_exit_code(Warning);
  }
}

bool restore_stream(Archive& arc, const char* name, const char16_t* wide) {
  if (!os::uses_wide_api()) return true;
  char16_t host[kNameSize];
  if (wide && *wide)
    wide_copy_bounded(host, wide, kNameSize);
  else
    narrow_to_wide(name, host, kNameSize);

  const ByteArray& stream_name = arc.service.service_data;
  char16_t path[kStreamPathSize];
  if (make_stream_path(host, stream_name.data(), stream_name.length(), path) != StreamPath::Ok) {
    arc.reporter().set_exit_code(CorruptData);
    return true;
  }

  FoundFile found;
  bool host_found = find_one_file(name, wide, found);
  bool read_only_cleared = false;
  if (host_found && (found.attributes & kAttrReadOnly))
    read_only_cleared = set_file_attributes(name, wide, found.attributes & ~kAttrReadOnly);

  {
    // The wide path goes along: a narrow copy alone would turn characters
    // outside the code page into '?' and miss the host.
    char narrow[kStreamPathSize * 2];
    wide_to_narrow(path, narrow, sizeof narrow);
    DiskFile stream(arc.reporter(), arc.registry());
    if (stream.create_logged(narrow, path) && read_service_data(arc, nullptr, &stream)) stream.close();
    // Otherwise the destructor deletes the half-written stream.
    if (stream.write_failed()) return false;
  }

  if (host_found) {
    // Writing a stream stamps the host's times; put them back.
    DiskFile host_file(arc.reporter(), arc.registry());
    if (host_file.open_file(name, wide, true, true)) {
      os::set_file_times(host_file.handle(), &found.raw_created, &found.raw_accessed, &found.raw_modified);
      host_file.close();
    }
  }
  if (read_only_cleared) set_file_attributes(name, wide, found.attributes);
  return true;
}

}  // namespace

StreamPath make_stream_path(const char16_t* host, const uint8_t* name_le, size_t name_bytes,
                            char16_t (&out)[kStreamPathSize]) {
  size_t units = name_bytes / 2;
  size_t host_len = wide_length(host);
  size_t prefix = host_len == 1 ? 2 : 0;
  if (prefix + host_len + units >= kStreamPathSize) return StreamPath::TooLong;
  size_t at = 0;
  if (prefix) {
    out[at++] = u'.';
    out[at++] = u'\\';
  }
  std::memcpy(out + at, host, host_len * sizeof(char16_t));
  at += host_len;
  char16_t* name = out + at;
  // Every unit, NULs included: a NUL inside the name must be seen and refused.
  for (size_t i = 0; i < units; ++i) name[i] = char16_t(name_le[2 * i] | name_le[2 * i + 1] << 8);
  out[at + units] = 0;
  if (!safe_stream_name(name, units)) {
    out[0] = 0;
    return StreamPath::Unsafe;
  }
  return StreamPath::Ok;
}

bool valid_self_relative_descriptor(const uint8_t* sd, size_t size) {
  constexpr uint16_t kSelfRelative = 0x8000, kDaclPresent = 0x0004, kSaclPresent = 0x0010;
  if (!sd || size < 20 || sd[0] != 1) return false;
  uint16_t control = load_le16(sd + 2);
  if (!(control & kSelfRelative)) return false;
  return sid_inside(sd, size, load_le32(sd + 4)) && sid_inside(sd, size, load_le32(sd + 8)) &&
         acl_inside(sd, size, load_le32(sd + 12), control & kSaclPresent) &&
         acl_inside(sd, size, load_le32(sd + 16), control & kDaclPresent);
}

bool apply_service_block(ExtractCommand& cmd, SecurityPrivileges& privileges, Archive& arc, const char* name,
                         const char16_t* wide) {
  // Descriptors and streams exist on the NT family only.
  if (!os::uses_wide_api()) return true;
  if (cmd.restore_security && std::strcmp(arc.service.name, "ACL") == 0)
    restore_security_descriptor(privileges, arc, name, wide);
  else if (std::strcmp(arc.service.name, "STM") == 0)
    return restore_stream(arc, name, wide);
  return true;
}
