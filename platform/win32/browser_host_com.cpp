// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtml.h>
#include <mshtmhst.h>
#include <ole2.h>
#include <urlmon.h>
// clang-format on

#include "browser_host_com.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>

#include "application_win32.h"
#include "com_handles.h"
#include "seam/display_scale.h"
#include "seam/system.h"
#include "wide_text.h"
#include "window_win32.h"

namespace win32 {
namespace {

// Turns an origin-and-size rectangle into a RECT whose right and bottom edges lie just past the
// area: {left 10, top 20, width 300, height 200} gives {10, 20, 310, 220}.
RECT ToRect(seam::Rect r) { return {r.left, r.top, r.left + r.width, r.top + r.height}; }

// One object for every site interface the control asks its container for.
// The control and the connection point hold references; the browser object
// that created it detaches it (Detach) before it lets the control go.
class BrowserSite : public IOleClientSite,
                    public IOleInPlaceSite,
                    public IOleInPlaceFrame,
                    public IDocHostUIHandler,
                    public IDispatch {
 public:
  // The bounds are in device pixels (Win32Browser passes DeviceBounds). The object starts with one
  // reference, which belongs to the Win32Browser that creates it and is dropped in its destructor.
  BrowserSite(Win32Application& app, HWND parent, seam::Rect bounds, DWORD flags)
      : app_(app), parent_(parent), bounds_(bounds), flags_(flags) {}

  // Events may be null; the event handlers then report nothing.
  void SetEvents(seam::BrowserEvents* events) { events_ = events; }
  void SetBounds(seam::Rect bounds) { bounds_ = bounds; }
  // Every document that completes, of the top level or of a frame.
  void SetDocumentComplete(std::function<void(bool top_level, const std::string& url)> handler) {
    document_complete_ = std::move(handler);
  }
  // The control's own identity: events whose pDisp is this object are the
  // top-level document's. Only compared, never called.
  void SetTopLevel(IUnknown* identity) { top_level_ = identity; }
  // The browser showed a page of the host's during the current event.
  void PageShown() { page_shown_ = true; }
  // After Detach, any event the control still delivers while it holds its references reaches only
  // null checks, and the document-complete hook no longer calls into a Win32Browser that has gone.
  void Detach() {
    events_ = nullptr;
    document_complete_ = nullptr;
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // Per COM rules the out pointer is cleared before any answer, so a refused interface leaves it
    // null.
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown goes through IOleClientSite so that every identity query yields the same pointer.
    // IOleWindow goes to the in-place site's base, because the site and the frame both derive from
    // it. The events interface is answered with IDispatch, since the sink is dispatch-only.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (iid == IID_IDocHostUIHandler)
      *out = static_cast<IDocHostUIHandler*>(this);
    else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2)
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    // The reference belongs to the caller that receives the interface.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // When the count reaches zero the object deletes itself; the destructor is private, so Release
  // is the only way it ends.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  // There is no container object; the out pointer is cleared and the interface refused.
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* out) override {
    // The site and the frame both report the form's window as their window.
    if (!out) return E_POINTER;
    *out = parent_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  // The frame is this same object, with a reference added for the control to own. There is no
  // separate document window, and position and clip are both the current device bounds. No
  // accelerator table is offered.
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (frame) {
      *frame = static_cast<IOleInPlaceFrame*>(this);
      AddRef();
    }
    if (doc) *doc = nullptr;
    if (position) *position = ToRect(bounds_);
    if (clip) *clip = ToRect(bounds_);
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = parent_;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow, IOleInPlaceFrame: no menus or tool space of ours.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE means the frame did not handle the key, so the control keeps it.
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler
  STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_FALSE; }
  // dwFlags carries the bits HostFlags built from the browser options; double-clicks keep the
  // control's default behaviour.
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override {
    if (!info) return E_POINTER;
    info->dwFlags = flags_;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                      IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  STDMETHODIMP HideUI() override { return S_OK; }
  STDMETHODIMP UpdateUI() override { return S_OK; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  // S_FALSE leaves every key to the control.
  STDMETHODIMP TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
  // No registry key of the host's is offered.
  STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP GetDropTarget(IDropTarget*, IDropTarget** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // The page gets no window.external object from the host.
  STDMETHODIMP GetExternal(IDispatch** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  // S_FALSE with a null result leaves each URL unchanged.
  STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }

  // IDispatch: the DWebBrowserEvents2 sink.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The control calls this for every DWebBrowserEvents2 event. Only four are read, and each only
  // when its argument count matches. All of them run inside Guard, so an exception thrown by the
  // program's handlers ends in HandleException and never crosses back into the control. The answer
  // is always S_OK.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    // An event without arguments has nothing to read.
    if (!params) return S_OK;
    app_.Guard([&] {
      if (id == DISPID_BEFORENAVIGATE2 && params->cArgs == 7)
        BeforeNavigate2(*params);
      else if (id == DISPID_NAVIGATEERROR && params->cArgs == 5)
        NavigateError(*params);
      else if (id == DISPID_DOCUMENTCOMPLETE && params->cArgs == 2)
        DocumentComplete(*params);
      else if (id == DISPID_TITLECHANGE && params->cArgs >= 1 && events_)
        TitleChange(params->rgvarg[0]);
    });
    return S_OK;
  }

 private:
  virtual ~BrowserSite() = default;

  // Follows any chain of by-reference variants, then reads a BSTR held either directly or by
  // reference. The length comes from SysStringLen, so embedded nulls are kept. Any other type, or
  // a null string, gives "".
  static std::string Text(const VARIANT& v) {
    const VARIANT* p = &v;
    while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    if (p->vt == VT_BSTR && p->bstrVal) return Narrow(p->bstrVal, SysStringLen(p->bstrVal));
    if (p->vt == (VT_BYREF | VT_BSTR) && p->pbstrVal && *p->pbstrVal)
      return Narrow(*p->pbstrVal, SysStringLen(*p->pbstrVal));
    return "";
  }

  // Follows the same by-reference chain and reads a by-reference long directly. Any other type is
  // coerced to VT_I4, and a failed coercion gives 0.
  static long Number(const VARIANT& v) {
    const VARIANT* p = &v;
    while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    if (p->vt == (VT_BYREF | VT_I4) && p->plVal) return *p->plVal;
    VARIANT number;
    VariantInit(&number);
    long value = 0;
    if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(p), 0, VT_I4)))
      value = number.lVal;
    VariantClear(&number);
    return value;
  }

