/*
 * Hosts a control created from a program id inside the host window, serving as its client site,
 * in-place site, frame and dispatch. Create gives a site holding one reference; CreateControl
 * makes the control, hands it this site and starts it fresh; ActivateControl, SetBounds and
 * ActivateControlUi then drive it through verbs and rectangles built from position_. The only
 * control reference kept is control_: every other interface is queried per call and released at
 * once. CloseControl, or the last Release, drops that reference.
 */
#include "platform/win32/browser_site.h"

#include <ocidl.h>

#include <new>

namespace win32 {

namespace {

constexpr LONG kVerbShow = -1;             // OLEIVERB_SHOW
constexpr LONG kVerbHide = -3;             // OLEIVERB_HIDE
constexpr LONG kVerbUiActivate = -4;       // OLEIVERB_UIACTIVATE
constexpr LONG kVerbInPlaceActivate = -5;  // OLEIVERB_INPLACEACTIVATE

bool same(REFIID a, const GUID& b) {
  return IsEqualGUID(a, b) != 0;
}

}  // namespace

// The nothrow form returns null when allocation fails instead of throwing.
BrowserSite* BrowserSite::Create(HWND host) {
  return new (std::nothrow) BrowserSite(host);
}

template <typename T>
T* BrowserSite::control_interface(const GUID& iid) {
  // Null both without a control and when the control lacks `iid`; a returned pointer carries the
  // reference taken by QueryInterface.
  if (!control_) return nullptr;
  void* out = nullptr;
  if (FAILED(control_->QueryInterface(iid, &out))) return nullptr;
  return static_cast<T*>(out);
}

void BrowserSite::CreateControl(const wchar_t* program_id) {
  // A second call keeps the control already attached.
  if (control_) return;
  CLSID clsid;
  // Older systems resolve a program id through the string parser as well;
  // asking the registry directly covers the systems whose parser does not.
  if (FAILED(CLSIDFromString(program_id, &clsid)) && FAILED(CLSIDFromProgID(program_id, &clsid))) return;
  void* unknown = nullptr;
  // Either an in-process or an out-of-process server is accepted; the reference CoCreateInstance
  // returns becomes the one control_ owns.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIidUnknown,
                              &unknown)) ||
      !unknown)
    return;
  control_ = static_cast<IUnknown*>(unknown);
  IOleObject* object = control_interface<IOleObject>(kIidOleObject);
  if (!object) return;
  // The site is handed over before InitNew, so calls the control makes back to it while starting
  // find it in place.
  HRESULT hr = object->SetClientSite(static_cast<IOleClientSite*>(this));
  object->Release();
  if (FAILED(hr)) return;
  // InitNew is only called when the control offers IPersistStreamInit, and its result is not
  // checked.
  if (IPersistStreamInit* persist = control_interface<IPersistStreamInit>(kIidPersistStreamInit)) {
    persist->InitNew();
    persist->Release();
  }
}

void BrowserSite::do_verb(LONG verb, bool with_position) {
  IOleObject* object = control_interface<IOleObject>(kIidOleObject);
  if (!object) return;
  // Only verbs that place the control pass position_; hiding passes no rectangle.
  object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, host_,
                 with_position ? &position_ : nullptr);
  object->Release();
}

void BrowserSite::ActivateControl(bool show) {
  if (show) {
    // In-place activation comes before showing, and both use the stored position_, so calling
    // SetBounds first gives the control its place from the start.
    do_verb(kVerbInPlaceActivate, true);
    do_verb(kVerbShow, true);
  } else {
    do_verb(kVerbHide, false);
  }
}

void BrowserSite::ActivateControlUi(bool active) {
  // False does nothing here; the control is only UI-deactivated in CloseControl.
  if (active) do_verb(kVerbUiActivate, true);
}

IUnknown* BrowserSite::GetControl() {
  // Returns null without a control; otherwise the caller owns the added reference.
  if (control_) control_->AddRef();
  return control_;
}

void BrowserSite::SetBounds(LONG left, LONG top, LONG right, LONG bottom) {
  // The rectangle is kept even without a control, for later verbs; it is passed as both the
  // position and the clip.
  position_ = {left, top, right, bottom};
  if (IOleInPlaceObject* in_place = control_interface<IOleInPlaceObject>(kIidOleInPlaceObject)) {
    in_place->SetObjectRects(&position_, &position_);
    in_place->Release();
  }
}

