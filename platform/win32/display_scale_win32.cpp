// The per-monitor DPI functions are looked up, not imported: Windows 7 has
// none of them and the program must still start there, with the system DPI.
#include "display_scale_win32.h"

#include <algorithm>

#include "dll_search_win32.h"

namespace win32 {
namespace {

using DpiForWindowFunction = UINT(WINAPI*)(HWND);
using DpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI: the scale the player chose

template <typename F>
F Lookup(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

struct DpiFunctions {
  DpiForWindowFunction for_window = nullptr;    // user32, Windows 10 1607
  DpiForMonitorFunction for_monitor = nullptr;  // shcore, Windows 8.1
};

const DpiFunctions& Functions() {
  static const DpiFunctions functions = [] {
    DpiFunctions f;
    f.for_window = Lookup<DpiForWindowFunction>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    f.for_monitor =
        Lookup<DpiForMonitorFunction>(LoadSystemLibrary("shcore.dll"), "GetDpiForMonitor");
    return f;
  }();
  return functions;
}

UINT AtLeastDesign(UINT dpi) { return std::max(dpi, 96u); }

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return AtLeastDesign(dpi > 0 ? UINT(dpi) : 96u);
}

UINT MonitorDpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (monitor && Functions().for_monitor &&
      SUCCEEDED(Functions().for_monitor(monitor, kEffectiveDpi, &x, &y)) && x > 0)
    return AtLeastDesign(x);
  return SystemDpi();
}

}  // namespace

UINT WindowDpi(HWND window) {
  if (Functions().for_window)
    if (UINT dpi = Functions().for_window(window)) return AtLeastDesign(dpi);
  return MonitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

UINT DpiAt(POINT point) { return MonitorDpi(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST)); }

UINT PrimaryDpi() { return DpiAt({0, 0}); }

}  // namespace win32
