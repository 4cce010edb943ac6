#include "platform/win32/dialog_message_box.h"

#include <cstdint>
#include <vector>

namespace win32 {

namespace {

// The message text's control in every message box.
constexpr int kTextId = 0xFFFF;

// Room left beside the ink, and the widening when the ink cannot be measured.
constexpr int kAir = 1;
constexpr int kUnmeasured = 3;

// The box of the current ShowMessageBox call: created (seen by the hook),
// then widened once when it is first activated. One thread shows boxes, one at
// a time.
struct BoxWatch {
  HHOOK hook = nullptr;
  HWND box = nullptr;
  bool done = false;
};
BoxWatch watch;

bool is_dialog(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return lstrcmpW(name, L"#32770") == 0;
}

// How far the ink of the control's text reaches past its right edge: the text
// is drawn as the control draws it (font, line breaks), but unclipped, on a
// wider canvas, and its last inked column found. -1 when it cannot be drawn.
int ink_past_edge(HWND control) {
  RECT client;
  GetClientRect(control, &client);
  int width = client.right, height = client.bottom;
  int length = GetWindowTextLengthW(control);
  if (width <= 0 || height <= 0 || length <= 0) return 0;
  std::vector<wchar_t> text(size_t(length) + 1);
  GetWindowTextW(control, text.data(), length + 1);

  int canvas = width + 64;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = canvas;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(control);
  HDC dc = screen ? CreateCompatibleDC(screen) : nullptr;
  HBITMAP bitmap = screen ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (screen) ReleaseDC(control, screen);
  if (!dc || !bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return -1;
  }
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ old_font = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  RECT all{0, 0, canvas, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT box{0, 0, width, height};
  // A static text control's own flags, and no clipping.
  DrawTextW(dc, text.data(), -1, &box, DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_NOCLIP);
  GdiFlush();
  int right = -1;
  const auto* pixels = static_cast<const uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + size_t(y) * size_t(canvas);
    for (int x = canvas - 1; x > right; --x)
      if ((row[x] & 0xFFFFFF) != 0xFFFFFF) {
        right = x;
        break;
      }
  }
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return right + 1 > width ? right + 1 - width : 0;
}

// Widens the text control by `extra` pixels and the box with it; the buttons
// keep their place in the middle.
void widen(HWND box, HWND text, int extra) {
  RECT r;
  GetWindowRect(text, &r);
  SetWindowPos(text, nullptr, 0, 0, r.right - r.left + extra, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    if (lstrcmpiW(name, L"Button") != 0) continue;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(child, nullptr, r.left + extra / 2, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  GetWindowRect(box, &r);
  SetWindowPos(box, nullptr, r.left - extra / 2, r.top, r.right - r.left + extra, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK watch_box(int code, WPARAM wparam, LPARAM lparam) {
  HWND window = reinterpret_cast<HWND>(wparam);
  if (code == HCBT_CREATEWND && !watch.box && is_dialog(window)) watch.box = window;
  if (code == HCBT_ACTIVATE && window == watch.box && !watch.done) {
    watch.done = true;
    if (HWND text = GetDlgItem(window, kTextId)) {
      int past = ink_past_edge(text);
      if (past != 0) widen(window, text, past < 0 ? kUnmeasured : past + kAir);
    }
  }
  return CallNextHookEx(watch.hook, code, wparam, lparam);
}

}  // namespace

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  watch = BoxWatch{};
  watch.hook = SetWindowsHookExW(WH_CBT, watch_box, nullptr, GetCurrentThreadId());
  int answer = MessageBoxW(owner, text, caption, type);
  if (watch.hook) UnhookWindowsHookEx(watch.hook);
  watch = BoxWatch{};
  return answer;
}

}  // namespace win32