void BrowserSite::CloseControl() {
  if (!control_) return;
  if (IOleObject* object = control_interface<IOleObject>(kIidOleObject)) {
    // The control is closed without saving and only then loses its site.
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  if (IOleInPlaceObject* in_place = control_interface<IOleInPlaceObject>(kIidOleInPlaceObject)) {
    in_place->UIDeactivate();
    in_place->InPlaceDeactivate();
    in_place->Release();
  }
  // control_ is cleared before the Release, so any call made while the control tears down sees no
  // control.
  IUnknown* control = control_;
  control_ = nullptr;
  control->Release();
}

// --- IUnknown ------------------------------------------------------------------

HRESULT BrowserSite::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Each id is answered with the matching face of this object; IUnknown always gets the
  // IOleClientSite face, so every request for it yields the same pointer.
  if (same(iid, kIidOleClientSite))
    *out = static_cast<IOleClientSite*>(this);
  else if (same(iid, kIidOleInPlaceSite))
    *out = static_cast<IOleInPlaceSite*>(this);
  else if (same(iid, kIidOleInPlaceFrame))
    *out = static_cast<IOleInPlaceFrame*>(this);
  else if (same(iid, kIidDispatch))
    *out = static_cast<IDispatch*>(this);
  else if (same(iid, kIidUnknown))
    *out = static_cast<IOleClientSite*>(this);
  else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A successful answer adds a reference to the shared count, as the caller will release it.
  AddRef();
  return S_OK;
}

ULONG BrowserSite::AddRef() {
  return ULONG(++count_);
}

ULONG BrowserSite::Release() {
  // The control is released before the object deletes itself, and control_ is cleared first for
  // the same reason as in CloseControl.
  LONG left = --count_;
  if (left > 0) return ULONG(left);
  if (control_) {
    IUnknown* control = control_;
    control_ = nullptr;
    control->Release();
  }
  delete this;
  return 0;
}

// --- IOleClientSite ------------------------------------------------------------

HRESULT BrowserSite::SaveObject() {
  return E_NOTIMPL;
}
HRESULT BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::GetContainer(IOleContainer**) {
  return E_NOINTERFACE;
}
HRESULT BrowserSite::ShowObject() {
  return S_OK;
}
HRESULT BrowserSite::OnShowWindow(BOOL) {
  return S_OK;
}
HRESULT BrowserSite::RequestNewObjectLayout() {
  return E_NOTIMPL;
}

// --- IOleWindow ----------------------------------------------------------------

HRESULT BrowserSite::GetWindow(HWND* window) {
  // S_FALSE with no window written when the host window is gone or `window` is null.
  if (!window || !IsWindow(host_)) return S_FALSE;
  *window = host_;
  return S_OK;
}

HRESULT BrowserSite::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

// --- IOleInPlaceSite -----------------------------------------------------------

HRESULT BrowserSite::CanInPlaceActivate() {
  return S_OK;
}
HRESULT BrowserSite::OnInPlaceActivate() {
  return S_OK;
}
HRESULT BrowserSite::OnUIActivate() {
  return S_OK;
}

HRESULT BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                      LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  // The frame is this same object, with one more reference for the caller.
  if (frame) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
  }
  // Null here tells the control there is no separate document window.
  if (document) *document = nullptr;
  RECT client = {0, 0, 0, 0};
  // Both rectangles come from the host's client area, not position_: a 640 by 480 client gives {0,
  // 0, 640, 480} for each, and all zeros when GetClientRect fails.
  GetClientRect(host_, &client);
  if (position) CopyRect(position, &client);
  if (clip) CopyRect(clip, &client);
  if (info) {
    // 20 bytes on 32-bit systems; the record grows with the handle size.
    info->cb = sizeof *info;
    info->fMDIApp = FALSE;
    info->hwndFrame = host_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT BrowserSite::Scroll(SIZE) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::OnUIDeactivate(BOOL) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::OnInPlaceDeactivate() {
  return S_OK;
}
HRESULT BrowserSite::DiscardUndoState() {
  return E_NOTIMPL;
}
HRESULT BrowserSite::DeactivateAndUndo() {
  return E_NOTIMPL;
}
HRESULT BrowserSite::OnPosRectChange(LPCRECT) {
  return S_OK;
}

// --- IOleInPlaceFrame ----------------------------------------------------------

HRESULT BrowserSite::GetBorder(LPRECT) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::RemoveMenus(HMENU) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::SetStatusText(LPCOLESTR) {
  return S_OK;
}
HRESULT BrowserSite::EnableModeless(BOOL) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::TranslateAccelerator(LPMSG, WORD) {
  return S_OK;
}

// --- IDispatch -----------------------------------------------------------------

HRESULT BrowserSite::GetTypeInfoCount(UINT*) {
  return E_NOTIMPL;
}
HRESULT BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return E_NOTIMPL;
}

HRESULT BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  // Only the first id is marked unknown, and every name is refused, so no ambient property lookup
  // succeeds.
  if (ids && count > 0) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  // Every member id fails, matching the refused names above.
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace win32