  // Events name their document through pDisp. COM identity is compared through the IUnknown each
  // side answers, never through the raw pointers. A failed query leaves the identity null, so the
  // answer is false.
  bool IsTopLevel(const VARIANT& v) const {
    if (v.vt != VT_DISPATCH || !v.pdispVal || !top_level_) return false;
    ComPtr<IUnknown> identity;
    v.pdispVal->QueryInterface(IID_IUnknown, identity.void_out());
    return identity.get() == top_level_;
  }

  // Arguments arrive last first: pDisp, URL, Flags, TargetFrameName,
  // PostData, Headers, Cancel.
  void BeforeNavigate2(DISPPARAMS& params) {
    // rgvarg[6] is pDisp. The failure flag is cleared only when the top-level document starts a
    // new navigation, so a frame navigating cannot clear a failure of the top-level page.
    if (IsTopLevel(params.rgvarg[6])) load_failed_ = false;
    if (!events_) return;
    // The handler receives Cancel's current value by reference, and whatever it decides is written
    // back to the control.
    VARIANT& cancel_arg = params.rgvarg[0];
    bool cancel = cancel_arg.vt == (VT_BYREF | VT_BOOL) && cancel_arg.pboolVal &&
                  *cancel_arg.pboolVal != VARIANT_FALSE;
    // rgvarg[5] is the URL.
    events_->BeforeNavigate(Text(params.rgvarg[5]), cancel);
    // The value is written back only when Cancel is a by-reference VT_BOOL with a target.
    if (cancel_arg.vt == (VT_BYREF | VT_BOOL) && cancel_arg.pboolVal)
      *cancel_arg.pboolVal = cancel ? VARIANT_TRUE : VARIANT_FALSE;
  }

  // events_ has already been checked in Invoke.
  void TitleChange(const VARIANT& title) { events_->TitleChange(Text(title)); }

