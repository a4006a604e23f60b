// Geometry of the frameless game window: the resize bands, the browser's
// rectangle and the title-bar buttons. Plain arithmetic, no window.
#pragma once

#include "seam/types.h"
#include "seam/window.h"

namespace gamewindow {

inline constexpr int kTitleBarHeight = 25;
inline constexpr int kBandSize = 10;
inline constexpr int kButtonPitch = 24;
inline constexpr int kHookDistance = 68;  // tool button's left to hook button's left

// The answer for a point (x, y) in window coordinates of a normal window of
// size W x H: a resize code inside a band or corner, Client elsewhere. For a
// tiny window the rectangles overlap and the earlier one wins.
seam::HitCode FrameHitTest(int x, int y, int W, int H);

// The browser fills the window below the title bar with a 1-pixel margin.
seam::Rect BrowserRect(int W, int H);

struct TitleButtonLefts {
  int close, maximize, minimize, tool, hook;
};
TitleButtonLefts TitleButtonsFor(int W);

}  // namespace gamewindow
