// The folder chooser of the start dialog opens where the destination is.
#pragma once
#include <windows.h>

#include <cstddef>

namespace win32 {

// The folder to open the chooser at for a destination as typed: the folder
// itself when it exists, else its nearest existing parent (a relative name is
// taken from the current folder; blanks around it and double quotes are
// dropped). False when no part of it exists.
bool FolderToOpenAt(const wchar_t* destination, wchar_t* out, size_t size);

// A BFFCALLBACK for SHBrowseForFolder: once the chooser is ready, selects (and
// so shows) the folder whose wide path is its data.
int CALLBACK SelectFolderOnInit(HWND chooser, UINT message, LPARAM parameter, LPARAM data);

}  // namespace win32