  // pDisp, URL, Frame, StatusCode, Cancel. A cancel keeps the control's own
  // error page away once the host has shown its page. The host's page
  // itself is never reported: showing it again would never end (without an
  // HTML engine, as under Wine, even the empty document fails).
  void NavigateError(DISPPARAMS& params) {
    // rgvarg[4] is pDisp; errors in frames are ignored altogether.
    if (!IsTopLevel(params.rgvarg[4])) return;
    // The flag is set before any filtering. A stopped navigation or the host's own page therefore
    // also keeps this load's later DocumentComplete from being reported.
    load_failed_ = true;
    // rgvarg[1] is the status: 404 stays 404, 200 or E_ABORT gives none, and any other failed
    // HRESULT gives 0.
    const std::optional<int> status = NavigateErrorStatus(Number(params.rgvarg[1]));
    const std::string url = Text(params.rgvarg[3]);
    if (!status || !events_ || url == seam::kOwnPageAddress) return;
    // The flag is cleared first, so that only a ShowPage called from within the handler turns the
    // control's own error page away.
    page_shown_ = false;
    events_->NavigateError(url, *status);
    VARIANT& cancel = params.rgvarg[0];
    if (page_shown_ && cancel.vt == (VT_BYREF | VT_BOOL) && cancel.pboolVal)
      *cancel.pboolVal = VARIANT_TRUE;
  }

  // pDisp, URL. The control's error page after a failure, and the host's
  // own page, complete as documents too; neither is reported.
  void DocumentComplete(DISPPARAMS& params) {
    // rgvarg[1] is pDisp and rgvarg[0] the URL.
    const bool top_level = IsTopLevel(params.rgvarg[1]);
    const std::string url = Text(params.rgvarg[0]);
    // The hook sees every document, including frames, failed loads and the host's page, before any
    // filtering; Win32Browser uses it to zoom and to write its pending page.
    if (document_complete_) document_complete_(top_level, url);
    if (!top_level || load_failed_ || url == seam::kOwnPageAddress || !events_) return;
    events_->DocumentComplete(url);
  }

  // The count starts at 1 for the creator's reference.
  std::atomic<ULONG> refs_{1};
  Win32Application& app_;
  HWND parent_;
  seam::Rect bounds_;  // device pixels
  DWORD flags_;
  std::function<void(bool, const std::string&)> document_complete_;
  IUnknown* top_level_ = nullptr;
  // True from a top-level NavigateError until the next top-level BeforeNavigate2.
  bool load_failed_ = false;
  bool page_shown_ = false;
  seam::BrowserEvents* events_ = nullptr;
};

// Keeps a reference to the control's active object for as long as the returned target lives.
class HeldActiveObject : public seam::AcceleratorTarget {
 public:
  explicit HeldActiveObject(ComPtr<IOleInPlaceActiveObject> object) : object_(std::move(object)) {}

 private:
  ComPtr<IOleInPlaceActiveObject> object_;
};

