// The display's scale on Windows. The program declares per-monitor
// awareness, so the system draws nothing of ours enlarged: every window maps
// its design pixels to the device pixels of its monitor itself.
#pragma once

#include <windows.h>

namespace win32 {

// Pixels per inch of a window's display: its own (Windows 10), else its
// monitor's (Windows 8.1), else the system's (Windows 7). Never below 96:
// a display below 96 ppi shows the design pixel for pixel.
UINT WindowDpi(HWND window);
// Of the monitor nearest a point of the screen, in device pixels.
UINT DpiAt(POINT point);
// Of the primary monitor: the screen's own measures and the cursor.
UINT PrimaryDpi();

inline double ScaleOf(UINT dpi) { return dpi / 96.0; }

}  // namespace win32
