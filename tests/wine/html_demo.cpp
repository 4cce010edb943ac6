// Checks of the HTML view and the browser site that need a Windows system to
// run on; html.sh builds this program and runs it under wine.
//
//   html_demo site       the site's COM contract: faces, shared count, window
//                        answers, fixed answers
//   html_demo fallback   texts shown through the view end up in the text
//                        control as plain text, the control visible again
//   html_demo document   the document block handed to the browser
//   html_demo probe      reports how far the browser path gets on this system
//   html_demo wait       the wait for a document that never comes ends
//
// Prints one line per failed check; the exit code is the number of failures.
#include <windows.h>
// The headers below need <windows.h> first.
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/browser_site.h"
#include "platform/win32/html_view.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::printf("FAIL %s\n", what);
  ++failures;
}

HWND make_window(const char* cls, HWND parent, DWORD style, int x, int y, int w, int h) {
  return CreateWindowExA(0, cls, "", style, x, y, w, h, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
}

void check_site() {
  using win32::BrowserSite;
  HWND host = make_window("STATIC", nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
  BrowserSite* site = win32::CreateBrowserSite(host);
  check(site != nullptr, "site created");
  if (!site) return;
  IOleClientSite* client = site;
  IOleInPlaceSite* in_place = site;
  IOleInPlaceFrame* frame = site;
  IDispatch* dispatch = site;

  // Each id gives its own face, from whichever face is asked; IUnknown is the
  // client site, so that identity comparisons of COM hold.
  struct Face {
    const GUID* iid;
    void* expected;
    const char* name;
  } faces[] = {
      {&win32::kIidOleClientSite, client, "client site"},
      {&win32::kIidOleInPlaceSite, in_place, "in-place site"},
      {&win32::kIidOleInPlaceFrame, frame, "frame"},
      {&win32::kIidDispatch, dispatch, "dispatch"},
      {&win32::kIidUnknown, client, "unknown"},
  };
  IUnknown* askers[] = {client, in_place, frame, dispatch};
  for (const Face& face : faces)
    for (IUnknown* asker : askers) {
      void* out = nullptr;
      char what[96];
      std::snprintf(what, sizeof what, "QueryInterface %s", face.name);
      check(asker->QueryInterface(*face.iid, &out) == S_OK && out == face.expected, what);
      if (out) static_cast<IUnknown*>(out)->Release();
    }
  void* out = reinterpret_cast<void*>(1);
  check(frame->QueryInterface(win32::kIidOleObject, &out) == E_NOINTERFACE && out == nullptr,
        "unknown id: E_NOINTERFACE and output cleared");
  check(client->QueryInterface(win32::kIidOleClientSite, nullptr) == E_POINTER, "no output: E_POINTER");

  // One count behind all faces, and each successful query adds one.
  check(in_place->AddRef() == 2 && dispatch->AddRef() == 3, "AddRef counts on a shared count");
  check(frame->Release() == 2 && client->Release() == 1, "Release counts on a shared count");

  HWND window = nullptr;
  check(in_place->GetWindow(&window) == S_OK && window == host, "in-place site GetWindow");
  window = nullptr;
  check(frame->GetWindow(&window) == S_OK && window == host, "frame GetWindow");

  IOleInPlaceFrame* context_frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position{-1, -1, -1, -1}, clip{-1, -1, -1, -1}, client_rect;
  OLEINPLACEFRAMEINFO info{};
  GetClientRect(host, &client_rect);
  check(in_place->GetWindowContext(&context_frame, &document, &position, &clip, &info) == S_OK,
        "GetWindowContext succeeds");
  check(context_frame == frame && document == nullptr, "GetWindowContext: own frame, no document window");
  check(EqualRect(&position, &client_rect) && EqualRect(&clip, &client_rect) && client_rect.right > 0,
        "GetWindowContext: position and clip are the host's client area");
  check(info.cb == sizeof info && !info.fMDIApp && info.hwndFrame == host && !info.haccel &&
            !info.cAccelEntries,
        "GetWindowContext: frame info");
  if (context_frame) check(context_frame->Release() == 1, "GetWindowContext adds one reference to the frame");

  // The fixed answers.
  SIZE extent{0, 0};
  HRESULT fixed[][2] = {
      {client->SaveObject(), E_NOTIMPL},
      {client->GetMoniker(0, 0, nullptr), E_NOTIMPL},
      {client->GetContainer(nullptr), E_NOINTERFACE},
      {client->ShowObject(), S_OK},
      {client->OnShowWindow(TRUE), S_OK},
      {client->RequestNewObjectLayout(), E_NOTIMPL},
      {in_place->ContextSensitiveHelp(TRUE), E_NOTIMPL},
      {frame->ContextSensitiveHelp(TRUE), E_NOTIMPL},
      {in_place->CanInPlaceActivate(), S_OK},
      {in_place->OnInPlaceActivate(), S_OK},
      {in_place->OnUIActivate(), S_OK},
      {in_place->Scroll(extent), E_NOTIMPL},
      {in_place->OnUIDeactivate(FALSE), E_NOTIMPL},
      {in_place->OnInPlaceDeactivate(), S_OK},
      {in_place->DiscardUndoState(), E_NOTIMPL},
      {in_place->DeactivateAndUndo(), E_NOTIMPL},
      {in_place->OnPosRectChange(&position), S_OK},
      {frame->GetBorder(&position), E_NOTIMPL},
      {frame->RequestBorderSpace(nullptr), E_NOTIMPL},
      {frame->SetBorderSpace(nullptr), E_NOTIMPL},
      {frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL},
      {frame->InsertMenus(nullptr, nullptr), E_NOTIMPL},
      {frame->SetMenu(nullptr, nullptr, nullptr), E_NOTIMPL},
      {frame->RemoveMenus(nullptr), E_NOTIMPL},
      {frame->SetStatusText(L"status"), S_OK},
      {frame->EnableModeless(TRUE), E_NOTIMPL},
      {frame->TranslateAccelerator(nullptr, 0), S_OK},
      {dispatch->GetTypeInfoCount(nullptr), E_NOTIMPL},
      {dispatch->GetTypeInfo(0, 0, nullptr), E_NOTIMPL},
      {dispatch->Invoke(0, win32::kIidUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr),
       DISP_E_MEMBERNOTFOUND},
  };
  for (size_t i = 0; i < sizeof fixed / sizeof fixed[0]; ++i) {
    char what[64];
    std::snprintf(what, sizeof what, "fixed answer #%u: 0x%08lx", unsigned(i),
                  static_cast<unsigned long>(fixed[i][0]));
    check(fixed[i][0] == fixed[i][1], what);
  }
  DISPID ids[2] = {5, 5};
  LPOLESTR names[2] = {const_cast<LPOLESTR>(L"Foo"), const_cast<LPOLESTR>(L"Bar")};
  check(dispatch->GetIDsOfNames(win32::kIidUnknown, names, 2, 0, ids) == DISP_E_UNKNOWNNAME && ids[0] == -1,
        "GetIDsOfNames: unknown name, first id DISPID_UNKNOWN");

  // Without a control the control operations do nothing.
  site->SetBounds(0, 0, 10, 10);
  site->ActivateControl(true);
  site->CloseControl();
  check(site->GetControl() == nullptr, "no control without CreateControl");

  // A gone host: S_FALSE and the output left alone.
  DestroyWindow(host);
  window = reinterpret_cast<HWND>(7);
  check(in_place->GetWindow(&window) == S_FALSE && window == reinterpret_cast<HWND>(7),
        "GetWindow after the host is gone");
  check(site->Release() == 0, "last Release frees the site");
}

void check_fallback() {
  HWND top = make_window("STATIC", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300);
  HWND edit = make_window("EDIT", top, WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_BORDER, 10, 10, 300, 200);
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      // Plain text goes through HTML: a single line end becomes a blank, a
      // blank line a line end, a run of blanks one blank.
      {"Hello  world\r\nnext line\r\n\r\nnew para", "Hello world next line\r\nnew para"},
      {"<h1>Title</h1><p>One &amp; two</p><p>Three</p>", "TitleOne two\r\n\r\nThree\r\n\r\n"},
      {"  <HTML><body>Caps<br>tag</body></HTML>", " Caps\r\ntag"},
      {"", ""},
  };
  win32::HtmlView view;
  for (const Case& c : cases) {
    DWORD start = GetTickCount();
    win32::ShowHtmlText(&view, GetModuleHandleA(nullptr), edit, c.text);
    DWORD elapsed = GetTickCount() - start;
    std::printf("shown in %lu ms, loaded by the browser: %s\n", static_cast<unsigned long>(elapsed),
                view.loaded ? "yes" : "no");
    if (view.loaded) continue;  // a browser took the text: nothing to compare
    char shown[512] = {};
    GetWindowTextA(edit, shown, sizeof shown);
    char what[160];
    std::snprintf(what, sizeof what, "plain text of \"%.40s\": got \"%s\"", c.text, shown);
    check(std::strcmp(shown, c.shown) == 0, what);
    check(IsWindowVisible(edit) && view.window == nullptr, "fallback: control visible, no display window");
  }
  win32::destroy_html_view(&view);
  check(!view.ole_initialised && view.window == nullptr, "view destroyed");
  DestroyWindow(top);
}

// How far the browser gets here: resolving the program id, creating the
// control, its automation interface, a document.
void probe() {
  OleInitialize(nullptr);
  CLSID clsid;
  std::printf("CLSIDFromString(\"Shell.Explorer\"): 0x%08lx\n",
              static_cast<unsigned long>(CLSIDFromString(L"Shell.Explorer", &clsid)));
  HWND host = make_window("STATIC", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200);
  win32::BrowserSite* site = win32::CreateBrowserSite(host);
  site->CreateControl(L"Shell.Explorer");
  IUnknown* control = site->GetControl();
  std::printf("control created: %s\n", control ? "yes" : "no");
  if (control) {
    site->ActivateControl(true);
    void* out = nullptr;
    control->QueryInterface(win32::kIidWebBrowser2, &out);
    std::printf("IWebBrowser2: %s\n", out ? "yes" : "no");
    if (auto* browser = static_cast<IWebBrowser2*>(out)) {
      VARIANT empty;
      VariantInit(&empty);
      BSTR blank = SysAllocString(L"about:blank");
      HRESULT hr = browser->Navigate(blank, &empty, &empty, &empty, &empty);
      SysFreeString(blank);
      IDispatch* document = nullptr;
      HRESULT got = browser->get_Document(&document);
      std::printf("Navigate(\"about:blank\"): 0x%08lx; get_Document: 0x%08lx, %s\n",
                  static_cast<unsigned long>(hr), static_cast<unsigned long>(got),
                  document ? "a document" : "none");
      if (document) document->Release();
      browser->Release();
    }
    control->Release();
    site->CloseControl();
  }
  site->Release();
  const GUID html_document = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};
  const GUID class_factory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  void* factory = nullptr;
  std::printf("HTML document class: 0x%08lx\n",
              static_cast<unsigned long>(
                  CoGetClassObject(html_document, CLSCTX_INPROC_SERVER, nullptr, class_factory, &factory)));
  if (factory) static_cast<IUnknown*>(factory)->Release();
  DestroyWindow(host);
  OleUninitialize();
}

