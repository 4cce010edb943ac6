// The system's message box, with its text shown whole.
#pragma once
#include <windows.h>

namespace win32 {

// MessageBoxW (same arguments and answer). The box sizes its text control by
// the letters' advances, but the ink of a line's last letter may reach past
// its advance (a negative C width, smoothing): where the control is cut that
// close, as wine cuts it, the line loses its last column ("installatior").
// Before the box is shown, its text is drawn as the control draws it but
// unclipped, and the control and the box are widened by what the ink needs.
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

}  // namespace win32
