#include "platform/win32/html_view.h"

#include <windows.h>
// The headers below need <windows.h> first.
#include <commctrl.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstdlib>
#include <cstring>

#include "html/html_text.h"
#include "platform/win32/browser_site.h"
#include "platform/win32/frontend_win32.h"

namespace win32 {

namespace {

constexpr const char* kClassName = "QoxHtmlClassName";
constexpr DWORD kDocumentWaitMs = 10000;

// The system's HTML document class, which the browser control renders with,
// and the id of a class factory.
constexpr GUID kClsidHtmlDocument = {
    0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};
constexpr GUID kIidClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct SystemVersion {
  DWORD platform = 0;
  DWORD major = 0;
  DWORD build = 0;
};

SystemVersion system_version() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return {};
  return {v.dwPlatformId, v.dwMajorVersion, v.dwBuildNumber & 0xFFFF};
}

// The early 9x releases cannot read UTF-8 documents; every other system gets
// the text in UTF-8, which keeps it independent of the browser's code page.
bool browser_reads_utf8() {
  SystemVersion v = system_version();
  return !(v.platform == VER_PLATFORM_WIN32_WINDOWS && v.build < 1998);
}

void register_class(HINSTANCE instance) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  wc.lpfnWndProc = HtmlWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExA(&wc);  // fails harmlessly when the class exists already
}

// Rewrites the document in `block` (in `code_page`) as UTF-8 behind a byte
// order mark. The block is left untouched when the UTF-8 form would not fit.
bool convert_to_utf8(char* block, size_t size, size_t length, UINT code_page) {
  if (length == 0) return false;
  int wide_length = MultiByteToWideChar(code_page, 0, block, int(length), nullptr, 0);
  if (wide_length <= 0) return false;
  auto* wide = static_cast<wchar_t*>(std::malloc(size_t(wide_length) * sizeof(wchar_t)));
  if (!wide) return false;
  bool ok = false;
  if (MultiByteToWideChar(code_page, 0, block, int(length), wide, wide_length) == wide_length) {
    int utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, nullptr, 0, nullptr, nullptr);
    if (utf8_length > 0 && size_t(utf8_length) + 3 < size) {
      ok = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, block + 3, utf8_length, nullptr, nullptr) ==
           utf8_length;
      if (ok) {
        std::memcpy(block, "\xEF\xBB\xBF", 3);
        // A code page may spend more bytes on a character than UTF-8 does:
        // no trace of the old document may remain behind the new one.
        size_t end = 3 + size_t(utf8_length);
        if (end < length) std::memset(block + end, 0, length - end);
      }
    }
  }
  std::free(wide);
  return ok;
}

// A browser control whose system lacks the HTML document class never gets a
// document: knowing that spares every dialog the whole wait for one.
bool html_document_available() {
  void* factory = nullptr;
  if (FAILED(
          CoGetClassObject(kClsidHtmlDocument, CLSCTX_INPROC_SERVER, nullptr, kIidClassFactory, &factory)) ||
      !factory)
    return false;
  static_cast<IUnknown*>(factory)->Release();
  return true;
}

}  // namespace

// The dialog procedures may run inside this wait.
bool WaitAndLoad(IWebBrowser2* browser, IStream* stream) {
  DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  for (;;) {
    if (SUCCEEDED(browser->get_Document(&document)) && document) break;
    document = nullptr;
    if (GetTickCount() - start >= kDocumentWaitMs) return false;
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));  // the loop that asked for it must see it
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      // Sleep until something arrives instead of spinning for seconds.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  void* out = nullptr;
  HRESULT hr = document->QueryInterface(kIidPersistStreamInit, &out);
  document->Release();
  if (FAILED(hr) || !out) return false;
  auto* persist = static_cast<IPersistStreamInit*>(out);
  bool loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
  persist->Release();
  return loaded;
}

HGLOBAL MakeDocumentBlock(const char* text, bool utf8) {
  size_t size = HtmlBufferSize(std::strlen(text));
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  char* block = memory ? static_cast<char*>(GlobalLock(memory)) : nullptr;
  if (!block) {
    if (memory) GlobalFree(memory);
    return nullptr;
  }
  size_t charset_at = 0;
  size_t length = BuildHtmlDocument(text, utf8, block, size, &charset_at);
  // Without the conversion the page names a character set that no browser
  // knows, and the browser falls back to its own default.
  if (utf8 && !convert_to_utf8(block, size, length, text_code_page(text))) block[charset_at] = '_';
  GlobalUnlock(memory);
  return memory;
}

