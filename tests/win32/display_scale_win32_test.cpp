// The win32 backend at the display's scale, through the real window
// procedure: the launcher pair's and the game window's device sizes, hit-test
// answers at device points, the pictures taken from the set of the scale,
// the text and the browser's page zoom. Run at whatever DPI the system has:
// 96 in the backend's own run, where everything is as designed, and 144 and
// 192 by display_scale_test.sh, which names the DPI it set in
// LAUNCHER_TEST_DPI.
#include "win32/display_scale_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "backend_rig.h"
#include "gamewindow/GameWindowUnit.h"
#include "seam/display_scale.h"
#include "skin/Background.h"
#include "win32/application_win32.h"
#include "win32/browser_host_com.h"
#include "win32/picture_wic.h"

namespace {

using win32_test::Services;

HWND H(const seam::Window& w) { return reinterpret_cast<HWND>(w.Id()); }

seam::Rect DeviceRect(const seam::Window& w) {
  RECT r{};
  GetWindowRect(H(w), &r);
  return {int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
}

seam::FormDesign Design(seam::Rect bounds, const seam::Window* owner = nullptr) {
  seam::FormDesign d;
  d.name = "Form";
  d.bounds = bounds;
  d.owner = owner;
  return d;
}

// The scale the run asked for, read through the backend from a real window.
double DisplayScale() {
  auto probe = Services().app.CreateForm(Design({0, 0, 10, 10}));
  return win32::ScaleOf(win32::WindowDpi(H(*probe)));
}

std::vector<unsigned char> Pixels(const win32::DecodedImage& image) {
  DIBSECTION dib{};
  GetObjectW(image.bitmap.get(), sizeof dib, &dib);
  auto* bits = static_cast<unsigned char*>(dib.dsBm.bmBits);
  return {bits, bits + std::size_t(image.width) * image.height * 4};
}

TEST(Win32Scale, TheDisplayHasTheDpiOfTheRun) {
  const char* asked = std::getenv("LAUNCHER_TEST_DPI");
  EXPECT_EQ(DisplayScale(), (asked ? std::atoi(asked) : 96) / 96.0);
}

struct Owned : skin::OwnedForm {
  std::unique_ptr<seam::Window> form;
  seam::Window& Form() override { return *form; }
};

// The skin takes its picture's size; the launcher window over it covers the
// same device pixels wherever the pair is dragged.
TEST(Win32Scale, TheLauncherPairIsItsDesignSizeAtTheScale) {
  const double scale = DisplayScale();
  skin::TBgWindow bg(Services(), [](skin::TBgWindow& owner) {
    auto main = std::make_unique<Owned>();
    seam::FormDesign d = Design({0, 0, 1175, 511}, &owner.Form());
    main->form = Services().app.CreateForm(d);
    return main;
  });
  seam::Window& main = bg.MainForm()->Form();
  const seam::Size device = seam::ToDevice(seam::Size{1191, 549}, scale);
  EXPECT_EQ(bg.Form().Bounds().width, 1191);
  EXPECT_EQ(bg.Form().Bounds().height, 549);
  seam::Rect skin = DeviceRect(bg.Form());
  EXPECT_EQ((seam::Size{skin.width, skin.height}), device);
  EXPECT_EQ(DeviceRect(main), skin);
  // A move to any device point: the pair stays together, on the design grid.
  SetWindowPos(H(bg.Form()), nullptr, 301, 203, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  skin = DeviceRect(bg.Form());
  EXPECT_EQ(DeviceRect(main), skin);
  EXPECT_EQ((seam::Size{skin.width, skin.height}), device);
  const seam::Point design{bg.Form().Bounds().left, bg.Form().Bounds().top};
  EXPECT_EQ((seam::Point{skin.left, skin.top}), seam::ToDevice(design, scale));
  EXPECT_LE(std::abs(skin.left - 301), 1);
}

struct Host : gamewindow::GameHost {
  void F51Click() override {}
  seam::PopupMenu* CommandMenu() override { return nullptr; }
};

// Each design point of the frame's table is tried at the first and the last
// device pixel it covers.
TEST(Win32Scale, TheGameFrameAnswersAtScaledPoints) {
  const double scale = DisplayScale();
  auto main_window = Services().app.CreateForm(Design({200, 100, 1175, 556}));
  Host host;
  gamewindow::TGame game(Services(), host, *main_window);
  HWND h = H(game.Form());
  const seam::Rect device = DeviceRect(game.Form());
  EXPECT_EQ((seam::Size{device.width, device.height}),
            seam::ToDevice(seam::Size{1283, 637}, scale));
  struct Case {
    int x, y;
    LRESULT answer;
  };
  const Case cases[] = {{5, 5, HTTOPLEFT},      {9, 9, HTTOPLEFT},         {10, 9, HTCLIENT},
                        {1273, 5, HTTOPRIGHT},  {1272, 5, HTCLIENT},       {1278, 300, HTRIGHT},
                        {5, 630, HTBOTTOMLEFT}, {600, 627, HTBOTTOM},      {600, 626, HTCLIENT},
                        {600, 2, HTCLIENT},     {1282, 636, HTBOTTOMRIGHT}};
  for (const Case& c : cases) {
    for (int last = 0; last < 2; ++last) {
      auto at = [&](int design) {
        return last ? seam::ToDevice(design + 1, scale) - 1 : seam::ToDevice(design, scale);
      };
      LPARAM p = MAKELPARAM(WORD(device.left + at(c.x)), WORD(device.top + at(c.y)));
      EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, p), c.answer)
          << c.x << "," << c.y << (last ? " last" : " first") << " device pixel";
    }
  }
  // Maximised to the whole screen width and the work area's height.
  MINMAXINFO info{};
  SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  EXPECT_LE(std::abs(info.ptMaxSize.x - GetSystemMetrics(SM_CXSCREEN)), 1);
  EXPECT_LE(std::abs(info.ptMaxSize.y - (area.bottom - area.top)), 1);
  // The browser below the title bar, its edges on the window's grid.
  game.Form().SetBounds({game.Form().Bounds().left, game.Form().Bounds().top, 900, 500});
  EXPECT_EQ(game.Browser().Bounds(), (seam::Rect{1, 26, 898, 473}));
  HWND inner = GetWindow(h, GW_CHILD);
  ASSERT_NE(inner, nullptr);
  RECT b;
  GetWindowRect(inner, &b);
  RECT frame;
  GetWindowRect(h, &frame);
  EXPECT_EQ((seam::Rect{int(b.left - frame.left), int(b.top - frame.top), int(b.right - b.left),
                        int(b.bottom - b.top)}),
            seam::ToDevice(seam::Rect{1, 26, 898, 473}, scale));
  // The pages are zoomed to the scale; at 96 ppi they are left alone.
  EXPECT_EQ(win32::RequestedPageZoom(game.Browser()), scale == 1.0 ? 0 : int(scale * 100));
}

// Wine never sends WM_DPICHANGED; it is sent here as the system sends it
// when a window is dragged to a monitor of another scale.
TEST(Win32Scale, AWindowFollowsItsMonitorsNewScale) {
  const double old_scale = DisplayScale();
  const UINT dpi = old_scale == 2.0 ? 144 : 192;
  const double scale = dpi / 96.0;
  skin::TBgWindow bg(Services(), [](skin::TBgWindow& owner) {
    auto main = std::make_unique<Owned>();
    main->form = Services().app.CreateForm(Design({0, 0, 1175, 511}, &owner.Form()));
    return main;
  });
  auto form = Services().app.CreateForm(Design({40, 40, 600, 400}));
  auto label = form->AddLabel("label", {10, 10}, "QuessaThornvale", {"宋体", 16, true}, false);
  auto browser = form->AddBrowser("browser", {1, 26, 598, 373}, seam::BrowserOptions{});
  // The place counts, the size is the design's. The launcher window is told
  // last, at a place of its own, after the skin has placed it at its old
  // scale.
  const std::pair<seam::Window*, RECT> told[] = {{&bg.Form(), {300, 200, 301, 201}},
                                                 {form.get(), {300, 200, 301, 201}},
                                                 {&bg.MainForm()->Form(), {10, 10, 11, 11}}};
  for (auto [w, suggested] : told)
    SendMessageW(H(*w), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  seam::Rect device = DeviceRect(*form);
  EXPECT_EQ((seam::Size{device.width, device.height}), seam::ToDevice(seam::Size{600, 400}, scale));
  EXPECT_EQ((seam::Point{device.left, device.top}),
            seam::ToDevice(seam::ToDesign(seam::Point{300, 200}, scale), scale));
  EXPECT_EQ(form->Bounds().width, 600);
  EXPECT_EQ(form->ClientSize(), (seam::Size{600, 400}));
  // The skin is presented again from the new scale's set, and the launcher
  // window is on it again.
  device = DeviceRect(bg.Form());
  EXPECT_EQ((seam::Size{device.width, device.height}),
            seam::ToDevice(seam::Size{1191, 549}, scale));
  EXPECT_EQ(DeviceRect(bg.MainForm()->Form()), device);
  // The text keeps its design size; the page is zoomed to the new scale.
  EXPECT_GE(label->Bounds().height, 16);
  EXPECT_LE(label->Bounds().height, 24);
  EXPECT_EQ(win32::RequestedPageZoom(*browser), int(dpi * 100 / 96));
}

TEST(Win32Scale, TextIsDrawnAtTheScaledFontSize) {
  auto w = Services().app.CreateForm(Design({10, 10, 300, 200}));
  auto label = w->AddLabel("label", {10, 150}, "QuessaThornvale", {"宋体", 16, true}, false);
  // In design pixels the text keeps its height at every scale.
  EXPECT_GE(label->Bounds().height, 16);
  EXPECT_LE(label->Bounds().height, 24);
  EXPECT_EQ(label->Bounds().left, 10);
}

// A picture comes from the set of the scale, pixel for pixel; between two
// sets from the larger, scaled down; from the 1x set when the build lacks
// the scale's (ONE_SCALE is built in the 1x set only).
TEST(Win32Scale, PicturesComeFromTheSetOfTheScale) {
  const HMODULE module = GetModuleHandleW(nullptr);
  for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, DisplayScale()}) {
    SCOPED_TRACE(scale);
    const seam::Size device = seam::ToDevice(seam::Size{27, 27}, scale);
    auto image = win32::DecodePngResource(module, L"main_close", L"png", scale);
    ASSERT_TRUE(image);
    EXPECT_EQ((seam::Size{image->width, image->height}), device);
    const int art = seam::ArtScaleFor(scale);
    if (art == int(scale * 100)) {
      auto own =
          win32::DecodePngResource(module, win32::ScaledResourceName(L"MAIN_CLOSE", art), L"PNG");
      ASSERT_TRUE(own);
      EXPECT_EQ(Pixels(*image), Pixels(*own));
    }
    auto fallback = win32::DecodePngResource(module, L"ONE_SCALE", L"PNG", scale);
    ASSERT_TRUE(fallback);
    EXPECT_EQ((seam::Size{fallback->width, fallback->height}), device);
  }
  // The image controls draw the picture decoded for their form's display.
  auto& app = dynamic_cast<win32::Win32Application&>(Services().app);
  auto w = Services().app.CreateForm(Design({10, 10, 100, 100}));
  const UINT dpi = win32::WindowDpi(H(*w));
  const win32::DecodedImage* shown = app.Pictures().Get("main/close.png", dpi);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width, seam::ToDevice(27, win32::ScaleOf(dpi)));
}

}  // namespace
