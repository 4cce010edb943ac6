// OS seam: security descriptors and the token privileges that setting them
// fully needs. Implemented by platform/win32; platform/posix has neither.
#pragma once
#include <cstddef>

namespace os {

// Asks for SeSecurityPrivilege and SeRestorePrivilege on the process token.
// Returns whether SeSecurityPrivilege was granted (an account that does not
// hold it gets a successful call that still grants nothing).
bool enable_restore_privileges();

// Applies a self-relative security descriptor to a file: owner, group and
// DACL, and the SACL when `with_sacl`. The wide name is used when it is given
// and the system has the wide API. False when unsupported or refused.
bool set_file_security(const char* name, const char16_t* wide, const void* descriptor, size_t size,
                       bool with_sacl);

}  // namespace os