// The block handed to the browser: the wrapper, the conversion of a plain
// text, UTF-8 behind its byte order mark, and nothing but zeros behind it.
void check_document() {
  const char style[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
  const char head[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  bool cp1252 = GetACP() == 1252;
  std::printf("ANSI code page %u\n", GetACP());
  struct Case {
    const char* text;
    bool utf8;
    std::string expected;
  } cases[] = {
      {"Two  words", true, std::string("\xEF\xBB\xBF") + style + "<html>" + head + "Two &nbsp;words</html>"},
      {"Two  words", false, std::string(style) + "<html>Two &nbsp;words</html>"},
      {"  <HTML><body>x</body></HTML>", true,
       std::string("\xEF\xBB\xBF<html>") + head + "<body>x</body></HTML>"},
      {"<p>Caf\xE9</p>", true, std::string("\xEF\xBB\xBF<html>") + head + "<p>Caf\xC3\xA9</p></html>"},
      {"<p>Caf\xE9</p>", false, "<html><p>Caf\xE9</p></html>"},
  };
  for (const Case& c : cases) {
    if (!cp1252 && std::strchr(c.text, '\xE9')) continue;  // the byte means another letter there
    size_t size = 6 * std::strlen(c.text) + 256;
    HGLOBAL memory = win32::MakeDocumentBlock(c.text, c.utf8);
    const char* block = memory ? static_cast<const char*>(GlobalLock(memory)) : nullptr;
    char what[160];
    std::snprintf(what, sizeof what, "document of \"%s\" (%s): got \"%.200s\"", c.text,
                  c.utf8 ? "UTF-8" : "ANSI", block ? block : "no block");
    bool ok = block && GlobalSize(memory) >= size && std::string(block) == c.expected;
    for (size_t i = c.expected.size(); ok && i < size; ++i) ok = block[i] == 0;
    check(ok, what);
    if (block) GlobalUnlock(memory);
    if (memory) GlobalFree(memory);
  }
}

bool message_seen = false;
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) message_seen = true;
  return DefWindowProcA(window, message, wparam, lparam);
}

