// The installer's system actions on Windows: programs started through the
// shell, the shell link object for shortcuts, special folders, the registry
// for the remembered destination, and shell file operations.
#include <windows.h>
// The headers below need <windows.h> first.
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/os_actions.h"
#include "platform/win32/frontend_win32.h"
#include "sys/text.h"

namespace os {

namespace {

constexpr const char* kRememberKey = "Software\\Zandor SFX";

// The ids of the shell link class and its two interfaces, kept as constants
// so that no GUID library is needed.
constexpr GUID kShellLinkClass = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// SHFileOperation takes a list of names ended by a second NUL.
bool shell_delete(const char* path) {
  char list[kNameSize + 2] = {};
  copy_bounded(list, path, kNameSize);
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  op.pFrom = list;
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  return SHFileOperationA(&op) == 0 && !op.fAnyOperationsAborted;
}

}  // namespace

bool start_program(const char* file, const char* parameters, const char* verb, bool system_error_ui,
                   ProcessHandle* process) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
               (system_error_ui ? 0 : SEE_MASK_FLAG_NO_UI);
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters && *parameters ? parameters : nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return false;
  *process = info.hProcess;
  return true;
}

void wait_input_idle(ProcessHandle process, uint32_t ms) {
  if (process) WaitForInputIdle(static_cast<HANDLE>(process), ms);
}

// Each time-out drops one pending message: the start dialog is hidden and
// must not act, yet the queue must not fill up while a long setup runs.
bool wait_process(ProcessHandle process, uint32_t ms) {
  if (!process) return true;
  if (WaitForSingleObject(static_cast<HANDLE>(process), ms) != WAIT_TIMEOUT) return true;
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

bool special_folder_path(SpecialFolder folder, char* out, size_t size) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK) return false;
  LPITEMIDLIST list = nullptr;
  bool ok = false;
  if (SHGetSpecialFolderLocation(nullptr, int(folder), &list) == S_OK && list) {
    char path[MAX_PATH] = {};
    ok = SHGetPathFromIDListA(list, path) != 0 && std::strlen(path) < size;
    if (ok) copy_bounded(out, path, size);
    allocator->Free(list);
  }
  allocator->Release();
  return ok;
}

bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon, const char* working_folder) {
  bool saved = false;
  HRESULT ole = OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    link->SetDescription(description ? description : "");
    if (icon && *icon) link->SetIconLocation(icon, 0);
    if (arguments && *arguments) link->SetArguments(arguments);
    if (working_folder && *working_folder) link->SetWorkingDirectory(working_folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[MAX_PATH] = {};
      if (MultiByteToWideChar(CP_ACP, 0, link_path, -1, wide, MAX_PATH) > 0)
        saved = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return saved;
}

void notify_folder_changed(const char* folder) {
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATH, folder, nullptr);
}

bool read_remembered_destination(const char* value_name, char* out, size_t size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRememberKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char data[kNameSize] = {};
  DWORD type = 0, bytes = sizeof data - 1;  // room for a terminator the data may lack
  bool ok = RegQueryValueExA(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ;
  RegCloseKey(key);
  if (ok) copy_bounded(out, data, size);
  return ok;
}

bool write_remembered_destination(const char* value_name, const char* data) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRememberKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                           DWORD(std::strlen(data) + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool program_files_folder(char* out, size_t size) {
  if (size) out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return false;
  char data[kNameSize] = {};
  DWORD type = 0, bytes = sizeof data - 1;
  bool ok = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  RegCloseKey(key);
  if (ok) copy_bounded(out, data, size);
  return ok && out[0];
}

bool make_temp_folder(char* out, size_t size) {
  (void)out, (void)size;
  return false;
}

bool delete_tree(const char* path) {
  return shell_delete(path);
}

bool move_file(const char* from, const char* to) {
  return MoveFileA(from, to) != 0;
}

bool delete_at_restart(const char* path) {
  return MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

int nt_major_version() {
  return win32::nt_major_version();
}

}  // namespace os