// Registered as a follower of its form, so a change of display scale resizes the control and zooms
// its page.
class Win32Browser : public seam::Browser, public ScaleFollower {
 public:
  // The order is required. The site is created holding one reference, and if creation fails that
  // reference is dropped before the throw. The client site is set before the control is activated
  // in place at device bounds. The events are advised only when the connection point is found, so
  // cookie_ stays 0 otherwise. The control's identity is stored for top-level checks, and the
  // scale follower and the first zoom come last.
  Win32Browser(Win32Window& form, seam::Rect bounds, const seam::BrowserOptions& options)
      : form_(form),
        site_(new BrowserSite(form.app(), form.hwnd(), DeviceBounds(bounds), HostFlags(options))),
        bounds_(bounds) {
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                object_.void_out()))) {
      site_->Release();
      throw seam::SystemError("the web browser control cannot be created");
    }
    object_->SetClientSite(static_cast<IOleClientSite*>(site_));
    RECT r = ToRect(DeviceBounds(bounds));
    object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site_), 0,
                    form.hwnd(), &r);
    // browser_ may stay null; every method that uses it checks it first.
    browser_ = object_.As<IWebBrowser2>(IID_IWebBrowser2);
    if (auto container = object_.As<IConnectionPointContainer>(IID_IConnectionPointContainer))
      if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point_.out())))
        point_->Advise(static_cast<IDispatch*>(site_), &cookie_);
    if (ComPtr<IUnknown> identity = object_.As<IUnknown>(IID_IUnknown))
      site_->SetTopLevel(identity.get());
    // The hook captures this; the destructor clears it through Detach before the object goes away.
    site_->SetDocumentComplete([this](bool top_level, const std::string& url) {
      ZoomPage();
      // The host's text is written only when the top-level document at the host's own address
      // completes.
      if (top_level && url == seam::kOwnPageAddress) WritePendingPage();
    });
    form_.AddFollower(this);
    ZoomPage();
  }

  // Teardown runs in reverse. The destructor stops following the scale, detaches the site so that
  // late events reach nobody, unadvises and deactivates the control, then closes it.
  // SetClientSite(nullptr) makes the control drop its site reference, and the final Release drops
  // this object's reference.
  ~Win32Browser() override {
    form_.RemoveFollower(this);
    site_->Detach();
    if (point_ && cookie_) point_->Unadvise(cookie_);
    point_.Reset();
    if (auto in_place = object_.As<IOleInPlaceObject>(IID_IOleInPlaceObject))
      in_place->InPlaceDeactivate();
    browser_.Reset();
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
    object_.Reset();
    static_cast<IOleClientSite*>(site_)->Release();
  }
  Win32Browser(const Win32Browser&) = delete;
  Win32Browser& operator=(const Win32Browser&) = delete;

  void SetEvents(seam::BrowserEvents* events) override { site_->SetEvents(events); }

  // Flags, target frame, post data and headers are passed as empty variants.
  void Navigate(const std::string& url) override {
    if (!browser_) return;
    Variant address, empty;
    address.get().vt = VT_BSTR;
    address.get().bstrVal = SysAllocString(Widen(url).c_str());
    browser_->Navigate2(&address.get(), &empty.get(), &empty.get(), &empty.get(), &empty.get());
  }
  // The control cannot load a document from text: it opens an empty one
  // and the text is written into it once that has completed.
  void ShowPage(const std::string& html) override {
    // The text is stored and the site marked before navigating. A call made from a NavigateError
    // handler thereby cancels the control's error page. A second call before the document
    // completes replaces the text.
    pending_page_ = html;
    site_->PageShown();
    Navigate(seam::kOwnPageAddress);
  }
  void Refresh() override {
    if (browser_) browser_->Refresh();
  }
  void Stop() override {
    if (browser_) browser_->Stop();
  }
  void SetSilent(bool silent) override {
    if (browser_) browser_->put_Silent(silent ? VARIANT_TRUE : VARIANT_FALSE);
  }
  // False when there is no control or the query fails.
  bool Busy() override {
    VARIANT_BOOL busy = VARIANT_FALSE;
    return browser_ && SUCCEEDED(browser_->get_Busy(&busy)) && busy != VARIANT_FALSE;
  }
  // The design-pixel bounds are kept for later rescaling. The site gets the device bounds for its
  // next GetWindowContext, and the control is moved with the same rectangle as both position and
  // clip.
  void SetBounds(seam::Rect bounds) override {
    bounds_ = bounds;
    seam::Rect device = DeviceBounds(bounds);
    site_->SetBounds(device);
    RECT r = ToRect(device);
    if (auto in_place = object_.As<IOleInPlaceObject>(IID_IOleInPlaceObject))
      in_place->SetObjectRects(&r, &r);
  }
  seam::Rect Bounds() const override { return bounds_; }

  // Reapplies the stored design bounds at the new scale, then zooms again.
  void ScaleChanged() override {
    SetBounds(bounds_);
    ZoomPage();
  }
  int requested_zoom() const { return requested_zoom_; }

  seam::ScriptValue CallPageFunction(const std::string& name, const std::string& argument) override;

  // True only for a strict descendant of the control's own window: that window itself and null
  // handles give false.
  bool IsDescendantWindow(seam::WindowId target) const override {
    HWND own = OwnWindow();
    HWND t = reinterpret_cast<HWND>(target);
    return own && t && t != own && IsChild(own, t);
  }
  // The MSG carries no time or cursor point. IsDialogMessageA handles dialog keyboard navigation
  // inside the control's window.
  bool DialogMessage(const seam::Message& message) override {
    HWND own = OwnWindow();
    if (!own) return false;
    MSG msg{reinterpret_cast<HWND>(message.target),
            message.id,
            message.wparam,
            message.lparam,
            0,
            {0, 0}};
    return IsDialogMessageA(own, &msg) != FALSE;
  }
  // Null when the control has no active object.
  std::unique_ptr<seam::AcceleratorTarget> AcquireAcceleratorTarget() override {
    ComPtr<IOleInPlaceActiveObject> active = ActiveObject();
    if (!active) return nullptr;
    return std::make_unique<HeldActiveObject>(std::move(active));
  }
  // True only when the control's active object consumed the key (S_OK).
  bool OfferAccelerator(const seam::Message& message) override {
    ComPtr<IOleInPlaceActiveObject> active = ActiveObject();
    if (!active) return false;
    MSG msg{reinterpret_cast<HWND>(message.target),
            message.id,
            message.wparam,
            message.lparam,
            0,
            {0, 0}};
    return active->TranslateAccelerator(&msg) == S_OK;
  }

 private:
  seam::Rect DeviceBounds(seam::Rect bounds) const { return seam::ToDevice(bounds, form_.scale()); }

  // The page is laid out in CSS pixels at 100 %; the optical zoom draws it
  // at the display's scale (rather than DOCHOSTUIFLAG_DPI_AWARE, which
  // follows the system DPI only, not the window's monitor). It needs a
  // document, so it is asked again whenever one completes, whatever the
  // engine keeps between pages; before the first it fails and does no harm.
  // At 96 ppi a page that was never zoomed is left alone.
  void ZoomPage() {
    // A scale of 1.5 gives 150 and 1.25 gives 125; std::lround rounds halves away from zero.
    const int percent = int(std::lround(form_.scale() * 100.0));
    // 100 % is skipped only until the first zoom. Once a zoom has been asked for, 100 is sent as
    // well, so a page moved back to a 96 ppi display returns to full size.
    if (!browser_ || (percent == 100 && requested_zoom_ == 0)) return;
    requested_zoom_ = percent;
    Variant in;
    in.get().vt = VT_I4;
    in.get().lVal = percent;
    // The result is not checked; requested_zoom_ records the request either way.
    browser_->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &in.get(), nullptr);
  }

  void WritePendingPage() {
    // The text is taken and cleared before any check, so a failed write drops it rather than
    // retrying it at the next completion.
    if (!pending_page_) return;
    const std::wstring text = Widen(*pending_page_);
    pending_page_.reset();
    ComPtr<IDispatch> document;
    if (!browser_ || FAILED(browser_->get_Document(document.out())) || !document) return;
    auto html = document.As<IHTMLDocument2>(IID_IHTMLDocument2);
    if (!html) return;
    // A one-element, zero-based vector of VARIANT, as write expects.
    SAFEARRAY* parts = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    if (!parts) return;
    VARIANT* part = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(parts, reinterpret_cast<void**>(&part)))) {
      part->vt = VT_BSTR;
      // The length comes from the string itself, so embedded nulls survive.
      part->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      SafeArrayUnaccessData(parts);
      // close ends the written document so the engine finishes it.
      html->write(parts);
      html->close();
    }
    SafeArrayDestroy(parts);  // frees the text with it
  }

  // The control's own window ("Shell Embedding"); the page's windows lie
  // inside it.
  HWND OwnWindow() const {
    // Null when the control answers no IOleWindow or GetWindow fails.
    HWND own = nullptr;
    if (auto window = object_.As<IOleWindow>(IID_IOleWindow)) window->GetWindow(&own);
    return own;
  }
  // The control's automation object is asked for its active object; any failure on the way gives
  // an empty pointer.
  ComPtr<IOleInPlaceActiveObject> ActiveObject() const {
    ComPtr<IDispatch> application;
    if (!browser_ || FAILED(browser_->get_Application(application.out())) || !application)
      return {};
    return application.As<IOleInPlaceActiveObject>(IID_IOleInPlaceActiveObject);
  }

  Win32Window& form_;
  BrowserSite* site_;
  ComPtr<IOleObject> object_;
  ComPtr<IWebBrowser2> browser_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  seam::Rect bounds_;
  int requested_zoom_ = 0;
  std::optional<std::string> pending_page_;  // the host's page, until its document completes
};