// A browser that never gets a document: the wait gives up after its 10
// seconds, and keeps the windows served meanwhile. Needs a system whose
// browser control exists but cannot make documents.
void check_wait() {
  OleInitialize(nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "HtmlDemoRecorder";
  RegisterClassA(&wc);
  HWND host = make_window("HtmlDemoRecorder", nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200);
  win32::BrowserSite* site = win32::CreateBrowserSite(host);
  site->CreateControl(L"Shell.Explorer");
  IUnknown* control = site->GetControl();
  void* out = nullptr;
  if (control) control->QueryInterface(win32::kIidWebBrowser2, &out);
  auto* browser = static_cast<IWebBrowser2*>(out);
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (!browser || !stream) {
    std::printf("SKIP wait: no browser control here\n");
  } else {
    PostMessageA(host, WM_APP, 0, 0);
    DWORD start = GetTickCount();
    bool loaded = win32::WaitAndLoad(browser, stream);
    DWORD elapsed = GetTickCount() - start;
    std::printf("wait without a document: %lu ms\n", static_cast<unsigned long>(elapsed));
    check(!loaded, "no document: nothing loaded");
    check(elapsed >= 10000 && elapsed < 30000, "the wait lasts its 10 seconds and ends");
    check(message_seen, "messages are dispatched during the wait");
  }
  if (stream) stream->Release();
  if (browser) browser->Release();
  if (control) control->Release();
  site->CloseControl();
  check(site->Release() == 0, "the site is freed after its control is closed");
  DestroyWindow(host);
  OleUninitialize();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_line, int) {
  if (!std::strcmp(command_line, "site"))
    check_site();
  else if (!std::strcmp(command_line, "fallback"))
    check_fallback();
  else if (!std::strcmp(command_line, "probe"))
    probe();
  else if (!std::strcmp(command_line, "wait"))
    check_wait();
  else if (!std::strcmp(command_line, "document"))
    check_document();
  else {
    std::printf("usage: html_demo site|fallback|document|probe|wait\n");
    return 2;
  }
  std::fflush(stdout);
  return failures;
}
