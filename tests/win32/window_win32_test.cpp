// Real windows of the win32 backend: styles, sizes, owners, the answers of
// the real window procedure, the layered attributes, the mouse routing to
// the window-less controls, and the game window's frame on top of them.
#include <gtest/gtest.h>
#include <windows.h>

#include "backend_rig.h"
#include "gamewindow/GameWindowUnit.h"
#include "seam/system.h"

namespace {

using win32_test::Services;

// The tests treat a window's Id as its native HWND, so every Win32 call below goes straight to the
// real window.
HWND H(const seam::Window& w) { return reinterpret_cast<HWND>(w.Id()); }

// The caption is non-ASCII so that the GetWindowTextW check in the first test shows it reaches the
// native window as the same two UTF-16 characters.
seam::FormDesign Design(seam::Rect bounds, const seam::Window* owner = nullptr) {
  seam::FormDesign d;
  d.name = "Form";
  d.caption = "标题";
  d.bounds = bounds;
  d.owner = owner;
  return d;
}

// Records what the window reports.
struct Recorder : seam::WindowEvents {
  // answer is what HitTest returns, so a test sets it before sending WM_NCHITTEST and then reads
  // the point the window procedure passed in hit_point.
  seam::HitCode answer = seam::HitCode::Client;
  seam::Point hit_point;
  // Left empty, MaxSize reports no limit; a test fills it to see it copied into MINMAXINFO.
  std::optional<seam::Size> max;
  std::vector<seam::Size> can_resize;
  int moved = 0;
  std::vector<std::pair<seam::MouseButton, seam::Point>> downs;
  int double_clicks = 0;
  bool allow_close = true;
  int close_queries = 0, closes = 0;
  std::vector<seam::Message> hot_keys;

  seam::HitCode HitTest(seam::Point p) override {
    hit_point = p;
    return answer;
  }
  std::optional<seam::Size> MaxSize() override { return max; }
  // Every size asked about is logged and always allowed, so the bounds test can count the
  // questions and still see the new size applied.
  void CanResize(int w, int h, bool& allow) override {
    can_resize.push_back({w, h});
    allow = true;
  }
  void Moved() override { ++moved; }
  void MouseDown(seam::MouseButton b, seam::Point p) override { downs.push_back({b, p}); }
  void DoubleClick(seam::Point) override { ++double_clicks; }
  // Queries and closes are counted apart, so a refused close shows as one query and no close, and
  // an allowed one as a close.
  void CloseQuery(bool& can_close) override {
    ++close_queries;
    can_close = allow_close;
  }
  void Close() override { ++closes; }
  void HotKey(const seam::Message& m) override { hot_keys.push_back(m); }
};

// Each control callback is logged as a string with the control-relative point, so one vector
// comparison checks both the order of events and their coordinates.
struct ControlRecorder : seam::ControlEvents {
  std::vector<std::string> calls;
  void LeftButtonDown(const seam::MouseMessage& m) override { Add("down", m); }
  void LeftButtonUp(const seam::MouseMessage& m) override { Add("up", m); }
  void LeftButtonDoubleClick(const seam::MouseMessage& m) override { Add("double", m); }
  void MouseEnter(const seam::MouseMessage&) override { calls.push_back("enter"); }
  void MouseLeave(const seam::MouseMessage&) override { calls.push_back("leave"); }
  void MouseDown(seam::MouseButton b, seam::Point p) override {
    calls.push_back("mousedown " + std::to_string(int(b)) + " " + std::to_string(p.x) + "," +
                    std::to_string(p.y));
  }
  void Add(const std::string& what, const seam::MouseMessage& m) {
    calls.push_back(what + " " + std::to_string(m.x) + "," + std::to_string(m.y));
  }
};

// Packs x and y into the low and high words through int16, so -5 becomes 0xFFFB. The window
// procedure must read both words back as signed values to recover negative screen points.
LPARAM Point(int x, int y) { return MAKELPARAM(WORD(std::int16_t(x)), WORD(std::int16_t(y))); }

TEST(Win32Window, IsABorderlessPopupOfItsDesignSizeOwnedAsAsked) {
  auto owner = Services().app.CreateForm(Design({100, 120, 300, 200}));
  auto owned = Services().app.CreateForm(Design({110, 130, 280, 180}, owner.get()));
  const LONG style = GetWindowLongW(H(*owner), GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CLIPCHILDREN), WS_POPUP | WS_CLIPCHILDREN);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU), 0);
  EXPECT_EQ(owner->Bounds(), (seam::Rect{100, 120, 300, 200}));
  EXPECT_EQ(owner->ClientSize(), (seam::Size{300, 200}));
  EXPECT_EQ(GetWindow(H(*owned), GW_OWNER), H(*owner));
  // A form without owner belongs to the application window and its taskbar button.
  HWND app_window = GetWindow(H(*owner), GW_OWNER);
  // A form created without an owner must still have an owner, the application window checked
  // below.
  ASSERT_NE(app_window, nullptr);
  wchar_t class_name[64];
  GetClassNameW(app_window, class_name, 64);
  EXPECT_STREQ(class_name, L"LauncherApplication");
  wchar_t caption[16];
  GetWindowTextW(H(*owner), caption, 16);
  EXPECT_STREQ(caption, L"标题");
  // A new form starts hidden; only Show and Hide change Visible.
  EXPECT_FALSE(owner->Visible());
  owner->Show();
  EXPECT_TRUE(owner->Visible());
  owner->Hide();
  EXPECT_FALSE(owner->Visible());
}

