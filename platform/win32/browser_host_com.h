// The system's web browser control hosted in a form through small COM site
// objects (client site, in-place site and frame, IDocHostUIHandler, and the
// DWebBrowserEvents2 sink on the control's connection point).
#pragma once

#include <windows.h>

#include <memory>

#include "seam/browser.h"

namespace win32 {

class Win32Application;

// The DOCHOSTUIFLAG_* bits that GetHostInfo reports for these options.
DWORD HostFlags(const seam::BrowserOptions& options);

// Creates the control in-place in parent at bounds (client coordinates);
// throws seam::SystemError when the control cannot be created.
std::unique_ptr<seam::Browser> CreateBrowser(Win32Application& app, HWND parent, seam::Rect bounds,
                                             const seam::BrowserOptions& options);

}  // namespace win32