// Empty, null, string and boolean map directly, and a null BSTR gives "". Every other type is
// coerced to double: a VT_I4 of 42 becomes Number 42.0, and a value that cannot convert becomes
// Other.
seam::ScriptValue FromVariant(const VARIANT& v) {
  seam::ScriptValue value;
  switch (v.vt) {
    case VT_EMPTY:
      value.kind = seam::ScriptValue::Kind::Empty;
      break;
    case VT_NULL:
      value.kind = seam::ScriptValue::Kind::Null;
      break;
    case VT_BSTR:
      value.kind = seam::ScriptValue::Kind::String;
      value.text = v.bstrVal ? Narrow(v.bstrVal, SysStringLen(v.bstrVal)) : "";
      break;
    case VT_BOOL:
      value.kind = seam::ScriptValue::Kind::Boolean;
      value.boolean = v.boolVal != VARIANT_FALSE;
      break;
    default: {
      VARIANT number;
      VariantInit(&number);
      if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(&v), 0, VT_R8))) {
        value.kind = seam::ScriptValue::Kind::Number;
        value.number = number.dblVal;
      } else {
        value.kind = seam::ScriptValue::Kind::Other;
      }
      VariantClear(&number);
    }
  }
  return value;
}

// The path is document, then IHTMLDocument2, then its parent window. The window's GetIDsOfNames
// resolves the global function name, which Invoke then calls as a method with one string argument.
// Each failed step throws ScriptError with its own message.
seam::ScriptValue Win32Browser::CallPageFunction(const std::string& name,
                                                 const std::string& argument) {
  ComPtr<IDispatch> document;
  if (!browser_ || FAILED(browser_->get_Document(document.out())) || !document)
    throw seam::ScriptError("no document");
  auto html = document.As<IHTMLDocument2>(IID_IHTMLDocument2);
  ComPtr<IHTMLWindow2> window;
  if (!html || FAILED(html->get_parentWindow(window.out())) || !window)
    throw seam::ScriptError("no page window");
  std::wstring wide_name = Widen(name);
  // GetIDsOfNames takes non-const strings, which data() of a non-const wstring provides.
  LPOLESTR names[] = {wide_name.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(window->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
    throw seam::ScriptError("no function " + name);
  Variant arg, result;
  arg.get().vt = VT_BSTR;
  arg.get().bstrVal = SysAllocString(Widen(argument).c_str());
  // One positional argument and no named ones.
  DISPPARAMS params{&arg.get(), nullptr, 1, 0};
  if (FAILED(window->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                            result.out(), nullptr, nullptr)))
    throw seam::ScriptError("the page function " + name + " failed");
  return FromVariant(result.get());
}

}  // namespace

