#include "platform/win32/dialog_browse.h"
// The header below needs <windows.h> first.
#include <shlobj.h>

#include <string>

namespace win32 {

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool is_folder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path one folder up ("C:\a\b" -> "C:\a", "C:\a" -> "C:\"), or the same
// path at a root.
std::wstring parent_of(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  size_t cut = end;
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  if (cut == 0) return path;
  size_t keep = cut - 1;
  while (keep > 0 && is_separator(path[keep - 1])) --keep;
  if (keep == 0) return path.substr(0, 1);                          // "\a" -> "\"
  if (path[keep - 1] == L':') return path.substr(0, keep) + L"\\";  // "C:\a" -> "C:\"
  return path.substr(0, keep);
}

}  // namespace

bool FolderToOpenAt(const wchar_t* destination, ChooserStart* start) {
  std::wstring text = destination ? destination : L"";
  size_t first = text.find_first_not_of(L" \t\"");
  size_t last = text.find_last_not_of(L" \t\"");
  if (first == std::wstring::npos) return false;
  text = text.substr(first, last - first + 1);

  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring path = full;
  for (;;) {
    if (is_folder(path)) {
      lstrcpynW(start->folder, path.c_str(), MAX_PATH);
      return true;
    }
    std::wstring up = parent_of(path);
    if (up == path) return false;
    path = up;
  }
}

namespace {

constexpr wchar_t kStartProperty[] = L"QoxChooserStart";
constexpr UINT_PTR kSelectAgain = 0x5E1;
constexpr UINT kSelectAgainMs = 250;
constexpr int kTries = 8;

// Under wine the first selection of a session can stop short, at a folder on
// the way; it is asked again until it holds, for two seconds at most (a
// folder that the user picks after that is left alone).
void CALLBACK select_again(HWND chooser, UINT, UINT_PTR timer, DWORD) {
  auto* start = static_cast<ChooserStart*>(GetPropW(chooser, kStartProperty));
  if (!start || lstrcmpiW(start->selected, start->folder) == 0 || start->tries-- <= 0) {
    KillTimer(chooser, timer);
    RemovePropW(chooser, kStartProperty);
    return;
  }
  SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->folder));
}

}  // namespace

int CALLBACK SelectFolderOnInit(HWND chooser, UINT message, LPARAM parameter, LPARAM data) {
  auto* start = reinterpret_cast<ChooserStart*>(data);
  if (!start) return 0;
  if (message == BFFM_SELCHANGED) {
    start->selected[0] = 0;
    SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(parameter), start->selected);
  }
  if (message == BFFM_INITIALIZED) {
    start->tries = kTries;
    SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->folder));
    if (SetPropW(chooser, kStartProperty, start))
      SetTimer(chooser, kSelectAgain, kSelectAgainMs, select_again);
  }
  return 0;
}

}  // namespace win32