namespace {

// Hands the view's text to the browser as a complete document; sets loaded
// when the browser took it.
void load_document(HtmlView* view) {
  IWebBrowser2* browser = view->browser;
  if (!browser || !view->text || !html_document_available()) return;
  // The wait below dispatches messages: whatever they do to the view, the
  // browser stays alive until the load is over.
  browser->AddRef();
  VARIANT empty;
  VariantInit(&empty);
  if (BSTR blank = SysAllocString(L"about:blank")) {
    browser->Navigate(blank, &empty, &empty, &empty, &empty);
    SysFreeString(blank);
  }
  HGLOBAL memory = MakeDocumentBlock(view->text, browser_reads_utf8());
  if (!memory) {
    browser->Release();
    return;
  }
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
    GlobalFree(memory);
    browser->Release();
    return;
  }
  view->loaded = WaitAndLoad(browser, stream);
  stream->Release();
  browser->Release();
}

void build_browser(HtmlView* view, HWND window) {
  // NT before 5 has no browser control worth hosting: the text stays plain.
  int nt = nt_major_version();
  if (nt >= 1 && nt <= 4) return;
  view->window = window;
  view->site = CreateBrowserSite(window);
  if (!view->site) return;
  view->site->CreateControl(L"Shell.Explorer");
  view->site->ActivateControl(true);
  view->site->ActivateControlUi(true);
  if (IUnknown* control = view->site->GetControl()) {
    void* out = nullptr;
    if (SUCCEEDED(control->QueryInterface(kIidWebBrowser2, &out)) && out) {
      view->browser = static_cast<IWebBrowser2*>(out);
      view->browser->put_Offline(VARIANT_TRUE);
    }
    control->Release();
  }
  load_document(view);
}

void release_browser(HtmlView* view) {
  if (view->browser) {
    view->browser->Release();
    view->browser = nullptr;
  }
  if (view->site) {
    view->site->CloseControl();
    view->site->Release();
    view->site = nullptr;
  }
}

}  // namespace

LRESULT CALLBACK HtmlWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view) {
    switch (message) {
      case WM_CREATE:
        build_browser(view, window);
        break;
      case WM_SIZE:
        if (view->site) view->site->SetBounds(0, 0, LOWORD(lparam), HIWORD(lparam));
        break;
      case WM_DESTROY:
        release_browser(view);
        // A window destroyed with its dialog must not linger in the view as
        // a handle that the system may give to another window.
        if (view->window == window) view->window = nullptr;
        break;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void ShowHtmlText(HtmlView* view, HINSTANCE instance, HWND control, const char* text) {
  if (!view || !control) return;
  if (!text) text = "";
  if (!view->ole_initialised) {
    view->ole_initialised = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }
  view->loaded = false;
  ShowWindow(control, SW_HIDE);
  register_class(instance);
  view->instance = instance;
  view->text = text;

  RECT r;
  GetWindowRect(control, &r);
  HWND parent = GetParent(control);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  CloseHtmlView(view);
  // One pixel in from either side, so that the control's border stays visible
  // beside the page.
  HWND window = CreateWindowExA(0, kClassName, nullptr, WS_CHILD, r.left + 1, r.top, r.right - r.left - 2,
                                r.bottom - r.top, parent, nullptr, instance, view);
  // The wait for the document dispatches messages, which may have closed the
  // view already.
  if (window && IsWindow(window)) {
    view->window = window;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
  view->text = nullptr;
  if (view->loaded) return;

  CloseHtmlView(view);
  ShowWindow(control, SW_SHOW);
  set_plain_text(control, text);
}

void CloseHtmlView(HtmlView* view) {
  if (!view || !view->window) return;
  HWND window = view->window;
  view->window = nullptr;
  DestroyWindow(window);
}

void destroy_html_view(HtmlView* view) {
  if (!view) return;
  CloseHtmlView(view);
  if (view->ole_initialised) OleUninitialize();
  *view = HtmlView{};
}

}  // namespace win32
