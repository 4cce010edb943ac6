// The folder chooser of the start dialog opens where the destination is.
#pragma once
#include <windows.h>

namespace win32 {

// Where a chooser opens, handed to SHBrowseForFolder as the data of
// SelectFolderOnInit; it lives until the chooser has closed.
struct ChooserStart {
  wchar_t folder[MAX_PATH] = {};
  wchar_t selected[MAX_PATH] = {};  // the chooser's selection, as last reported
  int tries = 0;                    // selections left to ask for
};

// The folder to open the chooser at for a destination as typed: the folder
// itself when it exists, else its nearest existing parent (a relative name is
// taken from the current folder; blanks around it and double quotes are
// dropped). False when no part of it exists.
bool FolderToOpenAt(const wchar_t* destination, ChooserStart* start);

// A BFFCALLBACK for SHBrowseForFolder, its data a ChooserStart: once the
// chooser is ready, selects (and so shows) the start folder.
int CALLBACK SelectFolderOnInit(HWND chooser, UINT message, LPARAM parameter, LPARAM data);

}  // namespace win32
