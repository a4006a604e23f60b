// The gtk backend in a real X server: windows, the skin's transparency,
// both browsers against a loopback page server, the message filter, the hot
// key, message boxes, the tray and the calls the self-updater makes from a
// worker thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "display_support.h"

namespace display {
namespace {

using seam::Rect;

// The colours the tests paint windows with and look for on the screen.
constexpr seam::Color kRed{255, 0, 0};
constexpr seam::Color kLime{0, 255, 0};

// Records what the backend reports to a window. HitTest answers Client everywhere unless
// AnswerTheCorner has set a corner.
struct RecordingEvents : seam::WindowEvents {
  std::optional<seam::HitCode> corner;  // answered in the bottom-right 10x10
  seam::Window* window = nullptr;
  std::vector<std::pair<seam::MouseButton, seam::Point>> presses;
  std::vector<seam::Point> double_clicks;
  // p is compared with the window's Bounds, so both are in the same design pixels. For bounds
  // {200, 150, 400, 300}, the corner is every point with x >= 590 and y >= 440.
  seam::HitCode HitTest(seam::Point p) override {
    if (!corner || !window) return seam::HitCode::Client;
    seam::Rect r = window->Bounds();
    bool in = p.x >= r.left + r.width - 10 && p.y >= r.top + r.height - 10;
    return in ? *corner : seam::HitCode::Client;
  }
  void MouseDown(seam::MouseButton b, seam::Point p) override { presses.push_back({b, p}); }
  void DoubleClick(seam::Point p) override { double_clicks.push_back(p); }
  int moved = 0;
  std::vector<seam::Size> resizes;
  std::optional<seam::Size> max_size;
  std::vector<seam::Message> hot_keys;
  void Moved() override { ++moved; }
  // Records each proposed size and leaves the flag as it came, so every resize is allowed.
  void CanResize(int w, int h, bool&) override { resizes.push_back({w, h}); }
  // Empty unless a test sets max_size.
  std::optional<seam::Size> MaxSize() override { return max_size; }
  void HotKey(const seam::Message& m) override { hot_keys.push_back(m); }
  // The window's events, with its bottom-right corner answered.
  void AnswerTheCorner(seam::Window& w) {
    window = &w;
    corner = seam::HitCode::BottomRight;
    w.SetEvents(this);
  }
};

// Records a browser's events. refuse cancels any navigation whose URL contains it; when refuse is
// empty, nothing is cancelled.
struct PageEvents : seam::BrowserEvents {
  std::string title;
  std::vector<std::string> navigations;
  std::string refuse;              // URLs containing this are cancelled
  std::vector<std::string> loads;  // "error URL STATUS" and "complete URL", in order
  std::function<void()> on_error;  // runs inside NavigateError
  void BeforeNavigate(const std::string& url, bool& cancel) override {
    navigations.push_back(url);
    if (!refuse.empty() && url.find(refuse) != std::string::npos) cancel = true;
  }
  void TitleChange(const std::string& t) override { title = t; }
  void NavigateError(const std::string& url, int status) override {
    loads.push_back("error " + url + " " + std::to_string(status));
    if (on_error) on_error();
  }
  void DocumentComplete(const std::string& url) override { loads.push_back("complete " + url); }
};

// The caption serves as both the form's name and its caption.
std::unique_ptr<seam::Window> NewForm(Rect bounds, const std::string& caption = "form") {
  seam::FormDesign d;
  d.name = caption;
  d.caption = caption;
  d.bounds = bounds;
  return Platform().app.CreateForm(d);
}

// Waits until the X window exists, is mapped and has exactly this geometry in X's pixels.
bool ShownAt(const seam::Window& w, Rect r) {
  return WaitUntil([&] { return Xid(w) && XMapped(Xid(w)) && XGeometry(Xid(w)) == r; });
}

// The largest difference in any one channel: 0 for equal colours, 255 for red against lime.
int Near(seam::Color a, seam::Color b) {
  return std::max(
      {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// A browser on its own window, with its events recorded.
struct BrowserRig {
  std::unique_ptr<seam::Window> form;
  std::unique_ptr<seam::Browser> browser;
  PageEvents events;
  // The browser covers the form's whole client area. The form is shown only after the events are
  // attached.
  explicit BrowserRig(Rect at, const seam::BrowserOptions& options = {}) {
    form = NewForm(at, "browser");
    browser = form->AddBrowser("b", {0, 0, at.width, at.height}, options);
    browser->SetEvents(&events);
    form->Show();
  }
  // events is declared after browser, so it is destroyed first. Detaching it here keeps the
  // browser from reporting into a destroyed object.
  ~BrowserRig() { browser->SetEvents(nullptr); }
  // The wait ends on the title event, not on DocumentComplete, so it also covers pages that set
  // their title later.
  bool Load(const std::string& url, const std::string& title) {
    browser->Navigate(url);
    return WaitUntil([&] { return events.title == title; });
  }
};

// A UTF-8 page with its script in the head, so its functions exist before the body is parsed.
std::string Page(const std::string& title, const std::string& body = "",
                 const std::string& script = "") {
  return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title><script>" +
         script + "</script></head><body>" + body + "</body></html>";
}

// ---- windows

TEST(Windows, TakeTheirSizeAndPositionOnTheScreen) {
  auto form = NewForm({100, 80, 400, 300});
  RecordingEvents events;
  form->SetEvents(&events);
  // A label's bounds lie where it was put, before and after it is laid out.
  auto label = form->AddLabel("caption", {120, 6}, "Thornvale 游戏", {"宋体", 12, false}, true);
  const Rect before = label->Bounds();
  form->Show();
  ASSERT_TRUE(ShownAt(*form, {100, 80, 400, 300}));
  Pump(200);
  for (Rect r : {before, label->Bounds()}) {
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 6);
    EXPECT_GT(r.width, 20);
    EXPECT_GT(r.height, 5);
  }

  // The move and the resize, with the new size, are reported before any pumping or waiting.
  form->SetBounds({250, 120, 500, 350});
  EXPECT_EQ(events.moved, 1);
  ASSERT_EQ(events.resizes.size(), 1u);
  EXPECT_EQ(events.resizes[0], (seam::Size{500, 350}));
  EXPECT_TRUE(ShownAt(*form, {250, 120, 500, 350}));
  EXPECT_EQ(form->Bounds(), (Rect{250, 120, 500, 350}));
  form->SetEvents(nullptr);
}

TEST(Windows, MaximiseTakesTheAnsweredSizeAtTheWorkAreaAndRestores) {
  auto form = NewForm({60, 50, 640, 400});
  RecordingEvents events;
  seam::Rect area = Platform().app.WorkArea();
  // The answered height is 40 short of the work area's, so the test can tell the answered size
  // from the work area's.
  events.max_size = seam::Size{Platform().app.ScreenWidth(), area.height - 40};
  form->SetEvents(&events);
  form->Show();
  ASSERT_TRUE(ShownAt(*form, {60, 50, 640, 400}));

  form->SetState(seam::WindowState::Maximized);
  EXPECT_EQ(form->State(), seam::WindowState::Maximized);
  // Placed at the work area's top-left, with the answered size.
  EXPECT_TRUE(ShownAt(*form, {area.left, area.top, events.max_size->width, area.height - 40}));
  form->SetState(seam::WindowState::Normal);
  // Restoring returns the window to its bounds from before maximising.
  EXPECT_TRUE(ShownAt(*form, {60, 50, 640, 400}));
  form->SetEvents(nullptr);
}

TEST(Windows, PressesReachTheWindowThroughInertControlsAndTheHitTestResizes) {
  auto form = NewForm({200, 150, 400, 300});
  RecordingEvents events;
  events.AnswerTheCorner(*form);
  auto emblem = form->AddImage("emblem", {8, 0, 25, 25}, "game/emblem.png", false);
  form->Show();
  ASSERT_TRUE(ShownAt(*form, {200, 150, 400, 300}));
  Pump(200);

  // The form is at (200, 150), so a right click at screen (300, 250) arrives as client point (100,
  // 100).
  ASSERT_EQ(ShPumping("xdotool mousemove 300 250 click 3"), 0);
  ASSERT_TRUE(WaitUntil([&] { return events.presses.size() == 1; }));
  EXPECT_EQ(events.presses[0].first, seam::MouseButton::Right);
  EXPECT_EQ(events.presses[0].second, (seam::Point{100, 100}));
  // (212, 160) is client point (12, 10), on the emblem at {8, 0, 25, 25}. The emblem has no
  // events, so the press reaches the window.
  ASSERT_EQ(ShPumping("xdotool mousemove 212 160 click 1"), 0);
  ASSERT_TRUE(WaitUntil([&] { return events.presses.size() == 2; })) << "a press on the emblem";
  EXPECT_EQ(events.presses[1].second, (seam::Point{12, 10}));
  // Two clicks 80 ms apart: the first is reported as a press, the second as the double click
  // alone, at (150, 150).
  ASSERT_EQ(ShPumping("xdotool mousemove 350 300 click --repeat 2 --delay 80 1"), 0);
  ASSERT_TRUE(WaitUntil([&] { return events.double_clicks.size() == 1; }));
  EXPECT_EQ(events.double_clicks[0], (seam::Point{150, 150}));
  EXPECT_EQ(events.presses.size(), 3u) << "the second press is the double click alone";

  // The bottom-right corner starts the resize loop.
  events.resizes.clear();
  // Pressed at (596, 446), inside the corner that starts at (590, 440), then dragged by 50 and 40,
  // so the window grows from 400x300 to 450x340.
  ASSERT_EQ(ShPumping("xdotool mousemove 596 446 mousedown 1 sleep 0.2 mousemove 646 486 sleep 0.2 "
                      "mouseup 1"),
            0);
  EXPECT_TRUE(WaitUntil([&] { return XGeometry(Xid(*form)).width == 450; }))
      << XGeometry(Xid(*form)).width;
  EXPECT_EQ(XGeometry(Xid(*form)).height, 340);
  EXPECT_TRUE(WaitUntil([&] { return form->Bounds() == Rect{200, 150, 450, 340}; }));
  EXPECT_FALSE(events.resizes.empty());
  EXPECT_EQ(events.presses.size(), 3u) << "a press on the edge is no press of the window";
  form->SetEvents(nullptr);
}

TEST(Windows, CentredOnTheScreenAtTheFirstShowing) {
  seam::FormDesign d;
  d.caption = "centred";
  d.bounds = {0, 0, 300, 200};
  d.center_on_screen = true;
  auto form = Platform().app.CreateForm(d);
  form->Show();
  seam::Rect area = Platform().app.WorkArea();
  // Centred in the work area, not the whole screen, with integer halves. A 1920x1040 work area at
  // (0, 0) would put this window at (810, 420).
  EXPECT_TRUE(ShownAt(
      *form, {area.left + (area.width - 300) / 2, area.top + (area.height - 200) / 2, 300, 200}));
}

TEST(Windows, AnOwnedWindowStaysAboveItsOwnerShownLater) {
  auto owner = NewForm({100, 100, 300, 200}, "owner");
  seam::FormDesign d;
  d.caption = "owned";
  d.bounds = {150, 150, 100, 80};
  d.owner = owner.get();
  auto owned = Platform().app.CreateForm(d);
  // The owned window is shown before its owner, so the owner comes up later over the same place.
  owned->Show();
  ASSERT_TRUE(ShownAt(*owned, d.bounds));
  owner->Show();
  ASSERT_TRUE(ShownAt(*owner, {100, 100, 300, 200}));
  Pump(200);
  // The owned window's pixels are on top where the two overlap.
  owner->SetColor(kRed);
  owned->SetColor({0, 0, 255});
  Pump(300);
  // (180, 180) lies in both the owner {100, 100, 300, 200} and the owned window {150, 150, 100,
  // 80}; blue there means the owned window is above.
  EXPECT_LE(Near(ScreenPixel(180, 180), {0, 0, 255}), 2);
}

// ---- at twice the scale (GDK_SCALE=2 on a 3200x1800 screen, the suite's
// last pass): the windows' design pixels are two device pixels each

struct ButtonEvents : seam::ControlEvents {
  // Records the press and release points given to the control.
  std::vector<std::pair<int, int>> downs, ups;  // the points the messages carry
  void LeftButtonDown(const seam::MouseMessage& m) override { downs.push_back({m.x, m.y}); }
  void LeftButtonUp(const seam::MouseMessage& m) override { ups.push_back({m.x, m.y}); }
};

TEST(Scaled, WindowsControlsPointsAndTheHitTestAreInDesignPixels) {
  // In that pass the screen and work area read as 1600x900, half their device size.
  if (!std::getenv("LAUNCHER_SCALED_PASS")) GTEST_SKIP() << "runs in the scaled pass";
  EXPECT_EQ(Platform().app.ScreenWidth(), 1600);
  EXPECT_EQ(Platform().app.WorkArea(), (Rect{0, 0, 1600, 900}));
  auto form = NewForm({100, 80, 400, 300});
  RecordingEvents events;
  events.AnswerTheCorner(*form);
  auto button = form->AddImage("button", {40, 30, 27, 27}, "main/close.png", false);
  ButtonEvents button_events;
  button->SetEvents(&button_events);
  auto label = form->AddLabel("caption", {120, 6}, "Thornvale 游戏", {"宋体", 12, false}, true);
  // The icon is in the 1x set only: that picture, at its design size.
  auto icon = form->AddImage("icon", {200, 100, 48, 48}, "icon/48.png", false);
  form->SetColor(kRed);
  form->Show();
  // In X the window stands at twice its design bounds, while Bounds stays in design pixels.
  ASSERT_TRUE(ShownAt(*form, {200, 160, 800, 600}));
  EXPECT_EQ(form->Bounds(), (Rect{100, 80, 400, 300}));
  Pump(200);
  const Rect caption = label->Bounds();
  EXPECT_EQ(caption.left, 120);
  // A 12-point caption is under 30 design pixels high; a larger height would mean device pixels
  // had come back.
  EXPECT_LT(caption.height, 30) << "the caption's size in design pixels";
  const std::string shot = "/tmp/gtkb-scaled-" + std::to_string(getpid()) + ".png";
  // The root window is captured with ImageMagick's import into a file for this process, read back,
  // then deleted.
  ASSERT_EQ(Sh("import -window root " + shot), 0);
  GdkPixbuf* screen = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  std::remove(shot.c_str());
  ASSERT_NE(screen, nullptr);
  // Device pixels of the icon's quarters that are not the window's red.
  auto drawn = [&](int left, int top) {
    const guchar* px = gdk_pixbuf_read_pixels(screen);
    const int stride = gdk_pixbuf_get_rowstride(screen), n = gdk_pixbuf_get_n_channels(screen);
    int count = 0;
    for (int y = top; y < top + 48; ++y)
      for (int x = left; x < left + 48; ++x) {
        const guchar* p = px + std::size_t(y) * stride + x * n;
        count += Near({p[0], p[1], p[2]}, kRed) > 30;
      }
    return count;
  };
  // The form's device origin is (200, 160), and the icon's design offset (200, 100) doubles to
  // (400, 200), putting the icon at device (600, 360). Its 48 design pixels become 96 device
  // pixels, so the square at (648, 408) is drawn only if the picture was scaled up.
  EXPECT_GT(drawn(600, 360), 200) << "the icon's top-left quarter";
  EXPECT_GT(drawn(648, 408), 200) << "its bottom-right quarter: drawn at twice the size";
  g_object_unref(screen);

  // Device points come to the window, the control and the cursor as design
  // points.
  ASSERT_EQ(ShPumping("xdotool mousemove 401 361 click 3"), 0);
  // Device (401, 361) is design (200, 180) after halving; less the form's design origin (100, 80),
  // that is client point (100, 100). The cursor reads (200, 180) too.
  ASSERT_TRUE(WaitUntil([&] { return events.presses.size() == 1; }));
  EXPECT_EQ(events.presses[0].second, (seam::Point{100, 100}));
  EXPECT_EQ(Platform().app.CursorPos(), (seam::Point{200, 180}));
  ASSERT_EQ(ShPumping("xdotool mousemove 301 221 click 1"), 0);
  // Device (301, 221) is design (150, 110), which is client point (50, 30), or (10, 0) within the
  // button at (40, 30). Press and release go to the button's events alone.
  ASSERT_TRUE(WaitUntil([&] { return button_events.ups.size() == 1; }));
  EXPECT_EQ(button_events.downs[0], (std::pair{10, 0}));
  EXPECT_EQ(button_events.ups[0], (std::pair{10, 0}));
  EXPECT_EQ(events.presses.size(), 1u) << "the button's press is its own";

  // The hit test's bottom-right corner (10 design pixels, 20 device ones)
  // starts the resize loop; 100 device pixels are 50 design ones.
  ASSERT_EQ(ShPumping("xdotool mousemove 985 745 mousedown 1 sleep 0.2 mousemove 1085 825 "
                      "sleep 0.2 mouseup 1"),
            0);
  // Pressed at device (985, 745), design (492, 372), inside the corner that starts at (490, 370).
  // The 100x80 device pixels dragged are 50x40 design pixels, so the size becomes 450x340, and
  // 900x680 in X.
  EXPECT_TRUE(WaitUntil([&] {
    return form->Bounds() == Rect{100, 80, 450, 340};
  })) << form->Bounds().width
      << "x" << form->Bounds().height;
  EXPECT_EQ(XGeometry(Xid(*form)), (Rect{200, 160, 900, 680}));
  EXPECT_EQ(events.presses.size(), 1u);
  button->SetEvents(nullptr);
  form->SetEvents(nullptr);
}

// ---- the skin

// A red window to see through to.
std::unique_ptr<seam::Window> RedWindow(Rect at) {
  // The caller holds the window for as long as the red must show.
  auto under = NewForm(at, "under");
  under->SetColor(kRed);
  under->Show();
  return under;
}

TEST(Skin, LayeredImageShowsItsAlphaOverTheDesktop) {
  auto under = RedWindow({0, 0, 1280, 700});
  ASSERT_TRUE(ShownAt(*under, {0, 0, 1280, 700}));

  // The bounds given here are replaced by the picture's size once it is presented, as ClientSize
  // and the shown geometry confirm.
  auto skin = NewForm({20, 30, 1175, 556}, "skin");
  skin->MakeLayered();
  ASSERT_TRUE(skin->PresentLayeredImage("Background", "png"));
  // The same picture is read from the application's resources, for each pixel's colour and alpha.
  GdkPixbuf* image = gdk_pixbuf_new_from_resource("/launcher/Background.png", nullptr);
  ASSERT_NE(image, nullptr);
  const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
  EXPECT_EQ(skin->ClientSize(), (seam::Size{w, h}));
  skin->Show();
  ASSERT_TRUE(ShownAt(*skin, {20, 30, w, h}));
  Pump(500);

  // One pixel of each kind: clear, opaque, and partly transparent (below
  // and above the middle of the alpha edge).
  const guchar* px = gdk_pixbuf_read_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  // Indexes four bytes per pixel, with alpha last.
  auto alpha = [&](int x, int y) { return int(px[y * stride + x * 4 + 3]); };
  std::optional<seam::Point> clear, opaque, partial, faint, strong;
  // Samples every third pixel, two pixels in from each edge, and keeps the first pixel found in
  // each alpha band.
  for (int y = 2; y < h - 2; y += 3)
    for (int x = 2; x < w - 2; x += 3) {
      int a = alpha(x, y);
      if (a == 0 && !clear) clear = seam::Point{x, y};
      if (a == 255 && !opaque) opaque = seam::Point{x, y};
      if (a > 90 && a < 160 && !partial) partial = seam::Point{x, y};
      if (a > 0 && a < 100 && !faint) faint = seam::Point{x, y};
      if (a > 170 && a < 250 && !strong) strong = seam::Point{x, y};
    }
  ASSERT_TRUE(clear && opaque);
  auto image_at = [&](seam::Point p) {
    const guchar* q = px + p.y * stride + p.x * 4;
    return seam::Color{q[0], q[1], q[2]};
  };
  // Straight alpha blending per channel. A channel of 200 at alpha 0.5 over red's 255 gives
  // lround(100 + 127.5) = 228.
  auto over = [](seam::Color c, double a, seam::Color under) {
    auto mix = [&](int top, int below) {
      return std::uint8_t(std::lround(top * a + below * (1 - a)));
    };
    return seam::Color{mix(c.red, under.red), mix(c.green, under.green), mix(c.blue, under.blue)};
  };
  EXPECT_LE(Near(ScreenPixel(20 + clear->x, 30 + clear->y), kRed), 2) << "clear pixel";
  EXPECT_LE(Near(ScreenPixel(20 + opaque->x, 30 + opaque->y), image_at(*opaque)), 3)
      << "opaque pixel";
  // With a compositor, partial pixels must show the red blended in. A picture without such a pixel
  // passes on the two checks above.
  if (gdk_screen_is_composited(gdk_screen_get_default())) {
    if (!partial) return g_object_unref(image);
    const double a = alpha(partial->x, partial->y) / 255.0;
    EXPECT_LE(
        Near(ScreenPixel(20 + partial->x, 30 + partial->y), over(image_at(*partial), a, kRed)), 8)
        << "partial pixel";
  } else {
    // Cut at the middle of the alpha edge; what stays of the soft edge lies
    // over the edge's own colour (the opaque pixels next to it), not black.
    ASSERT_TRUE(faint && strong);
    // A faint pixel is cut away, so the red below shows.
    EXPECT_LE(Near(ScreenPixel(20 + faint->x, 30 + faint->y), kRed), 2) << "faint pixel";
    double sum[3] = {0, 0, 0};
    int count = 0;
    // The edge colour is the mean of the opaque pixels that have a less than opaque neighbour,
    // rounded to nearest.
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x)
        if (alpha(x, y) == 255 && (alpha(x - 1, y) < 255 || alpha(x + 1, y) < 255 ||
                                   alpha(x, y - 1) < 255 || alpha(x, y + 1) < 255)) {
          seam::Color c = image_at({x, y});
          sum[0] += c.red, sum[1] += c.green, sum[2] += c.blue, ++count;
        }
    ASSERT_GT(count, 0);
    const seam::Color edge{std::uint8_t(sum[0] / count + 0.5), std::uint8_t(sum[1] / count + 0.5),
                           std::uint8_t(sum[2] / count + 0.5)};
    // A strong pixel kept without a compositor must look like the picture blended over that edge
    // colour, within 8.
    const double a = alpha(strong->x, strong->y) / 255.0;
    EXPECT_LE(Near(ScreenPixel(20 + strong->x, 30 + strong->y), over(image_at(*strong), a, edge)),
              8)
        << "strong edge pixel";
  }
  g_object_unref(image);
}

TEST(Skin, AMissingImageResourceThrows) {
  auto skin = NewForm({0, 0, 100, 100}, "skin");
  skin->MakeLayered();
  EXPECT_THROW(skin->PresentLayeredImage("NoSuchPicture", "png"), seam::ResourceError);
}

TEST(Skin, TheColourKeyShowsTheWindowBelow) {
  auto under = RedWindow({300, 200, 400, 300});
  ASSERT_TRUE(ShownAt(*under, {300, 200, 400, 300}));

  // The form is painted lime and lime is its key, so its background lets the red window through.
  // The close picture at (40, 40) still shows, and (53, 53) lies inside it.
  auto keyed = NewForm({300, 200, 400, 300}, "keyed");
  auto button = keyed->AddImage("b", {40, 40, 27, 27}, "main/close.png", false);
  keyed->SetColor(kLime);
  keyed->SetColorKey(kLime);
  keyed->Show();
  ASSERT_TRUE(ShownAt(*keyed, {300, 200, 400, 300}));
  Pump(500);
  EXPECT_LE(Near(ScreenPixel(300 + 200, 200 + 150), kRed), 2) << "key colour's area";
  EXPECT_GT(Near(ScreenPixel(300 + 53, 200 + 53), kRed), 30) << "the picture on it";
}

// ---- browsers

class Browsers : public ::testing::Test {
 protected:
  // Each browser test gets its own loopback page server.
  PageServer server;
};

TEST_F(Browsers, APageLoadsInBothAndReportsItsTitle) {
  server.Put("/one", Page("第一页 One", "<p>一</p>"));
  // Two rigs side by side. Each fetches the page itself, so the server counts two requests.
  BrowserRig a({0, 0, 400, 300}), b({420, 0, 400, 300});
  EXPECT_TRUE(a.Load(server.Url("/one"), "第一页 One"));
  EXPECT_TRUE(b.Load(server.Url("/one"), "第一页 One"));
  EXPECT_EQ(server.Requests("/one"), 2);
  ASSERT_FALSE(a.events.navigations.empty());
  EXPECT_EQ(a.events.navigations[0], server.Url("/one"));
  EXPECT_FALSE(a.browser->Busy());
}

TEST_F(Browsers, ACancelledNavigationStaysWhereItWas) {
  server.Put("/here", Page("here", "", "function go(u) { location.href = u; }"));
  server.Put("/away", Page("away"));
  BrowserRig rig({0, 0, 400, 300});
  ASSERT_TRUE(rig.Load(server.Url("/here"), "here"));
  // A navigation asked by the host and one made by the page's script both pass through
  // BeforeNavigate and are cancelled. The server never sees /away, and the page stays at /here.
  rig.events.refuse = "/away";
  rig.browser->Navigate(server.Url("/away?by=host"));
  rig.browser->CallPageFunction("go", server.Url("/away?by=page"));
  Pump(1500);
  EXPECT_EQ(rig.events.title, "here");
  EXPECT_EQ(server.Requests("/away"), 0);
  // eval is called like any page function, with the expression as its argument.
  EXPECT_EQ(rig.browser->CallPageFunction("eval", "location.pathname").text, "/here");
  int refused = 0;
  for (const std::string& u : rig.events.navigations)
    refused += u.find("/away") != std::string::npos;
  // Both refused navigations were still reported before being cancelled.
  EXPECT_EQ(refused, 2);
}

TEST_F(Browsers, PageFunctionsReturnEachKindOfValueAndFailCleanly) {
  server.Put("/f", Page("functions", "",
                        "function text(a) { return 'got ' + a; }"
                        "function whole() { return 42; }"
                        "function real() { return 2.5; }"
                        "function yes() { return true; }"
                        "function nothing() { return null; }"
                        "function empty() {}"
                        "function thing() { return {a: 1}; }"
                        "function fails() { throw new Error('broken'); }"));
  BrowserRig rig({0, 0, 400, 300});
  ASSERT_TRUE(rig.Load(server.Url("/f"), "functions"));
  using K = seam::ScriptValue::Kind;
  struct Case {
    const char* name;
    K kind;
  };
  // Each JavaScript result maps to a kind: undefined is Empty, and an object is Other.
  for (Case c : {Case{"text", K::String}, Case{"whole", K::Number}, Case{"real", K::Number},
                 Case{"yes", K::Boolean}, Case{"nothing", K::Null}, Case{"empty", K::Empty},
                 Case{"thing", K::Other}})
    EXPECT_EQ(rig.browser->CallPageFunction(c.name, "").kind, c.kind) << c.name;
  // Quotes, backslashes and newlines in the argument reach the page unchanged.
  EXPECT_EQ(rig.browser->CallPageFunction("text", "引号\" \\ 和\n换行").text,
            "got 引号\" \\ 和\n换行");
  EXPECT_EQ(rig.browser->CallPageFunction("whole", "").number, 42);
  EXPECT_EQ(rig.browser->CallPageFunction("real", "").number, 2.5);
  EXPECT_TRUE(rig.browser->CallPageFunction("yes", "").boolean);
  // A function that throws and a name with no function both throw ScriptError.
  EXPECT_THROW(rig.browser->CallPageFunction("fails", ""), seam::ScriptError);
  EXPECT_THROW(rig.browser->CallPageFunction("missing", ""), seam::ScriptError);
  // The page is still there after the failures.
  EXPECT_EQ(rig.browser->CallPageFunction("text", "x").text, "got x");
}

// The launcher's options: no text selection, and a link that asks for a new
// window opens its page in place, through the host's check.
TEST_F(Browsers, WithTheLauncherOptionsTextIsNotSelectableAndNewWindowsOpenInPlace) {
  server.Put("/links", Page("links",
                            "<p id='t'>可选的文字</p><a id='a' href='/target' target='_blank' "
                            "style='display:block;width:300px;height:100px'>新窗口</a>"));
  server.Put("/target", Page("target"));
  struct Case {
    bool launcher_options;
    const char* selection;
  };
  // Without the options the paragraph's text can be selected; with them the selection comes back
  // empty, and the _blank link is then clicked.
  for (Case c : {Case{false, "可选的文字"}, Case{true, ""}}) {
    seam::BrowserOptions options;
    options.disable_text_select = options.force_same_window_navigation = c.launcher_options;
    BrowserRig rig({200, 150, 400, 300}, options);
    ASSERT_TRUE(rig.Load(server.Url("/links"), "links"));
    EXPECT_EQ(
        rig.browser
            ->CallPageFunction("eval",
                               "getSelection().selectAllChildren(document.getElementById('t'));"
                               "getSelection().toString()")
            .text,
        c.selection);
    if (!c.launcher_options) continue;
    // The rig is at (200, 150), so screen (300, 250) is browser point (100, 100), within the
    // 300x100 link below the paragraph.
    ASSERT_EQ(ShPumping("xdotool mousemove 300 250 click 1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return rig.events.title == "target"; })) << rig.events.title;
    EXPECT_EQ(server.Requests("/target"), 1);
    EXPECT_EQ(rig.events.navigations.back(), server.Url("/target"));
  }
}

// A page function that does not return (here for longer than the limit)
// fails at the limit, and the page answers again once it has finished.
TEST_F(Browsers, APageFunctionThatDoesNotReturnFailsAtTheLimit) {
  server.Put("/busy", Page("busy", "",
                           "function spin() { var t = Date.now();"
                           " while (Date.now() - t < 12000) {} return 1; }"
                           "function quick() { return 'here'; }"));
  // spin runs for 12 seconds, past the call's limit, so the call must fail after roughly 9.5 to
  // 11.5 seconds. quick answers again once spin has finished.
  BrowserRig rig({0, 0, 400, 300});
  ASSERT_TRUE(rig.Load(server.Url("/busy"), "busy"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(rig.browser->CallPageFunction("spin", ""), seam::ScriptError);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 9.5);
  EXPECT_LT(seconds, 11.5);
  EXPECT_EQ(rig.browser->CallPageFunction("quick", "").text, "here");
}

// A page that cannot be reached and a server error are reported once, a
// page whose image is missing loads; a page of the host's shown from the
// report takes the place of the engine's error page and is not reported.
TEST_F(Browsers, FailedLoadsAreReportedAndThePageOfTheHostTakesTheirPlace) {
  server.Put("/ok", Page("ok", "<img src='/missing.png'>"));
  server.Put("/down", Page("down"), 503);
  // A server started and then destroyed leaves a port where nothing listens, so connecting to it
  // is refused.
  int refused_port = 0;
  {
    PageServer probe;
    refused_port = probe.port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port) + "/";
  BrowserRig rig({0, 0, 400, 300});
  // Inside NavigateError the host shows its own page. The title "ours" shows that this page took
  // the place of the engine's error page.
  rig.events.on_error = [&] { rig.browser->ShowPage(Page("ours", "<p>ours</p>")); };
  struct Case {
    std::string url;
    std::string title;
    std::vector<std::string> loads;
  } cases[] = {
      {server.Url("/ok"), "ok", {"complete " + server.Url("/ok")}},
      {refused, "ours", {"error " + refused + " 0"}},
      {server.Url("/down"), "ours", {"error " + server.Url("/down") + " 503"}},
      {server.Url("/ok"), "ok", {"complete " + server.Url("/ok")}},
  };
  // Each load must report exactly its listed events: the refused connection with status 0, the 503
  // with its status, and /ok only as complete, despite its missing image.
  for (const Case& c : cases) {
    rig.events.loads.clear();
    rig.events.title.clear();
    ASSERT_TRUE(rig.Load(c.url, c.title)) << c.url << " " << rig.events.title;
    Pump(500);
    EXPECT_EQ(rig.events.loads, c.loads) << c.url;
  }
  // The missing image is requested by each of the two loads of /ok, and its 404 is never reported.
  EXPECT_EQ(server.Requests("/missing.png"), 2);
  // The page of ours is the page the browser shows, at its own address.
  rig.browser->ShowPage(Page("ours again", "<a id='go' href='" + server.Url("/ok") + "'>go</a>"));
  ASSERT_TRUE(WaitUntil([&] { return rig.events.title == "ours again"; }));
  // A shown page stands at seam::kOwnPageAddress, and a link on it navigates through
  // BeforeNavigate like any page's.
  EXPECT_EQ(rig.browser->CallPageFunction("eval", "location.href").text, seam::kOwnPageAddress);
  rig.browser->CallPageFunction("eval", "document.getElementById('go').click()");
  EXPECT_TRUE(WaitUntil([&] { return rig.events.title == "ok"; }));
  EXPECT_EQ(rig.events.navigations.back(), server.Url("/ok"));
}

TEST_F(Browsers, InSilentModeAnAlertDoesNotBlockThePage) {
  server.Put("/alert", Page("before", "",
                            "window.onload = function() { alert('提示'); confirm('ok?');"
                            " document.title = 'after'; };"));
  BrowserRig rig({0, 0, 400, 300});
  // In silent mode alert and confirm return without waiting, so onload goes on to set the title.
  rig.browser->SetSilent(true);
  rig.browser->Navigate(server.Url("/alert"));
  EXPECT_TRUE(WaitUntil([&] { return rig.events.title == "after"; }));
}

// ---- input

// The launcher's two filters at once: right presses on the page are
// dropped, keys go to the page through the browser's dialog step.
TEST_F(Browsers, TheMessageFilterSeesRightClicksAndKeysAndEachKeyReachesThePageOnce) {
  // The page counts mousedown and keydown events into its title, such as m1k0.
  server.Put("/input", Page("m0k0", "<div style='height:1000px'>input</div>",
                            "var m = 0, k = 0;"
                            "function show() { document.title = 'm' + m + 'k' + k; }"
                            "document.addEventListener('mousedown', function() { m++; show(); });"
                            "document.addEventListener('keydown', function() { k++; show(); });"));
  BrowserRig rig({200, 150, 400, 300});
  ASSERT_TRUE(rig.Load(server.Url("/input"), "m0k0"));
  std::vector<seam::Message> seen;
  Platform().app.SetMessageFilter([&](const seam::Message& m, bool& handled) {
    seen.push_back(m);
    // Messages for other windows pass unhandled. Right presses and the context menu on the browser
    // are swallowed; every other message goes through DialogMessage, whose answer decides whether
    // it counts as handled.
    if (!rig.browser->IsDescendantWindow(m.target)) return;
    if (m.id == seam::msg::kRButtonDown || m.id == seam::msg::kRButtonUp ||
        m.id == seam::msg::kContextMenu) {
      handled = true;
      return;
    }
    handled = rig.browser->DialogMessage(m);
  });
  // True when a message with this id, and with this wparam unless wparam is 0, was seen for one of
  // the browser's windows.
  auto saw = [&](unsigned id, std::uintptr_t wparam = 0) {
    for (const seam::Message& m : seen)
      if (m.id == id && (wparam == 0 || m.wparam == wparam) &&
          rig.browser->IsDescendantWindow(m.target))
        return true;
    return false;
  };
  // (400, 300) lies inside the rig at {200, 150, 400, 300}. The right click is seen by the filter,
  // but the page's count stays m0.
  ASSERT_EQ(ShPumping("xdotool mousemove 400 300 click 3"), 0);
  EXPECT_TRUE(WaitUntil([&] { return saw(seam::msg::kRButtonUp); }));
  EXPECT_TRUE(saw(seam::msg::kRButtonDown));
  ASSERT_EQ(ShPumping("xdotool click 1"), 0);
  EXPECT_TRUE(WaitUntil([&] { return rig.events.title == "m1k0"; })) << rig.events.title;
  EXPECT_TRUE(saw(seam::msg::kLButtonDown));
  ASSERT_EQ(ShPumping("xdotool key a"), 0);
  EXPECT_TRUE(WaitUntil([&] { return rig.events.title == "m1k1"; })) << rig.events.title;
  // Half a second later k is still 1: the key reached the page once, not a second time.
  Pump(500);
  EXPECT_EQ(rig.events.title, "m1k1");
  // The key's wparam is the virtual key 'A', upper case for the a key.
  EXPECT_TRUE(saw(seam::msg::kKeyDown, 'A'));
  EXPECT_TRUE(saw(seam::msg::kKeyUp, 'A'));
  Platform().app.SetMessageFilter(nullptr);
}

// ---- hot key

TEST(HotKey, F9ReachesTheWindowWhileAnotherWindowHasTheFocus) {
  auto form = NewForm({10, 10, 200, 100}, "hotkey");
  RecordingEvents events;
  form->SetEvents(&events);
  form->Show();
  ASSERT_TRUE(ShownAt(*form, {10, 10, 200, 100}));
  ASSERT_TRUE(form->RegisterHotKey(0xC000, 0, seam::vk::kF9));
  // xmessage opens another window, which takes the focus. Its process id goes to a file named
  // after the shell's parent, for the kill at the end.
  Sh("xmessage -name focusholder -geometry 200x80+600+500 '别的窗口' & echo $! > "
     "/tmp/gtkb-xmsg.$PPID");
  ASSERT_TRUE(FocusWindowNamed("focusholder"));
  ASSERT_EQ(ShPumping("xdotool key F9"), 0);
  EXPECT_TRUE(WaitUntil([&] { return events.hot_keys.size() == 1; }));
  if (!events.hot_keys.empty()) {
    EXPECT_EQ(events.hot_keys[0].id, seam::msg::kHotKey);
    // The virtual key is in lparam's high 16 bits, as in the Windows WM_HOTKEY message.
    EXPECT_EQ((std::uintptr_t(events.hot_keys[0].lparam) >> 16) & 0xFFFF, seam::vk::kF9);
    EXPECT_EQ(events.hot_keys[0].target, form->Id());
  }
  // Num Lock does not matter.
  ASSERT_EQ(ShPumping("xdotool key Num_Lock F9 Num_Lock"), 0);
  EXPECT_TRUE(WaitUntil([&] { return events.hot_keys.size() == 2; }));

  // Released from a worker thread, as the self-updater ends the process.
  std::atomic<bool> released{false};
  // The worker unregisters while the main thread waits for it.
  std::thread worker([&] {
    form->UnregisterHotKey(0xC000);
    released = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }));
  worker.join();
  ASSERT_EQ(ShPumping("xdotool key F9"), 0);
  Pump(300);
  // After the release, F9 reaches nothing more, and the count stays at two.
  EXPECT_EQ(events.hot_keys.size(), 2u);
  Sh("kill $(cat /tmp/gtkb-xmsg.$PPID); rm -f /tmp/gtkb-xmsg.$PPID");
  form->SetEvents(nullptr);
}

// ---- message boxes

// Answers the box with this caption by a key press, from another thread.
std::future<int> AnswerBox(const std::string& caption, const std::string& key) {
  // Starts at once on another thread. xdotool waits for a visible window with exactly this
  // caption, focuses it and sends the key; the future holds the shell's exit code.
  return std::async(std::launch::async, [=] {
    return Sh("xdotool search --sync --onlyvisible --name '^" + caption +
              "$' windowfocus --sync key --delay 100 " + key);
  });
}

TEST(MessageBox, IsAnsweredByAKeyPress) {
  struct Case {
    unsigned flags;
    const char* key;
    int answer;
  };
  // Return gives the default, Yes or OK, and Escape gives No on a yes/no box.
  const unsigned question = seam::box::kYesNo | seam::box::kIconQuestion;
  for (Case c :
       {Case{question, "Return", seam::box::kIdYes}, Case{question, "Escape", seam::box::kIdNo},
        Case{seam::box::kOk, "Return", seam::box::kIdOk}}) {
    auto key = AnswerBox("询问", c.key);
    // ShowMessageBox blocks until the key arrives from the other thread.
    EXPECT_EQ(Platform().app.ShowMessageBox("发现新版本，是否更新游戏？", "询问", c.flags),
              c.answer)
        << c.key;
    EXPECT_EQ(key.get(), 0);
  }
}

TEST(MessageBox, AskedFromAWorkerThreadShowsOnTheGuiThread) {
  auto key = AnswerBox("更新", "Return");
  // The answer comes back to the worker; the wait allows 20 seconds.
  std::atomic<int> answer{0};
  std::thread worker([&] {
    answer = Platform().app.ShowMessageBox("发现新版本，是否更新游戏？", "更新",
                                           seam::box::kYesNo | seam::box::kIconQuestion);
  });
  EXPECT_TRUE(WaitUntil([&] { return answer.load() != 0; }, 20000));
  worker.join();
  EXPECT_EQ(answer.load(), seam::box::kIdYes);
  EXPECT_EQ(key.get(), 0);
}

// ---- tray

// An icon with the application's icon and a sink that records the
// callbacks it gets: the icon's identity and the mouse message of each.
struct TrayIconRig {
  explicit TrayIconRig(unsigned id, const std::string& tip = "") {
    // The sink records only the callbacks that carry the registered message, keeping the icon's id
    // from w and the mouse message from l.
    sink = area.CreateSinkWindow([this](unsigned message, std::uintptr_t w, std::intptr_t l) {
      if (message == callback) reports.push_back({w, l});
      return std::intptr_t(0);
    });
    data.window = sink->Id();
    data.id = id;
    data.flags = seam::nim::kFlagMessage | seam::nim::kFlagIcon | seam::nim::kFlagTip;
    data.callback_message = callback;
    data.icon = Platform().app.Icon();
    data.tip = tip;
  }
  std::vector<std::intptr_t> Messages() const {
    std::vector<std::intptr_t> messages;
    for (const auto& r : reports) messages.push_back(r.second);
    return messages;
  }
  // Members are initialised in declaration order, so area and callback are ready when the
  // constructor's body runs.
  seam::TrayArea& area = Platform().tray;
  const unsigned callback = area.RegisterMessage("VOZ.TrayNotifyIconMsg");
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> reports;
  std::unique_ptr<seam::SinkWindow> sink;
  seam::TrayIconData data;
};

TEST(Tray, TheIconSitsInARealTrayAndReportsADoubleClick) {
  // The test starts with no tray. tint2 runs in the background, with TINT2RC as its configuration
  // when that is set, and its pid is saved for the kill at the end.
  ASSERT_FALSE(SystemTrayPresent());
  const char* rc = std::getenv("TINT2RC");
  Sh(std::string("tint2 ") + (rc ? std::string("-c ") + rc : "") +
     " >/dev/null 2>&1 & echo $! > /tmp/gtkb-tint2.$PPID");
  ASSERT_TRUE(WaitUntil([&] { return SystemTrayPresent(); }, 20000));
  // With no window manager to publish the work area, the panel's strut (32
  // pixels at the bottom) is left out of it all the same.
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  EXPECT_TRUE(WaitUntil([&] { return Platform().app.WorkArea().height == screen.height - 32; }))
      << Platform().app.WorkArea().height;

  TrayIconRig rig(7, "Thornvale tray test");
  // Binds the rig's five public members in declaration order.
  auto& [area, callback, reports, sink, data] = rig;
  ASSERT_NE(data.icon, 0u);
  ASSERT_TRUE(area.Notify(seam::nim::kAdd, data));
  ASSERT_EQ(
      ShPumping("xdotool search --sync --name '^Thornvale tray test$' > /tmp/gtkb-icon.$PPID"), 0);
  // The first window named like the tip is taken as the icon.
  std::string icon = ShOut("head -1 /tmp/gtkb-icon.$PPID");
  // A double click at (8, 8) inside the icon must be reported as a press, then a double click,
  // each with the icon's id 7.
  ASSERT_EQ(ShPumping("xdotool mousemove --window " + icon + " 8 8 click --repeat 2 --delay 60 1"),
            0);
  EXPECT_TRUE(WaitUntil([&] { return reports.size() >= 2; }));
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::pair<std::uintptr_t, std::intptr_t>{7, seam::msg::kLButtonDown}));
  EXPECT_EQ(reports[1], (std::pair<std::uintptr_t, std::intptr_t>{7, seam::msg::kLButtonDblClk}));

  // Removed from a worker thread, as the self-updater ends the process.
  std::atomic<bool> removed{false};
  // Removed on a worker thread; the icon's window must then stop showing.
  std::thread worker([&] { removed = area.Notify(seam::nim::kDelete, data); });
  EXPECT_TRUE(WaitUntil([&] { return removed.load(); }));
  worker.join();
  EXPECT_TRUE(WaitUntil([&] {
    return Sh("xdotool search --onlyvisible --name '^Thornvale tray test$' >/dev/null") != 0;
  }));
  Sh("kill $(cat /tmp/gtkb-tint2.$PPID); rm -f /tmp/gtkb-tint2.$PPID /tmp/gtkb-icon.$PPID");
}

// A StatusNotifierWatcher with a host, as a desktop's panel runs it: on a
// connection and a thread of its own.
class Watcher {
 public:
  // Blocks for up to ten seconds until Run has tried to connect; Ready then tells whether it
  // succeeded.
  Watcher() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_; });
  }
  // stop_ is set under the lock and the context is woken, so the blocking iteration returns and
  // Run leaves its loop.
  ~Watcher() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    if (context_) g_main_context_wakeup(context_);
    thread_.join();
  }
  bool Ready() {
    std::lock_guard<std::mutex> lock(mu_);
    return bus_ != nullptr;
  }
  // "sender path" of the item registered last; empty before.
  std::string Item() {
    std::lock_guard<std::mutex> lock(mu_);
    return item_;
  }
  // A call over the bus from another thread, while this one pumps.
  GVariant* Call(const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters) {
    auto reply = std::async(std::launch::async, [&] {
      return g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface, method,
                                         parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                         nullptr);
    });
    WaitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              6000);
    return reply.get();
  }

 private:
  void Run() {
    // The watcher's own context, made the thread's default, so its connection dispatches calls on
    // this thread.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    // A separate connection to the session bus, so the watcher is a different peer from the
    // backend under test. If it cannot connect, bus stays null.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>",
        nullptr);
    // Every method call is treated as RegisterStatusNotifierItem and records the caller and the
    // service it sends. ProtocolVersion reads 0, and the only other property, the host flag,
    // always reads true.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          auto* w = static_cast<Watcher*>(self);
          {
            std::lock_guard<std::mutex> lock(w->mu_);
            w->item_ = std::string(sender) + " " + service;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer) -> GVariant* {
          if (std::string(property) == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    guint object = 0;
    if (bus) {
      object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
      // Takes the watcher's name on the bus; the reply is released without being checked.
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // bus_ stays null when connecting failed, and Ready reports that.
      bus_ = bus;
      started_ = true;
    }
    cv_.notify_all();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) break;
      }
      // Blocks until a source is ready or the context is woken; stop_ is checked between
      // iterations.
      g_main_context_iteration(context_, TRUE);
    }
    // Unregisters the object before closing and releasing the connection it was registered on.
    if (bus) {
      g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool stop_ = false;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string item_;
};

