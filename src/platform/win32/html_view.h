// Rich texts (the introductory text, the license) shown as HTML in the system's
// web browser control, laid over a dialog's text control; when the browser
// cannot be used, the control shows the text as plain text instead.
#pragma once
#include <windows.h>

struct IStream;
struct IWebBrowser2;

namespace win32 {

class BrowserSite;

// One per dialog that shows rich text. Zero-initialised; destroy_html_view
// balances what the first ShowHtmlText set up.
struct HtmlView {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;  // the display window over the text control
  BrowserSite* site = nullptr;
  IWebBrowser2* browser = nullptr;
  const char* text = nullptr;  // valid during ShowHtmlText only
  bool ole_initialised = false;
  bool loaded = false;  // the last document reached the browser
};

// Shows `text` (HTML or plain, ANSI) in place of `control`: in the browser
// when it loads the document, else as plain text in the control itself.
void ShowHtmlText(HtmlView* view, HINSTANCE instance, HWND control, const char* text);
// Destroys the display window, if any.
void CloseHtmlView(HtmlView* view);
// Closes the view and undoes its OLE initialisation; the view can be used again.
void destroy_html_view(HtmlView* view);

// The document for the browser in a zero-filled global block of
// HtmlBufferSize(strlen(text)) bytes: in UTF-8 behind a byte order mark when
// `utf8` (its charset name spoilt when the conversion fails), else in the ANSI
// code page. Null when memory is short; the caller frees the block.
HGLOBAL MakeDocumentBlock(const char* text, bool utf8);

// Waits up to 10 seconds, pumping messages, for the browser to have a
// document, then loads the stream into it; true when the load succeeded.
bool WaitAndLoad(IWebBrowser2* browser, IStream* stream);

LRESULT CALLBACK HtmlWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace win32
