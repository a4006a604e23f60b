#include "game_frame.h"

namespace gamewindow {
namespace {

// Left and top edges included, right and bottom excluded.
bool In(int x, int y, int left, int top, int right, int bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}

}  // namespace

seam::HitCode FrameHitTest(int x, int y, int W, int H) {
  const int b = kBandSize;
  struct Band {
    int left, top, right, bottom;
    seam::HitCode code;
  };
  // No top band: between the top corners the title bar drags the window.
  // clang-format off
  const Band bands[] = {
      {0,     0,     b,     b,     seam::HitCode::TopLeft},
      {W - b, H - b, W,     H,     seam::HitCode::BottomRight},
      {W - b, 0,     W,     b,     seam::HitCode::TopRight},
      {0,     H - b, b,     H,     seam::HitCode::BottomLeft},
      {0,     b,     b,     H - b, seam::HitCode::Left},
      {W - b, b,     W,     H - b, seam::HitCode::Right},
      {b,     H - b, W - b, H,     seam::HitCode::Bottom},
  };
  // clang-format on
  for (const Band& band : bands)
    if (In(x, y, band.left, band.top, band.right, band.bottom)) return band.code;
  return seam::HitCode::Client;
}

seam::Rect BrowserRect(int W, int H) {
  return {1, kTitleBarHeight + 1, W - 2, H - kTitleBarHeight - 2};
}

TitleButtonLefts TitleButtonsFor(int W) {
  TitleButtonLefts t{};
  t.close = W - kButtonPitch;
  t.maximize = t.close - kButtonPitch;
  t.minimize = t.maximize - kButtonPitch;
  t.tool = t.minimize - kButtonPitch;
  t.hook = t.tool - kHookDistance;
  return t;
}

}  // namespace gamewindow
