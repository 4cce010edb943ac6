// Security descriptors and privileges on Windows.
#include <windows.h>

#include "platform/os_file.h"
#include "platform/os_security.h"
#include "platform/win32/beneath_win32.h"
#include "platform/win32/text_win32.h"

namespace os {

namespace {

// Enables one named privilege on the token. The return value only says whether the name was found;
// *granted, when asked for, says whether the account really holds it.
bool enable_privilege(HANDLE token, const char* privilege, bool* granted) {
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  // A privilege the account lacks still gives success; only the last error
  // (ERROR_NOT_ALL_ASSIGNED) tells.
  SetLastError(ERROR_SUCCESS);
  BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  // A failed call and ERROR_NOT_ALL_ASSIGNED both leave granted false.
  if (granted) *granted = ok && GetLastError() == ERROR_SUCCESS;
  return true;
}

}  // namespace

// Returns only whether the security privilege was granted; the restore privilege is asked for too,
// but its outcome is not reported.
bool enable_restore_privileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  bool security = false;
  enable_privilege(token, "SeSecurityPrivilege", &security);
  enable_privilege(token, "SeRestorePrivilege", nullptr);
  CloseHandle(token);
  return security;
}

// Fails on a null or empty descriptor, on a name that does not resolve, and on a reparse point.
// The SACL is written only when with_sacl is set, and writing it needs the security privilege.
bool set_file_security(const char* name, const char16_t* wide, const void* descriptor, size_t size,
                       bool with_sacl) {
  if (!descriptor || size == 0) return false;
  // A reparse point's security would be the linked object's.
  win32::Beneath at(name, wide);
  if (!at.ok() || at.leaf_is_reparse_point()) return false;
  SECURITY_INFORMATION info =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (with_sacl) info |= SACL_SECURITY_INFORMATION;
  // The API takes a non-const descriptor, so the caller's const one is cast for it.
  auto sd = static_cast<PSECURITY_DESCRIPTOR>(const_cast<void*>(descriptor));
  if (uses_wide_api()) return SetFileSecurityW(at.path(), info, sd) != 0;
  return SetFileSecurityA(win32::wide_to_ansi(at.path()).c_str(), info, sd) != 0;
}

}  // namespace os
