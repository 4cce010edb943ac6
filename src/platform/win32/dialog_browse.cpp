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

bool FolderToOpenAt(const wchar_t* destination, wchar_t* out, size_t size) {
  std::wstring text = destination ? destination : L"";
  size_t first = text.find_first_not_of(L" \t\"");
  size_t last = text.find_last_not_of(L" \t\"");
  if (first == std::wstring::npos || size == 0) return false;
  text = text.substr(first, last - first + 1);

  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring path = full;
  for (;;) {
    if (is_folder(path)) {
      if (path.size() >= size) return false;
      lstrcpynW(out, path.c_str(), int(size));
      return true;
    }
    std::wstring up = parent_of(path);
    if (up == path) return false;
    path = up;
  }
}

namespace {

// The chooser being opened (one at a time): the folder wanted, the one
// selected last, and the tries left.
struct Opening {
  const wchar_t* wanted = nullptr;
  std::wstring selected;
  int tries = 0;
};
Opening opening;

constexpr UINT_PTR kSelectAgain = 0x5E1;
constexpr UINT kSelectAgainMs = 250;
constexpr int kTries = 8;

// Under wine the first selection of a session can stop short, at a folder on
// the way; it is asked again until it holds (for two seconds at most, so that
// a folder the user picks is left alone).
void CALLBACK select_again(HWND chooser, UINT, UINT_PTR timer, DWORD) {
  if (!opening.wanted || lstrcmpiW(opening.selected.c_str(), opening.wanted) == 0 || opening.tries-- <= 0) {
    KillTimer(chooser, timer);
    opening = Opening{};
    return;
  }
  SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(opening.wanted));
}

}  // namespace

int CALLBACK SelectFolderOnInit(HWND chooser, UINT message, LPARAM parameter, LPARAM data) {
  if (message == BFFM_SELCHANGED && opening.wanted) {
    wchar_t path[MAX_PATH] = {};
    SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(parameter), path);
    opening.selected = path;
  }
  if (message == BFFM_INITIALIZED && data) {
    opening = Opening{};
    opening.wanted = reinterpret_cast<const wchar_t*>(data);
    opening.tries = kTries;
    SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, data);
    SetTimer(chooser, kSelectAgain, kSelectAgainMs, select_again);
  }
  return 0;
}

}  // namespace win32