TEST(Win32Window, CentredOnTheScreen) {
  seam::FormDesign d = Design({586, 260, 400, 300});
  d.center_on_screen = true;
  auto w = Services().app.CreateForm(d);
  // The design's left and top are replaced: on a 1920 by 1080 screen the left is (1920 - 400) / 2
  // = 760, not 586.
  EXPECT_EQ(w->Bounds().left, (GetSystemMetrics(SM_CXSCREEN) - 400) / 2);
  EXPECT_EQ(w->Bounds().top, (GetSystemMetrics(SM_CYSCREEN) - 300) / 2);
}

TEST(Win32Window, HitTestReadsTheScreenPointAsTwoSignedValues) {
  auto w = Services().app.CreateForm(Design({0, 0, 200, 100}));
  Recorder r;
  w->SetEvents(&r);
  r.answer = seam::HitCode::BottomRight;
  // Reading the words unsigned would hand HitTest 65531 instead of -5.
  EXPECT_EQ(SendMessageW(H(*w), WM_NCHITTEST, 0, Point(-5, 40)), HTBOTTOMRIGHT);
  EXPECT_EQ(r.hit_point, (seam::Point{-5, 40}));
  r.answer = seam::HitCode::Left;
  EXPECT_EQ(SendMessageW(H(*w), WM_NCHITTEST, 0, Point(30, -2)), HTLEFT);
  EXPECT_EQ(r.hit_point, (seam::Point{30, -2}));
  w->SetEvents(nullptr);
}