// 404 gives 404, and 302 or 0 gives none. The cancel-type HRESULTs give none, and any other
// negative code gives 0.
std::optional<int> NavigateErrorStatus(long code) {
  if (code >= 400) return int(code);
  if (code >= 0) return std::nullopt;
  // Negative codes are failed HRESULTs carried in the long.
  const HRESULT hr = code;
  if (hr == E_ABORT || hr == INET_E_TERMINATED_BIND || hr == HRESULT_FROM_WIN32(ERROR_CANCELLED))
    return std::nullopt;
  return 0;
}

// Each option sets one bit, so no options at all gives 0.
DWORD HostFlags(const seam::BrowserOptions& o) {
  DWORD flags = 0;
  if (o.disable_text_select) flags |= DOCHOSTUIFLAG_DIALOG;
  if (o.no_3d_border) flags |= DOCHOSTUIFLAG_NO3DBORDER;
  if (o.postpone_script_until_active) flags |= DOCHOSTUIFLAG_DISABLE_SCRIPT_INACTIVE;
  if (o.forms_autocomplete) flags |= DOCHOSTUIFLAG_ENABLE_FORMS_AUTOCOMPLETE;
  if (o.force_same_window_navigation) flags |= DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION;
  if (o.themes) flags |= DOCHOSTUIFLAG_THEME;
  if (o.check_navigation_delegated_to_host) flags |= DOCHOSTUIFLAG_HOST_NAVIGATES;
  if (o.redirect_notification) flags |= DOCHOSTUIFLAG_ENABLE_REDIRECT_NOTIFICATION;
  if (o.dom_windowless_controls) flags |= DOCHOSTUIFLAG_USE_WINDOWLESS_SELECTCONTROL;
  if (o.windowed_controls) flags |= DOCHOSTUIFLAG_USE_WINDOWED_SELECTCONTROL;
  if (o.force_user_activation_on_activex) flags |= DOCHOSTUIFLAG_ENABLE_ACTIVEX_INACTIVATE_MODE;
  return flags;
}

// Any failure to create the control surfaces as the constructor's seam::SystemError.
std::unique_ptr<seam::Browser> CreateBrowser(Win32Window& form, seam::Rect bounds,
                                             const seam::BrowserOptions& options) {
  return std::make_unique<Win32Browser>(form, bounds, options);
}

// A browser of another kind gives 0, the same as one that has never zoomed.
int RequestedPageZoom(const seam::Browser& browser) {
  auto* own = dynamic_cast<const Win32Browser*>(&browser);
  return own ? own->requested_zoom() : 0;
}

}  // namespace win32
