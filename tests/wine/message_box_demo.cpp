// Checks that a message box shows its whole text: for each text, the box is
// opened, and while it is up the ink of its text, drawn as the text control
// draws it but unclipped, must end inside the control, and the control inside
// the box. message_box.sh builds this program and runs it under wine.
//
//   message_box_demo          the boxes of the installer (win32::ShowMessageBox)
//   message_box_demo system   the same texts in the plain system box, for
//                             comparison: reports, never fails
//
// Prints a line per box; the exit code is the number of failures.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/dialog_message_box.h"

namespace {

constexpr int kTextId = 0xFFFF;
constexpr wchar_t kCaption[] = L"Box test";

const wchar_t* const kTexts[] = {
    L"Some installation files are corrupt.\nPlease download a fresh copy and retry the installation",
    L"Some files could not be created.\nPlease close all applications, reboot Windows and restart this "
    L"installation",
    L"Errors encountered while performing the operation\nLook at the information window for more details",
    L"A line that ends in a letter whose ink reaches past it: fff",
    L"A long text, long enough for the box to break it into several lines at its widest, so that the "
    L"lines are cut where the box's own measure says the words end; each of them must still be seen "
    L"whole, down to the last letter of every line.",
};

struct Finding {
  bool seen = false;
  int ink_right = -1;   // last inked column, in the control's client area
  int width = 0;        // the control's client width
  bool inside = false;  // the control lies within the box's client area
};
Finding finding;

// The rightmost inked column of `text` drawn with the control's font and
// flags in a rectangle of the control's size, without clipping.
int ink_right(HWND control, int width, int height) {
  int length = GetWindowTextLengthW(control);
  std::vector<wchar_t> text(size_t(length) + 1);
  GetWindowTextW(control, text.data(), length + 1);
  int canvas = width + 64;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = canvas;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(control);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(control, screen);
  if (!dc || !bitmap) return -1;
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT all{0, 0, canvas, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT r{0, 0, width, height};
  DrawTextW(dc, text.data(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_NOCLIP);
  GdiFlush();
  int right = -1;
  const auto* pixels = static_cast<const uint32_t*>(bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < canvas; ++x)
      if ((pixels[size_t(y) * size_t(canvas) + size_t(x)] & 0xFFFFFF) != 0xFFFFFF && x > right) right = x;
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return right;
}

// Runs inside the box's own message loop: looks at the box, then closes it.
void CALLBACK look_at_box(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowW(L"#32770", kCaption);
  if (!box || !IsWindowVisible(box)) return;
  KillTimer(nullptr, timer);
  HWND control = GetDlgItem(box, kTextId);
  if (control) {
    RECT client, in_box, box_client;
    GetClientRect(control, &client);
    GetWindowRect(control, &in_box);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&in_box), 2);
    GetClientRect(box, &box_client);
    finding.seen = true;
    finding.width = client.right;
    finding.ink_right = ink_right(control, client.right, client.bottom);
    finding.inside =
        in_box.left >= 0 && in_box.right <= box_client.right && in_box.bottom <= box_client.bottom;
  }
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

}  // namespace

int main(int argc, char** argv) {
  bool system_box = argc > 1 && std::strcmp(argv[1], "system") == 0;
  int failures = 0;
  for (const wchar_t* text : kTexts) {
    finding = Finding{};
    UINT_PTR timer = SetTimer(nullptr, 0, 200, look_at_box);
    if (system_box)
      MessageBoxW(nullptr, text, kCaption, MB_OK | MB_ICONEXCLAMATION);
    else
      win32::ShowMessageBox(nullptr, text, kCaption, MB_OK | MB_ICONEXCLAMATION);
    KillTimer(nullptr, timer);
    bool whole =
        finding.seen && finding.ink_right >= 0 && finding.ink_right < finding.width && finding.inside;
    std::printf("%s: text control %d px wide, ink to column %d, control %s the box: \"%.30ls...\"\n",
                whole ? "whole" : "CUT", finding.width, finding.ink_right,
                finding.inside ? "inside" : "outside", text);
    if (!whole && !system_box) ++failures;
  }
  return failures;
}