TEST(Win32Window, MaxSizeGoesIntoTheMinMaxInfo) {
  auto w = Services().app.CreateForm(Design({0, 0, 200, 100}));
  Recorder r;
  r.max = seam::Size{1234, 567};
  w->SetEvents(&r);
  MINMAXINFO info{};
  info.ptMaxSize = {1, 1};
  // The message answers 0 and overwrites the preset {1, 1} with the recorder's size.
  EXPECT_EQ(SendMessageW(H(*w), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.ptMaxSize.x, 1234);
  EXPECT_EQ(info.ptMaxSize.y, 567);
  w->SetEvents(nullptr);
}

TEST(Win32Window, EveryBoundsChangeAsksCanResizeAndAMoveReportsMoved) {
  auto w = Services().app.CreateForm(Design({10, 10, 200, 100}));
  Recorder r;
  w->SetEvents(&r);
  // Keeping the size still asks CanResize exactly once, with the unchanged 200 by 100, and the
  // move reports Moved at least once.
  w->SetBounds({40, 50, 200, 100});  // the same size
  ASSERT_EQ(r.can_resize.size(), 1u);
  EXPECT_EQ(r.can_resize[0], (seam::Size{200, 100}));
  EXPECT_GE(r.moved, 1);
  w->SetBounds({40, 50, 320, 240});
  EXPECT_EQ(r.can_resize.back(), (seam::Size{320, 240}));
  EXPECT_EQ(w->Bounds(), (seam::Rect{40, 50, 320, 240}));
  w->SetEvents(nullptr);
}

TEST(Win32Window, CloseAsksFirstAndTheFormStays) {
  auto w = Services().app.CreateForm(Design({10, 10, 200, 100}));
  Recorder r;
  w->SetEvents(&r);
  r.allow_close = false;
  SendMessageW(H(*w), WM_CLOSE, 0, 0);
  EXPECT_EQ(r.close_queries, 1);
  EXPECT_EQ(r.closes, 0);
  r.allow_close = true;
  SendMessageW(H(*w), WM_CLOSE, 0, 0);
  EXPECT_EQ(r.closes, 1);
  // Close is only reported to the events; the native window is not destroyed.
  EXPECT_TRUE(IsWindow(H(*w)));
  w->SetEvents(nullptr);
}

TEST(Win32Window, ColorKeyMakesALayeredWindowWithThatStyleAlone) {
  auto w = Services().app.CreateForm(Design({10, 10, 200, 100}));
  // The extended style is seeded with tool-window and topmost bits, and the check below ignores
  // WS_EX_TOPMOST, so it requires SetColorKey to leave WS_EX_LAYERED and drop the tool-window bit.
  SetWindowLongW(H(*w), GWL_EXSTYLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  w->SetColor({0, 255, 0});
  w->SetColorKey({0, 255, 0});
  EXPECT_EQ(GetWindowLongW(H(*w), GWL_EXSTYLE) & ~WS_EX_TOPMOST, WS_EX_LAYERED);
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(H(*w), &key, &alpha, &flags));
  EXPECT_EQ(key, RGB(0, 255, 0));
  // Only the colour key is set, with no alpha flag.
  EXPECT_EQ(flags, DWORD(LWA_COLORKEY));
}

TEST(Win32Window, TheSkinIsPresentedAtItsOwnSize) {
  auto w = Services().app.CreateForm(Design({30, 40, 100, 100}));
  w->MakeLayered();
  EXPECT_TRUE(GetWindowLongW(H(*w), GWL_EXSTYLE) & WS_EX_LAYERED);
  // Presenting the image keeps left and top but resizes the window to the image; a missing
  // resource throws ResourceError instead of returning false.
  ASSERT_TRUE(w->PresentLayeredImage("Background", "png"));
  seam::Rect b = w->Bounds();
  EXPECT_EQ(b.left, 30);
  EXPECT_EQ(b.top, 40);
  EXPECT_GT(b.width, 1000);  // the skin's size, not the design's
  EXPECT_GT(b.height, 500);
  EXPECT_THROW(w->PresentLayeredImage("NoSuchSkin", "png"), seam::ResourceError);
}

// The skin's size differs from the design's: the window is centred at the
// size it has when first shown, and its owned windows are told of the move.
TEST(Win32Window, ACentredSkinIsCentredAtItsOwnSizeWhenShown) {
  // 1175 by 556 is the design size, which the skin's size differs from, as the check on width
  // shows.
  seam::FormDesign d = Design({586, 260, 1175, 556});
  d.center_on_screen = true;
  auto w = Services().app.CreateForm(d);
  Recorder r;
  w->SetEvents(&r);
  w->MakeLayered();
  ASSERT_TRUE(w->PresentLayeredImage("Background", "png"));
  w->Show();
  seam::Rect b = w->Bounds();
  EXPECT_NE(b.width, 1175);
  EXPECT_EQ(b.left, (GetSystemMetrics(SM_CXSCREEN) - b.width) / 2);
  EXPECT_EQ(b.top, (GetSystemMetrics(SM_CYSCREEN) - b.height) / 2);
  // The centring on Show is a move, so Moved has fired.
  EXPECT_GT(r.moved, 0);
  w->SetEvents(nullptr);
}

TEST(Win32Window, PressesGoToTheControlUnderThePointerOrToTheSurface) {
  auto w = Services().app.CreateForm(Design({10, 10, 300, 200}));
  Recorder r;
  w->SetEvents(&r);
  ControlRecorder c;
  // The image spans 100..126 by 50..76, so pointer (105, 60) is (5, 10) inside it. While captured,
  // (140, 90) is reported as (40, 40) though outside; (101, 51) gives the double click at (1, 1)
  // and the right press at (102, 52) gives (2, 2) with button 1. Moving to (5, 5) then leaves it.
  auto image = w->AddImage("button", {100, 50, 27, 27}, "main/close.png", false);
  image->SetEvents(&c);
  // The label gets no events, which the end of this test relies on.
  auto label = w->AddLabel("label", {10, 150}, "QuessaThornvale", {"宋体", 16, true}, false);
  SendMessageW(H(*w), WM_MOUSEMOVE, 0, Point(105, 60));
  SendMessageW(H(*w), WM_LBUTTONDOWN, MK_LBUTTON, Point(105, 60));
  image->CaptureMouse();
  SendMessageW(H(*w), WM_LBUTTONUP, 0, Point(140, 90));  // captured: outside still reaches it
  image->ReleaseMouse();
  SendMessageW(H(*w), WM_LBUTTONDBLCLK, MK_LBUTTON, Point(101, 51));
  SendMessageW(H(*w), WM_RBUTTONDOWN, MK_RBUTTON, Point(102, 52));
  SendMessageW(H(*w), WM_MOUSEMOVE, 0, Point(5, 5));
  EXPECT_EQ(c.calls, (std::vector<std::string>{"enter", "mousedown 0 5,10", "down 5,10", "up 40,40",
                                               "double 1,1", "mousedown 1 2,2", "leave"}));
  // The bare surface: any button raises MouseDown, a left double click DoubleClick.
  SendMessageW(H(*w), WM_MBUTTONDOWN, MK_MBUTTON, Point(7, 8));
  // A left double click on the bare surface raises DoubleClick only: downs still holds just the
  // middle press.
  SendMessageW(H(*w), WM_LBUTTONDBLCLK, MK_LBUTTON, Point(9, 9));
  ASSERT_EQ(r.downs.size(), 1u);
  EXPECT_EQ(r.downs[0].first, seam::MouseButton::Middle);
  EXPECT_EQ(r.downs[0].second, (seam::Point{7, 8}));
  EXPECT_EQ(r.double_clicks, 1);
  // A control without events (a label) hands its presses to the form.
  EXPECT_EQ(label->Bounds().left, 10);
  EXPECT_GT(label->Bounds().width, 0);
  // (12, 152) lies on the label, yet the form gets the press in its own coordinates, because the
  // label has no events.
  SendMessageW(H(*w), WM_RBUTTONDOWN, MK_RBUTTON, Point(12, 152));
  ASSERT_EQ(r.downs.size(), 2u);
  EXPECT_EQ(r.downs[1].first, seam::MouseButton::Right);
  EXPECT_EQ(r.downs[1].second, (seam::Point{12, 152}));
  image->SetEvents(nullptr);
  w->SetEvents(nullptr);
}

TEST(Win32Window, AHiddenWindowTakesItsStateAtTheNextShowing) {
  auto w = Services().app.CreateForm(Design({10, 10, 300, 200}));
  // While hidden the state is only stored and the window stays hidden; Show applies it, and going
  // back to Normal restores the design bounds.
  w->SetState(seam::WindowState::Maximized);
  EXPECT_FALSE(w->Visible());
  EXPECT_EQ(w->State(), seam::WindowState::Maximized);
  w->Show();
  EXPECT_TRUE(IsZoomed(H(*w)));
  w->SetState(seam::WindowState::Normal);
  EXPECT_FALSE(IsZoomed(H(*w)));
  EXPECT_EQ(w->Bounds(), (seam::Rect{10, 10, 300, 200}));
}

TEST(Win32Window, HotKeyIsRegisteredAndReleasedAlsoFromAnotherThread) {
  auto w = Services().app.CreateForm(Design({10, 10, 100, 100}));
  auto other = Services().app.CreateForm(Design({10, 10, 100, 100}));
  // The atom doubles as the hot key id; the worker thread finds the same number again by name
  // through GlobalFindAtomA.
  const std::uint16_t atom = Services().system.AddGlobalAtom("Win32BackendTest_HotKey");
  ASSERT_NE(atom, 0);
  ASSERT_TRUE(w->RegisterHotKey(atom, 0, VK_F9));
  // Taken: nobody else gets F9 now.
  EXPECT_FALSE(RegisterHotKey(H(*other), 1, 0, VK_F9));
  // The self-updater ends the process from a worker thread.
  bool released = false;
  // The worker unregisters the key through the seam window, not through its own message queue.
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        static_cast<seam::Window*>(p)->UnregisterHotKey(
            int(GlobalFindAtomA("Win32BackendTest_HotKey")));
        return 0;
      },
      w.get(), 0, nullptr);
  // released is assigned inside the predicate, so it records whether the worker finished before
  // PumpUntil gave up; the GUI thread keeps its message loop running meanwhile instead of
  // blocking.
  win32_test::PumpUntil([&] { return released = WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; });
  CloseHandle(worker);
  ASSERT_TRUE(released);
  // The key is free again for another window.
  EXPECT_TRUE(RegisterHotKey(H(*other), 1, 0, VK_F9));
  UnregisterHotKey(H(*other), 1);
  Services().system.DeleteGlobalAtom(atom);
  // Deleting the atom removes it from the global table.
  EXPECT_EQ(GlobalFindAtomA("Win32BackendTest_HotKey"), 0);
}

