// The system's web browser control hosted in a form through small COM site
// objects (client site, in-place site and frame, IDocHostUIHandler, and the
// DWebBrowserEvents2 sink on the control's connection point).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "seam/browser.h"

namespace win32 {

class Win32Window;

// NavigateError's StatusCode as the browser events report it: an HTTP status
// of 400 and above as it is, a failed HRESULT (no connection, no such name, a
// time-out, a certificate) as 0; none for a navigation that was stopped,
// cancelled or replaced, or an answer below 400.
std::optional<int> NavigateErrorStatus(long code);

// The DOCHOSTUIFLAG_* bits that GetHostInfo reports for these options.
DWORD HostFlags(const seam::BrowserOptions& options);

// Creates the control in-place in the form at bounds (client coordinates,
// design pixels); throws seam::SystemError when the control cannot be
// created. Its pages are zoomed to the form's display scale.
std::unique_ptr<seam::Browser> CreateBrowser(Win32Window& form, seam::Rect bounds,
                                             const seam::BrowserOptions& options);

// The zoom in percent that the browser last asked its page for; 0 while it
// has asked for none (at 96 ppi the pages are left as they are).
int RequestedPageZoom(const seam::Browser& browser);

}  // namespace win32
