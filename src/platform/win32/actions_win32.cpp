// The installer's system actions on Windows: programs started through the
// shell, the shell link object for shortcuts, special folders, the registry
// for the remembered destination, and shell file operations.
#include <windows.h>
// The headers below need <windows.h> first.
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
// Security descriptors for the temporary folder.
#include <aclapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "platform/win32/beneath_win32.h"
#include "platform/win32/frontend_win32.h"
#include "platform/win32/text_win32.h"
#include "sys/fs.h"
#include "sys/text.h"

namespace os {

namespace {

constexpr const wchar_t* kRememberKey = L"Software\\Zandor SFX";

// The ids of the shell link class and its two interfaces, kept as constants
// so that no GUID library is needed.
constexpr GUID kShellLinkClass = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace

// Through the shell in UTF-16: a program or document of any name, with a
// command line of any characters.
bool start_program(const char* file, const char* parameters, const char* verb, bool system_error_ui,
                   ProcessHandle* process) {
  std::wstring wide_file = win32::to_wide(file), wide_parameters = win32::to_wide(parameters),
               wide_verb = win32::to_wide(verb);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
               (system_error_ui ? 0 : SEE_MASK_FLAG_NO_UI);
  info.lpVerb = verb ? wide_verb.c_str() : nullptr;
  info.lpFile = wide_file.c_str();
  info.lpParameters = wide_parameters.empty() ? nullptr : wide_parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return false;
  *process = info.hProcess;
  return true;
}

void wait_input_idle(ProcessHandle process, uint32_t ms) {
  if (process) WaitForInputIdle(static_cast<HANDLE>(process), ms);
}

// Each time-out drops one pending message: the start dialog is hidden and
// must not act, yet the queue must not fill up while a long setup runs.
bool wait_process(ProcessHandle process, uint32_t ms, int* exit_code) {
  if (exit_code) *exit_code = 0;
  if (!process) return true;
  if (WaitForSingleObject(static_cast<HANDLE>(process), ms) != WAIT_TIMEOUT) {
    DWORD code = 0;
    if (exit_code && GetExitCodeProcess(static_cast<HANDLE>(process), &code)) *exit_code = int(code);
    return true;
  }
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
  return false;
}

void close_process(ProcessHandle process) {
  if (process) CloseHandle(static_cast<HANDLE>(process));
}

void sleep_ms(uint32_t ms) {
  Sleep(ms);
}

// The shell's folders and the registry key are the running user's: Windows
// has no other scope here.
InstallScope identity_install_scope() {
  return InstallScope::User;
}

const char* special_folder_note(SpecialFolder, InstallScope) {
  return nullptr;
}

bool special_folder_path(SpecialFolder folder, InstallScope, char* out, size_t size) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK) return false;
  LPITEMIDLIST list = nullptr;
  bool ok = false;
  if (SHGetSpecialFolderLocation(nullptr, int(folder), &list) == S_OK && list) {
    wchar_t path[MAX_PATH] = {};
    ok = SHGetPathFromIDListW(list, path) != 0 && win32::utf8_into(path, out, size);
    allocator->Free(list);
  }
  allocator->Release();
  return ok;
}

bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon, const char* working_folder) {
  bool saved = false;
  HRESULT ole = OleInitialize(nullptr);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(win32::to_wide(target).c_str());
    link->SetDescription(win32::to_wide(description).c_str());
    if (icon && *icon) link->SetIconLocation(win32::to_wide(icon).c_str(), 0);
    if (arguments && *arguments) link->SetArguments(win32::to_wide(arguments).c_str());
    if (working_folder && *working_folder) link->SetWorkingDirectory(win32::to_wide(working_folder).c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file)))) {
      std::wstring wide = win32::to_wide(link_path);
      if (!wide.empty()) saved = SUCCEEDED(file->Save(wide.c_str(), TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return saved;
}

void notify_folder_changed(const char* folder, InstallScope) {
  std::wstring wide = win32::to_wide(folder);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, wide.c_str(), nullptr);
}

namespace {

// A string value of the registry in UTF-8 into a fixed buffer; false when it
// is missing, of another type, or does not fit.
bool read_string_value(HKEY root, const wchar_t* key_name, const wchar_t* value_name, bool expandable,
                       char* out, size_t size) {
  HKEY key;
  if (RegOpenKeyExW(root, key_name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  wchar_t data[kNameSize] = {};
  DWORD type = 0, bytes = sizeof data - sizeof data[0];  // room for a terminator the data may lack
  bool ok = RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || (expandable && type == REG_EXPAND_SZ));
  RegCloseKey(key);
  return ok && win32::utf8_into(data, out, size);
}

}  // namespace

bool read_remembered_destination(const char* value_name, InstallScope, char* out, size_t size) {
  return read_string_value(HKEY_CURRENT_USER, kRememberKey, win32::to_wide(value_name).c_str(), false, out,
                           size);
}

bool write_remembered_destination(const char* value_name, InstallScope, const char* data) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRememberKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  std::wstring wide = win32::to_wide(data);
  bool ok = RegSetValueExW(key, win32::to_wide(value_name).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(wide.c_str()),
                           DWORD((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool program_files_folder(char* out, size_t size) {
  if (size) out[0] = 0;
  bool ok = read_string_value(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion",
                              L"ProgramFilesDir", true, out, size);
  return ok && out[0];
}

namespace {

// The security of the temporary folder: owned by the user who runs the
// installer (not by the Administrators group an elevated token would give),
// open to that user, the system and the administrators, and to nobody else;
// what is extracted into it inherits that. The owner cannot be set in the
// same step unless it is the token's default, so it is set right after.
class PrivateFolderSecurity {
 public:
  PrivateFolderSecurity() : user_(win32::token_sid(TokenUser)) {
    if (user_.empty()) return;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &admins_))
      return;
    EXPLICIT_ACCESSW access[3] = {};
    PSID who[3] = {user_.data(), system_, admins_};
    for (int i = 0; i < 3; ++i) {
      access[i].grfAccessPermissions = GENERIC_ALL;
      access[i].grfAccessMode = SET_ACCESS;
      access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
      access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      access[i].Trustee.ptstrName = static_cast<LPWSTR>(who[i]);
    }
    if (SetEntriesInAclW(3, access, nullptr, &acl_) != ERROR_SUCCESS) return;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  ~PrivateFolderSecurity() {
    if (acl_) LocalFree(acl_);
    if (system_) FreeSid(system_);
    if (admins_) FreeSid(admins_);
  }
  PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
  PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }
  // Makes the user the owner of the folder just created through its handle.
  bool take_ownership(const wchar_t* path) {
    HANDLE h = CreateFileW(path, WRITE_OWNER | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = SetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, user_.data(), nullptr, nullptr,
                              nullptr) == ERROR_SUCCESS;
    CloseHandle(h);
    return ok;
  }

 private:
  std::vector<unsigned char> user_;
  PSID system_ = nullptr;
  PSID admins_ = nullptr;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace

// CreateDirectory fails on anything that exists at the name, a folder that
// someone made in advance or a link: such a name is passed over for another.
bool make_temp_folder(char* out, size_t size) {
  wchar_t temp[kNameSize];
  DWORD n = GetTempPathW(DWORD(kNameSize), temp);
  if (n == 0 || n >= kNameSize) return false;
  if (temp[n - 1] != L'\\' && temp[n - 1] != L'/') {
    if (n + 1 >= kNameSize) return false;
    temp[n] = L'\\';
    temp[n + 1] = 0;
  }
  PrivateFolderSecurity security;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Still "QoxSFX" and a number, as such folders have always been named,
    // but one of 64 random bits.
    unsigned char random[8];
    os::random_bytes(random, sizeof random);
    unsigned long long number = 0;
    for (unsigned char b : random) number = number << 8 | b;
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "QoxSFX%020llu", number);
    std::wstring folder = std::wstring(temp) + win32::to_wide(leaf);
    if (folder.size() >= kNameSize) return false;
    const wchar_t* path = folder.c_str();
    if (!CreateDirectoryW(path, security.attributes())) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    if (security.attributes()) security.take_ownership(path);
    if (!win32::utf8_into(path, out, size)) {
      RemoveDirectoryW(path);
      return false;
    }
    return true;
  }
  return false;
}

namespace {

bool remove_link(const std::wstring& path) {
  return RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str());
}

// One folder, already walked to: its contents first, then itself. The folder
// is held open (no delete sharing) while it is listed; a reparse point in it
// is removed as a link, never entered.
bool delete_folder(const std::wstring& path, int depth) {
  HANDLE held =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return false;
  DWORD by_handle = win32::attributes_of(held);
  DWORD by_name = GetFileAttributesW(path.c_str());
  bool folder = by_handle != INVALID_FILE_ATTRIBUTES && by_name != INVALID_FILE_ATTRIBUTES &&
                (by_handle & by_name & FILE_ATTRIBUTE_DIRECTORY) &&
                !((by_handle | by_name) & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!folder || depth > 256) {
    CloseHandle(held);
    return folder ? false : remove_link(path);
  }
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
      std::wstring child = path + L"\\" + fd.cFileName;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        remove_link(child);
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        delete_folder(child, depth + 1);
      } else {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesW(child.c_str(), fd.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  CloseHandle(held);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace

// The walk that extraction uses, not the shell's: a junction or linked folder
// inside is removed as a link and what it points to is left alone.
bool delete_tree(const char* path) {
  std::wstring wide = win32::wide_name_of(path, nullptr);
  win32::Beneath at(wide);
  if (!at.ok()) return false;
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  return delete_folder(wide, 0);
}

bool move_file(const char* from, const char* to) {
  return ::move_file(from, to);
}

bool delete_at_restart(const char* path) {
  return MoveFileExW(win32::to_wide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

int nt_major_version() {
  return win32::nt_major_version();
}

}  // namespace os