TEST(Win32Window, TimerFiresOnTheMessageLoop) {
  auto timer = Services().app.CreateTimer();
  int ticks = 0;
  // Configured while disabled, the timer must not tick during 200 ms of pumping; only enabling it
  // makes ticks arrive through the message loop.
  timer->SetEnabled(false);
  timer->SetInterval(30);
  timer->SetHandler([&] { ++ticks; });
  EXPECT_FALSE(win32_test::PumpUntil([&] { return ticks > 0; }, 200));
  timer->SetEnabled(true);
  EXPECT_TRUE(win32_test::PumpUntil([&] { return ticks > 0; }));
  timer->SetEnabled(false);
}

// The game window's frame through the real window procedure.
struct Host : gamewindow::GameHost {
  // A stub host: the frame test needs neither the click nor a menu.
  void F51Click() override {}
  seam::PopupMenu* CommandMenu() override { return nullptr; }
};

TEST(Win32GameWindow, FrameAnswersThroughTheRealWindowProcedure) {
  auto main_window = Services().app.CreateForm(Design({200, 100, 1175, 556}));
  Host host;
  gamewindow::TGame game(Services(), host, *main_window);
  HWND h = H(game.Form());
  seam::Rect b = game.Form().Bounds();
  // The game form has its own size, not the 1175 by 556 of the main window's design.
  EXPECT_EQ(b.width, 1283);
  EXPECT_EQ(b.height, 637);
  // The game form shares the main window's owner, the application window.
  EXPECT_EQ(GetWindow(h, GW_OWNER), GetWindow(H(*main_window), GW_OWNER));
  // Takes a point relative to the form and adds its left and top, since WM_NCHITTEST carries
  // screen coordinates.
  auto hit = [&](int x, int y) {
    return SendMessageW(h, WM_NCHITTEST, 0, Point(b.left + x, b.top + y));
  };
  // Points a few pixels from an edge hit its border, points near two edges the corner, and (600,
  // 300) the client area.
  EXPECT_EQ(hit(2, 300), HTLEFT);
  EXPECT_EQ(hit(b.width - 2, 300), HTRIGHT);
  EXPECT_EQ(hit(2, 2), HTTOPLEFT);
  EXPECT_EQ(hit(b.width - 2, b.height - 2), HTBOTTOMRIGHT);
  EXPECT_EQ(hit(600, b.height - 3), HTBOTTOM);
  EXPECT_EQ(hit(600, 300), HTCLIENT);
  MINMAXINFO info{};
  SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Maximizing covers the full screen width but only the height of the work area.
  EXPECT_EQ(info.ptMaxSize.x, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info.ptMaxSize.y, area.bottom - area.top);
  // Resizing lays the browser out below the title bar.
  game.Form().SetBounds({b.left, b.top, 900, 500});
  // At 900 by 500 the browser sits one pixel in from the left, right and bottom and below a
  // 26-pixel title bar: width 900 - 2 = 898, height 500 - 26 - 1 = 473.
  EXPECT_EQ(game.Browser().Bounds(), (seam::Rect{1, 26, 898, 473}));
}

}  // namespace