// The label's item in a dbusmenu layout (u(ia{sv}av)); -1 when none.
int MenuItemLabelled(GVariant* layout_reply, const std::string& label) {
  // The reply is (u(ia{sv}av)): child 1 is the root item, and its child 2 holds the items, each
  // boxed in a variant. The first item whose label equals the text gives its id.
  GVariant* layout = g_variant_get_child_value(layout_reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  int found = -1;
  for (gsize i = 0; i < g_variant_n_children(children) && found < 0; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text) && text && label == text) found = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return found;
}

// Where a watcher is on the session bus, the icon is a StatusNotifierItem:
// the host's Activate is the double click, and the menu item clicked
// through dbusmenu runs its command.
TEST(Tray, WithAWatcherTheIconIsAStatusNotifierItemWithItsMenu) {
  // Needs a session bus for its own watcher.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  Watcher watcher;
  ASSERT_TRUE(watcher.Ready());
  TrayIconRig rig(9);
  auto& [area, callback, reports, sink, data] = rig;
  std::vector<std::string> chosen;
  std::unique_ptr<seam::PopupMenu> menu = Platform().app.CreatePopupMenu("menu");
  menu->AddItem("F51", "刷新          F5", [&] { chosen.push_back("F51"); });
  menu->AddSeparator("N2");
  menu->AddItem("N3", "退出", [&] { chosen.push_back("N3"); });
  ASSERT_TRUE(area.Notify(seam::nim::kAdd, data));
  // The icon registers with the test's watcher, whose item string is the sender and the object
  // path, split at the space below.
  area.SetIconMenu(data, menu.get());
  ASSERT_TRUE(WaitUntil([&] { return !watcher.Item().empty(); }));
  const std::string item = watcher.Item();
  const std::string sender = item.substr(0, item.find(' ')), path = item.substr(item.find(' ') + 1);
  EXPECT_TRUE(area.IconShown(data));

  // The host's Activate must be reported as a press followed by a double click.
  GVariant* done = watcher.Call(sender, path, "org.kde.StatusNotifierItem", "Activate",
                                g_variant_new("(ii)", 10, 10));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  EXPECT_TRUE(WaitUntil([&] { return reports.size() >= 2; }));
  EXPECT_EQ(rig.Messages(),
            (std::vector<std::intptr_t>{seam::msg::kLButtonDown, seam::msg::kLButtonDblClk}));

  // The item's Menu property is an object path inside a variant.
  GVariant* menu_path = watcher.Call(sender, path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_NE(menu_path, nullptr);
  GVariant* value = nullptr;
  g_variant_get(menu_path, "(v)", &value);
  const std::string menu_object = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(menu_path);
  int exit_item = -1;
  // The menu's server comes onto the bus a moment after the icon.
  WaitUntil([&] {
    // Retried until the menu's layout lists the item labelled 退出.
    GVariant* layout =
        watcher.Call(sender, menu_object, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return false;
    exit_item = MenuItemLabelled(layout, "退出");
    g_variant_unref(layout);
    return exit_item >= 0;
  });
  ASSERT_GE(exit_item, 0);
  // A clicked event on that id runs that item's command alone: only N3.
  GVariant* clicked =
      watcher.Call(sender, menu_object, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", exit_item, "clicked", g_variant_new_int32(0), 0u));
  if (clicked) g_variant_unref(clicked);
  EXPECT_TRUE(WaitUntil([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"N3"});

  ASSERT_TRUE(area.Notify(seam::nim::kDelete, data));
  EXPECT_FALSE(area.IconShown(data));
}

// An Xfce panel on the suite's session bus: its system tray hosts
// StatusNotifierItems, the protocol of most current desktops. It reads the
// configuration XFCE_PANEL_XML gives (one small panel with the tray alone)
// through a configuration daemon started for it, in a folder of its own.
class XfcePanel {
 public:
  static bool Installed() { return Sh("command -v xfce4-panel >/dev/null 2>&1") == 0; }
  // A folder for each test process holds the panel's configuration, cache and data. If
  // XFCE_PANEL_XML is unset, cp is given /nonexistent and copies nothing.
  XfcePanel() : dir_("/tmp/gtkb-xfce." + std::to_string(getpid())) {
    const char* xml = std::getenv("XFCE_PANEL_XML");
    const std::string channels = dir_ + "/config/xfce4/xfconf/xfce-perchannel-xml";
    Sh("rm -rf " + dir_ + " && mkdir -p " + channels + " && cp " + (xml ? xml : "/nonexistent") +
       " " + channels + "/xfce4-panel.xml");
    // The daemon owns its bus name before the panel asks, so the bus does
    // not start one of its own with the user's configuration.
    const std::string env = "export XDG_CONFIG_HOME=" + dir_ + "/config XDG_CACHE_HOME=" + dir_ +
                            "/cache XDG_DATA_HOME=" + dir_ + "/data; ";
    // The daemon's command line is taken from its D-Bus service file and run with the private XDG
    // folders. The panel starts only if the daemon's bus name appears within ten seconds, and both
    // pids go to the pids file.
    Sh(env + "$(sed -n 's/^Exec=//p' /usr/share/dbus-1/services/org.xfce.Xfconf.service) >" + dir_ +
       "/xfconfd.log 2>&1 & echo $! >" + dir_ +
       "/pids; gdbus wait --session --timeout 10 "
       "org.xfce.Xfconf && { xfce4-panel --disable-wm-check >" +
       dir_ + "/panel.log 2>&1 & echo $! >>" + dir_ + "/pids; }");
  }
  // Kills both, then waits until nothing owns the watcher's name, so a later test does not find
  // the panel's watcher.
  ~XfcePanel() {
    Sh("kill $(cat " + dir_ + "/pids) 2>/dev/null");
    WaitUntil([] { return !WatcherOwned(); });
    Sh("rm -rf " + dir_);
  }
  // The panel's tray has registered as the host of the bus's watcher.
  static bool HostRegistered() {
    // gdbus prints the property's reply as "(<true>,)" when a host is registered.
    return ShOut(
               "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
               "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
               "org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null") ==
           "(<true>,)";
  }
  static bool WatcherOwned() {
    return Sh("gdbus call --session --dest org.freedesktop.DBus --object-path "
              "/org/freedesktop/DBus "
              "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher "
              "2>/dev/null "
              "| grep -q true") == 0;
  }
  // The panel's window on the screen (its other windows are not shown).
  seam::Rect Bounds() const {
    // Reads X, Y, WIDTH and HEIGHT from xdotool's shell output; any it cannot parse keep -1, -1, 0
    // and 0.
    std::string line = ShOut(
        "xdotool search --onlyvisible --classname '^xfce4-panel$' getwindowgeometry --shell "
        "| grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '\\n' ' '");
    seam::Rect r{-1, -1, 0, 0};
    std::sscanf(line.c_str(), "X=%d Y=%d WIDTH=%d HEIGHT=%d", &r.left, &r.top, &r.width, &r.height);
    return r;
  }
  std::string Log() const { return ShOut("tr '\\n' ' ' < " + dir_ + "/panel.log"); }

 private:
  std::string dir_;
};

// Under a real host, Xfce's panel: the icon shows in its tray, and a click
// on it (the host's Activate) is the icon's double click.
TEST(Tray, AnXfcePanelShowsTheStatusNotifierItemAndAClickIsADoubleClick) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  if (!XfcePanel::Installed())
    GTEST_SKIP() << "xfce4-panel is not installed (scripts/install-deps installs it)";
  XfcePanel panel;
  ASSERT_TRUE(WaitUntil([] { return XfcePanel::HostRegistered(); }, 20000)) << panel.Log();
  // The panel's width before the icon, to see it grow.
  const int empty_width = panel.Bounds().width;

  TrayIconRig rig(11);
  auto& [area, callback, reports, sink, data] = rig;
  ASSERT_TRUE(area.Notify(seam::nim::kAdd, data));
  EXPECT_TRUE(WaitUntil([&] { return area.IconShown(data); }));
  // The panel grows by the icon's button; the icon is then all its tray holds.
  ASSERT_TRUE(WaitUntil([&] { return panel.Bounds().width > empty_width; })) << empty_width;
  Pump(300);
  Screenshot("tray-under-xfce4-panel");
  const seam::Rect at = panel.Bounds();
  // A single click at the panel's centre lands on the icon, the only thing its tray holds, and
  // must arrive as a press and a double click.
  ASSERT_EQ(ShPumping("xdotool mousemove " + std::to_string(at.left + at.width / 2) + " " +
                      std::to_string(at.top + at.height / 2) + " click 1"),
            0);
  EXPECT_TRUE(WaitUntil([&] { return reports.size() >= 2; }));
  EXPECT_EQ(rig.Messages(),
            (std::vector<std::intptr_t>{seam::msg::kLButtonDown, seam::msg::kLButtonDblClk}));

  ASSERT_TRUE(area.Notify(seam::nim::kDelete, data));
  EXPECT_FALSE(area.IconShown(data));
}

// ---- network: last, since the proxy setting holds for the whole process

TEST_F(Browsers, AfterTheProxySettingBothBrowsersGoThroughTheSocksServer) {
  // A function-local static, created on the first pass and never freed.
  static auto* socks = new Socks4Server();  // serves every later page of the process
  server.Put("/proxied", Page("proxied"));
  BrowserRig a({0, 0, 400, 300}), b({420, 0, 400, 300});
  // The setting covers both browsers and every later load in the process. The SOCKS server's count
  // of connects must grow with each load.
  ASSERT_TRUE(Platform().network.SetProxy({"127.0.0.1", socks->port(), true}));
  EXPECT_TRUE(a.Load(server.Url("/proxied"), "proxied"));
  int after_first = socks->Connects();
  EXPECT_GE(after_first, 1);
  EXPECT_TRUE(b.Load(server.Url("/proxied?b"), "proxied"));
  int after_second = socks->Connects();
  EXPECT_GT(after_second, after_first);
  EXPECT_EQ(server.Requests("/proxied"), 2);
  // "localhost" alone bypasses the proxy.
  std::string local = server.Url("/proxied?local");
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  a.events.title.clear();
  EXPECT_TRUE(a.Load(local, "proxied"));
  // The load through localhost adds no SOCKS connect.
  EXPECT_EQ(socks->Connects(), after_second);
}

}  // namespace
}  // namespace display