namespace {

// Filled by the player thread: the box's handle, the id of the thread that owns it, and whether it
// is topmost.
struct BoxSearch {
  DWORD thread = 0;
  HWND found = nullptr;
  bool topmost = false;
};

// EnumWindows callback: matches the box by its caption, read into a 32-character buffer, and
// returns FALSE to stop the enumeration at the first match.
BOOL CALLBACK FindBox(HWND hwnd, LPARAM lp) {
  auto* search = reinterpret_cast<BoxSearch*>(lp);
  wchar_t caption[32] = L"";
  GetWindowTextW(hwnd, caption, 32);
  if (wcscmp(caption, L"询问") == 0) {
    search->found = hwnd;
    search->thread = GetWindowThreadProcessId(hwnd, nullptr);
    return FALSE;
  }
  return TRUE;
}

// The self-updater asks from its worker thread with a system-modal box: it
// runs on that thread, above every window, while the GUI thread goes on; a
// third thread plays the player.
TEST(Win32Application, ASystemModalQuestionFromAWorkerIsAnswered) {
  Services();  // opened here: this is the GUI thread
  struct Ask {
    DWORD thread = 0;
    int answer = 0;
  } ask;
  // The worker stores its own thread id, then stays inside ShowMessageBox until the box is
  // answered.
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* a = static_cast<Ask*>(p);
        a->thread = GetCurrentThreadId();
        a->answer = Services().app.ShowMessageBox(
            "发现新版本，是否更新游戏？", "询问",
            seam::box::kYesNo | seam::box::kIconQuestion | seam::box::kSystemModal);
        return 0;
      },
      &ask, 0, nullptr);
  BoxSearch search;
  HANDLE player = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* s = static_cast<BoxSearch*>(p);
        // Polls for up to 500 rounds of 20 ms, about ten seconds, until the box appears.
        for (int i = 0; i < 500 && !s->found; ++i) {
          EnumWindows(FindBox, reinterpret_cast<LPARAM>(s));
          if (!s->found) Sleep(20);
        }
        if (s->found) {
          s->topmost = (GetWindowLongW(s->found, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
          // Posting WM_COMMAND with IDYES answers the box as a click on Yes would.
          PostMessageW(s->found, WM_COMMAND, IDYES, 0);
        }
        return 0;
      },
      &search, 0, nullptr);
  // The GUI thread keeps pumping its own messages while the worker waits on the box.
  EXPECT_TRUE(
      win32_test::PumpUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
  WaitForSingleObject(player, 15000);
  CloseHandle(player);
  CloseHandle(worker);
  ASSERT_NE(search.found, nullptr);
  // The box belongs to the worker's thread, not the GUI thread, and the system-modal flag made it
  // topmost.
  EXPECT_EQ(search.thread, ask.thread);
  EXPECT_TRUE(search.topmost);
  EXPECT_EQ(ask.answer, seam::box::kIdYes);
}

}  // namespace
