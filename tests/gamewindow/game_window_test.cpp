/*
 * Tests the game window against a fake platform. Each GameTest builds a main window, hands it with
 * a Host to TGame, then clears the platform log so that only the test's own actions are recorded.
 * Tests drive the window through the form's event handlers, presses on named images and raised
 * browser events. They read results back from the fake's log, window bounds and termination flag,
 * and from the Host's refresh counter. Page functions are entries in the fake browser's page map,
 * so each case picks what a function returns or whether it exists at all.
 */
#include "gamewindow/GameWindowUnit.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "gamewindow/game_frame.h"

namespace seam {
// gtest finds PrintTo by argument-dependent lookup, so it must stay in HitCode's namespace;
// failure messages then show the code as a number.
void PrintTo(HitCode code, std::ostream* os) { *os << "hit code " << static_cast<int>(code); }
}  // namespace seam

namespace gamewindow {
namespace {

using seam::HitCode;
using seam::ScriptValue;

// Counts F51Click calls in refreshes and supplies a popup menu created under the name PopupMenu,
// so the tool menu shows in the log as "PopupMenu.Popup x,y".
class Host : public GameHost {
 public:
  explicit Host(fake::Platform& p) : menu_(p.CreatePopupMenu("PopupMenu")) {}
  void F51Click() override { ++refreshes; }
  seam::PopupMenu* CommandMenu() override { return menu_.get(); }
  int refreshes = 0;

 private:
  std::unique_ptr<seam::PopupMenu> menu_;
};

// The main window sits at 100,50 with size 1191x549; the centring and clamping expectations below
// are computed from these numbers.
class GameTest : public ::testing::Test {
 protected:
  GameTest() {
    seam::FormDesign design;
    design.name = "BgWindow";
    design.bounds = {100, 50, 1191, 549};
    main_window = p.CreateForm(design);
    game = std::make_unique<TGame>(p.seam(), host, *main_window);
    p.log.Clear();
  }
  fake::FakeWindow& form() { return p.Form("Game"); }
  fake::FakeBrowser& browser() { return p.Browser("EwbCore1"); }
  seam::Rect Rect(const char* image) { return p.Image(image).Bounds(); }

  // Members initialise in declaration order, so p exists before host builds its menu from it, and
  // game, declared last, is destroyed first while host and p still exist.
  fake::Platform p;
  Host host{p};
  std::unique_ptr<seam::Window> main_window;
  std::unique_ptr<TGame> game;
};

// Fields go in the order kind, text, number, boolean; Nothing is the default-constructed value.
ScriptValue Text(const char* s) { return {ScriptValue::Kind::String, s, 0, false}; }
ScriptValue Number(double n) { return {ScriptValue::Kind::Number, "", n, false}; }
ScriptValue Boolean(bool b) { return {ScriptValue::Kind::Boolean, "", 0, b}; }
ScriptValue Nothing() { return {}; }

// ---- Frame

TEST(FrameHitTest, ListedPointsOfTheDesignSize) {
  struct Case {
    int x, y;
    HitCode code;
  } cases[] = {
      {5, 5, HitCode::TopLeft},       {9, 9, HitCode::TopLeft},       {10, 9, HitCode::Client},
      {1273, 5, HitCode::TopRight},   {1272, 5, HitCode::Client},     {1278, 300, HitCode::Right},
      {5, 630, HitCode::BottomLeft},  {600, 627, HitCode::Bottom},    {600, 626, HitCode::Client},
      {600, 2, HitCode::Client},      {5, 300, HitCode::Left},        {1280, 630, HitCode::BottomRight},
      {1282, 636, HitCode::BottomRight}, {0, 0, HitCode::TopLeft},    {1283, 300, HitCode::Client},
      // The close button's rightmost pixels lie in the right band and corner.
      {1277, 3, HitCode::TopRight},   {1277, 15, HitCode::Right},     {1272, 15, HitCode::Client},
  };
  // At the design size 1283x637 the corners are 10 pixels deep: x 1273 (1283-10) starts the
  // top-right corner, y 627 (637-10) starts the bottom band, and x 1283 falls outside the window,
  // giving Client; there is no top band.
  for (const Case& c : cases)
    EXPECT_EQ(FrameHitTest(c.x, c.y, 1283, 637), c.code) << c.x << "," << c.y;
}

TEST(FrameHitTest, TinyWindowsLetTheEarlierRectangleWin) {
  struct Case {
    int x, y, W, H;
    HitCode code;
  } cases[] = {
      {5, 5, 15, 15, HitCode::TopLeft},       // also in every other corner
      {12, 12, 15, 15, HitCode::BottomRight},  // also top-right and bottom-left
      {12, 3, 15, 15, HitCode::TopRight},
      {3, 7, 15, 15, HitCode::TopLeft},        // also bottom-left
      {3, 14, 15, 15, HitCode::BottomLeft},
      {5, 5, 8, 8, HitCode::TopLeft},
      {100, 5, 200, 12, HitCode::Bottom},      // a low window: the bottom band reaches the top
  };
  // The rectangles overlap when the window is tiny, and the one tested first wins: top-left beats
  // every other corner. In the 200x12 window the bottom band starts at y 2 (12-10), so y 5 is
  // Bottom.
  for (const Case& c : cases)
    EXPECT_EQ(FrameHitTest(c.x, c.y, c.W, c.H), c.code) << c.x << "," << c.y << " in " << c.W << "x" << c.H;
}

// HitTest takes screen points, so the frame offsets 5,5 and 600,627 are added to the form's
// origin. Once maximised, even 1915,1035 answers Client, though in a 1920x1040 frame it would fall
// in the bottom-right corner.
TEST_F(GameTest, HitTestUsesScreenPointsAndAnswersClientWhenMaximised) {
  seam::Rect r = form().Bounds();
  EXPECT_EQ(form().events()->HitTest({r.left + 5, r.top + 5}), HitCode::TopLeft);
  EXPECT_EQ(form().events()->HitTest({r.left + 600, r.top + 627}), HitCode::Bottom);
  form().SetState(seam::WindowState::Maximized);
  EXPECT_EQ(form().events()->HitTest({0, 0}), HitCode::Client);
  EXPECT_EQ(form().events()->HitTest({1915, 1035}), HitCode::Client);
}

TEST_F(GameTest, CentredOverTheMainWindowClampedToTheScreen) {
  // Centring with integer division: left = 100 + (-92)/2 = 54 and top = 50 + (-88)/2 = 6.
  EXPECT_EQ(form().Bounds(), (seam::Rect{100 + (1191 - 1283) / 2, 50 + (549 - 637) / 2, 1283, 637}));
  seam::FormDesign design;
  design.name = "Small";
  design.bounds = {0, 0, 400, 300};
  auto small = p.CreateForm(design);
  Host other(p);
  // The old TGame is reset before the new one is built against the 400x300 window and a second
  // Host. Centring there would give a negative origin, (400-1283)/2 = -441, which is clamped to
  // 0,0.
  game.reset();
  game = std::make_unique<TGame>(p.seam(), other, *small);
  EXPECT_EQ(form().Bounds(), (seam::Rect{0, 0, 1283, 637}));
}

TEST_F(GameTest, MaximisedSizeIsScreenWidthByWorkAreaHeight) {
  p.screen_width = 1600;
  p.work_area = {0, 40, 1560, 860};
  // The width comes from the screen width and the height from the work area's height, not from its
  // 1560 width.
  EXPECT_EQ(form().events()->MaxSize(), (seam::Size{1600, 860}));
}

TEST_F(GameTest, LayoutAfterResizeMaximiseAndRestore) {
  // The browser is inset 1 on the sides, 26 at the top and 1 at the bottom (H-27). The buttons
  // step 24 in from the right edge and the hook sits 164 in, so 1283-164 = 1119 at creation.
  auto expect_layout = [&](int W, int H, const char* when) {
    EXPECT_EQ(browser().Bounds(), (seam::Rect{1, 26, W - 2, H - 27})) << when;
    EXPECT_EQ(Rect("imgbtn_CloseButton").left, W - 24) << when;
    EXPECT_EQ(Rect("imgbtn_Maximize").left, W - 48) << when;
    EXPECT_EQ(Rect("imgbtn_Minimize").left, W - 72) << when;
    EXPECT_EQ(Rect("imgbtn_tool").left, W - 96) << when;
    EXPECT_EQ(Rect("imgbtn_hook").left, W - 164) << when;
    EXPECT_EQ(Rect("imgbtn_hook").top, 3) << when;
    EXPECT_EQ(Rect("TitleBar").width, W) << when;
  };
  expect_layout(1283, 637, "created");
  EXPECT_EQ(Rect("imgbtn_hook").left, 1119);
  form().ResizeTo(900, 500);
  expect_layout(900, 500, "resized");
  form().SetState(seam::WindowState::Maximized);
  // Maximised, the fake gives 1920x1040. Restoring brings back 900x500, the size set just before
  // maximising, not the created size.
  expect_layout(1920, 1040, "maximised");
  form().SetState(seam::WindowState::Normal);
  expect_layout(900, 500, "restored");
  EXPECT_EQ(Rect("Image1"), (seam::Rect{8, 0, 25, 25}));
}

TEST_F(GameTest, ToggleFromTitleBarWindowAndButton) {
  struct Way {
    const char* name;
    std::function<void()> act;
  } ways[] = {
      {"title bar", [&] { p.Image("TitleBar").DoubleClickPress(); }},
      {"window", [&] { form().events()->DoubleClick({300, 300}); }},
      {"button",
       [&] {
         p.Image("imgbtn_Maximize").Press();
         p.Image("imgbtn_Maximize").Release();
       }},
  };
  // Each way runs twice and must leave the window Normal again, because the next way begins from
  // that state. Maximised, the close button lands at 1920-24.
  for (const Way& w : ways) {
    w.act();
    EXPECT_EQ(form().State(), seam::WindowState::Maximized) << w.name;
    EXPECT_EQ(Rect("imgbtn_CloseButton").left, 1920 - 24) << w.name;
    w.act();
    EXPECT_EQ(form().State(), seam::WindowState::Normal) << w.name;
  }
}

// The platforms hand presses on the caption text and the emblem to the
// window itself; there they neither drag nor toggle the window.
TEST_F(GameTest, CaptionAndEmblemAreInert) {
  const seam::Rect caption = p.Label("Label1").Bounds();
  ASSERT_GT(caption.width, 0);
  struct Spot {
    const char* what;
    seam::Point point;
    bool inert;
  } spots[] = {
      {"emblem", {8, 0}, true},
      {"emblem's far corner", {32, 24}, true},
      {"caption", {caption.left + 1, caption.top + 1}, true},
      {"caption's end", {caption.left + caption.width - 1, caption.top + caption.height - 1}, true},
      {"right of the caption", {caption.left + caption.width, caption.top + 1}, false},
      {"below the emblem", {20, 25}, false},
  };
  // Image1 covers 8..32 by 0..24, so 20,25 lies just below it. The caption's last inner pixel is
  // left+width-1. A spot that is not inert both starts a move and maximises on the double click,
  // so the window is restored before the next spot.
  for (const Spot& s : spots) {
    p.log.Clear();
    form().events()->MouseDown(seam::MouseButton::Left, s.point);
    form().events()->DoubleClick(s.point);
    EXPECT_EQ(p.log.Starting("Game.BeginMove").empty(), s.inert) << s.what;
    EXPECT_EQ(form().State() == seam::WindowState::Normal, s.inert) << s.what;
    if (form().State() != seam::WindowState::Normal) form().SetState(seam::WindowState::Normal);
  }
}

TEST_F(GameTest, DragOnlyWhenNormal) {
  for (auto button : {seam::MouseButton::Left, seam::MouseButton::Right, seam::MouseButton::Middle}) {
    form().events()->MouseDown(button, {300, 300});
    p.Image("TitleBar").MouseDown(button);
  }
  // Three buttons on two targets give six entries, each logged as a caption move, so every mouse
  // button drags.
  EXPECT_EQ(p.log.Starting("Game.BeginMove"), std::vector<std::string>(6, "Game.BeginMove caption"));
  p.log.Clear();
  form().SetState(seam::WindowState::Maximized);
  form().events()->MouseDown(seam::MouseButton::Left, {300, 300});
  p.Image("TitleBar").MouseDown(seam::MouseButton::Left);
  form().SetState(seam::WindowState::Minimized);
  form().events()->MouseDown(seam::MouseButton::Left, {300, 300});
  // Maximised and minimised windows log no move, from the form or from the title bar.
  EXPECT_TRUE(p.log.Starting("Game.BeginMove").empty());
}

TEST_F(GameTest, MinimiseAndToolMenu) {
  p.Image("imgbtn_Minimize").Press();
  p.Image("imgbtn_Minimize").Release();
  p.cursor = {777, 12};
  p.Image("imgbtn_tool").Press();
  p.Image("imgbtn_tool").Release();
  EXPECT_EQ(p.log.Starting("app.Minimize").size(), 1u);
  // The menu pops at the platform cursor, 777,12, not at the tool button.
  EXPECT_EQ(p.log.Starting("PopupMenu.Popup"), std::vector<std::string>{"PopupMenu.Popup 777,12"});
}

TEST_F(GameTest, CaptionRule) {
  struct Step {
    const char* title;
    const char* caption;
  } steps[] = {
      {"Loading", "QuessaThornvale"},
      {"Thornvale - 服务器 7", "Thornvale - 服务器 7"},
      {"", "Thornvale - 服务器 7"},
      {"Other page", "Thornvale - 服务器 7"},
      {"thornvale", "Thornvale - 服务器 7"},
      {"BlackThorns", "BlackThorns"},
  };
  EXPECT_EQ(game->Caption(), "QuessaThornvale");
  // Steps run in order, and each expected caption depends on those before it: an empty title,
  // "Other page" and lower-case "thornvale" keep the caption last taken, while "BlackThorns"
  // replaces it.
  for (const Step& s : steps) {
    browser().RaiseTitle(s.title);
    EXPECT_EQ(game->Caption(), s.caption) << s.title;
  }
}

// ---- Page bridge

TEST_F(GameTest, ConfirmQuitByThePageAnswer) {
  struct Case {
    const char* name;
    std::function<ScriptValue(const std::string&)> page;  // none: no such function
    bool asks;
  } cases[] = {
      {"text 1", [](const std::string&) { return Text("1"); }, false},
      {"number 1", [](const std::string&) { return Number(1); }, false},
      {"text 0", [](const std::string&) { return Text("0"); }, true},
      {"empty text", [](const std::string&) { return Text(""); }, true},
      {"text with a space", [](const std::string&) { return Text(" 1"); }, true},
      {"leading zero", [](const std::string&) { return Text("01"); }, true},
      {"number 1.5", [](const std::string&) { return Number(1.5); }, true},
      {"true", [](const std::string&) { return Boolean(true); }, true},
      {"nothing", [](const std::string&) { return Nothing(); }, true},
      {"script error", [](const std::string&) -> ScriptValue { throw seam::ScriptError("boom"); }, true},
      {"missing function", nullptr, true},
  };
  // Only text "1" and the number 1 skip the question. Near misses such as " 1", "01", 1.5 and
  // true, no value, a thrown ScriptError and a missing function all ask. The program quits only
  // when it asks and the answer is Yes.
  for (const Case& c : cases) {
    for (int answer : {seam::box::kIdYes, seam::box::kIdNo}) {
      fake::Platform& q = p;
      q.log.Clear();
      q.terminated = false;
      q.message_box_answer = answer;
      browser().page.clear();
      // With no page callback the map stays empty, so getTips does not exist.
      if (c.page) browser().page["getTips"] = c.page;
      bool result = game->ConfirmQuit();
      bool quits = c.asks && answer == seam::box::kIdYes;
      EXPECT_EQ(result, quits) << c.name;
      EXPECT_EQ(q.terminated, quits) << c.name;
      // getTips is called exactly once, with an empty argument, in every case, including when it
      // is missing.
      EXPECT_EQ(q.log.Starting("EwbCore1.Call"), std::vector<std::string>{"EwbCore1.Call getTips(\"\")"});
      std::vector<std::string> asked = q.log.Starting("app.MessageBox");
      EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << c.name;
      if (!asked.empty()) {
        EXPECT_EQ(asked[0], "app.MessageBox 正在游戏中，是否确认退出系统？ | 询问 | 36");
      }
    }
  }
}

TEST_F(GameTest, CloseButtonAndCloseQueryGoThroughConfirmQuit) {
  p.message_box_answer = seam::box::kIdNo;
  p.Image("imgbtn_CloseButton").Press();
  p.Image("imgbtn_CloseButton").Release();
  EXPECT_FALSE(p.terminated);
  bool can_close = true;
  form().events()->CloseQuery(can_close);
  EXPECT_FALSE(can_close);
  p.message_box_answer = seam::box::kIdYes;
  can_close = true;
  form().events()->CloseQuery(can_close);
  EXPECT_TRUE(can_close);
  EXPECT_TRUE(p.terminated);
  // getTips is absent here, so each of the three attempts asks: the button and both CloseQuery
  // calls.
  EXPECT_EQ(p.log.Starting("app.MessageBox").size(), 3u);
}

TEST_F(GameTest, HookButtonCallsThePageQuietly) {
  p.Image("imgbtn_hook").Press();
  // The first press comes before ShowOffLineHook exists; it is still logged as a call and raises
  // nothing. Both presses make two calls, and the second passes an empty argument.
  p.Image("imgbtn_hook").Release();
  std::string argument = "unset";
  browser().page["ShowOffLineHook"] = [&](const std::string& a) {
    argument = a;
    return Nothing();
  };
  p.Image("imgbtn_hook").Press();
  p.Image("imgbtn_hook").Release();
  EXPECT_EQ(argument, "");
  EXPECT_EQ(p.log.Starting("EwbCore1.Call ShowOffLineHook").size(), 2u);
  EXPECT_TRUE(p.log.Starting("app.").empty());
}

TEST_F(GameTest, CloseTrueEndsTheProgramWithoutAQuestion) {
  struct Case {
    const char* url;
    bool ends;
  } cases[] = {
      {"http://game/logout?close=true", true},
      {"http://game/frame?x=1&close=true&y=2", true},
      {"http://game/a?notclose=trueish", true},
      {"http://game/logout?CLOSE=TRUE", false},
      {"http://game/logout?close=false", false},
      {"http://game/play", false},
  };
  browser().page["getTips"] = [](const std::string&) { return Text("0"); };
  // "close=true" anywhere in the address ends the program, even inside "notclose=trueish", and the
  // match is case-sensitive. getTips answers "0", which would ask, yet no box and no page call are
  // logged, so this ending bypasses ConfirmQuit.
  for (const Case& c : cases) {
    p.terminated = false;
    EXPECT_EQ(browser().RaiseNavigate(c.url), c.ends) << c.url;
    EXPECT_EQ(p.terminated, c.ends) << c.url;
  }
  EXPECT_TRUE(p.log.Starting("app.MessageBox").empty());
  EXPECT_TRUE(p.log.Starting("EwbCore1.Call").empty());
}

// A game page that cannot be loaded: our page, whose title leaves the
// caption alone, and the refresh tries the game address until a page loads.
TEST_F(GameTest, AGamePageThatCannotBeLoadedShowsOurPageAndTheRefreshTriesItsAddress) {
  const std::string url = "http://game/play.php?game_id=1&wd_entergame=1";
  // After the navigation error the fake shows its own page, and that page's title leaves the
  // caption unchanged.
  game->Navigate(url);
  browser().RaiseNavigateError(url, 0);
  EXPECT_TRUE(p.log.Contains("EwbCore1.ShowPage 无法连接游戏服务器"));
  browser().RaiseTitle("无法连接游戏服务器");
  EXPECT_EQ(game->Caption(), "QuessaThornvale");
  p.log.Clear();
  // Until a document completes, a refresh navigates to the failed game address; afterwards it is a
  // plain browser refresh.
  game->RefreshPage();
  EXPECT_EQ(p.log.Starting("EwbCore1."), std::vector<std::string>{"EwbCore1.Navigate " + url});
  browser().RaiseDocumentComplete(url);
  p.log.Clear();
  game->RefreshPage();
  EXPECT_EQ(p.log.Starting("EwbCore1."), std::vector<std::string>{"EwbCore1.Refresh"});
}

TEST_F(GameTest, KeyRoute) {
  constexpr seam::WindowId kInBrowser = 0x700, kElsewhere = 0x701;
  browser().dialog_targets = {kInBrowser};
  struct Case {
    const char* name;
    seam::WindowId target;
    unsigned id;
    unsigned key;
    bool busy;
    bool consumes;
    bool handled;
    int offers;
    int refreshes;
  } cases[] = {
      {"F5 down", kInBrowser, seam::msg::kKeyDown, seam::vk::kF5, false, true, true, 1, 1},
      {"F5 up", kInBrowser, seam::msg::kKeyUp, seam::vk::kF5, false, true, true, 1, 1},
      {"F5 not consumed", kInBrowser, seam::msg::kKeyDown, seam::vk::kF5, false, false, false, 1, 1},
      {"F5 while busy", kInBrowser, seam::msg::kKeyUp, seam::vk::kF5, true, true, true, 0, 0},
      {"Enter consumed", kInBrowser, seam::msg::kKeyDown, seam::vk::kReturn, false, true, true, 1, 0},
      {"Enter not consumed", kInBrowser, seam::msg::kKeyUp, seam::vk::kReturn, false, false, false, 1, 0},
      {"Tab", kInBrowser, seam::msg::kKeyDown, 0x09, false, true, true, 0, 0},
      {"letter", kInBrowser, seam::msg::kKeyDown, 'A', false, true, true, 0, 0},
      {"F5 as a character", kInBrowser, 0x0102, seam::vk::kF5, false, true, true, 0, 0},
      {"above 255", kInBrowser, seam::msg::kKeyDown, 0x174, false, true, true, 0, 0},
      {"other window", kElsewhere, seam::msg::kKeyDown, seam::vk::kF5, false, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    p.log.Clear();
    host.refreshes = 0;
    browser().busy = c.busy;
    browser().accelerator_consumes = c.consumes;
    // handled starts as the opposite of the expected value, so each case proves that the call
    // writes it.
    bool handled = !c.handled;
    // Only key-down and key-up of F5 or Return aimed at a browser dialog target are offered to the
    // browser, and handled follows whether the browser consumed the key. F5 also refreshes the
    // host even when not consumed. A busy browser gets no offer, yet the key still counts as
    // handled. Keys sent to other windows are not handled.
    game->ApplicationEvents1Message({c.target, c.id, c.key, 0}, handled);
    EXPECT_EQ(handled, c.handled) << c.name;
    EXPECT_EQ(static_cast<int>(p.log.Starting("EwbCore1.OfferAccelerator").size()), c.offers) << c.name;
    EXPECT_EQ(host.refreshes, c.refreshes) << c.name;
  }
}

TEST_F(GameTest, InPlaceActiveObjectIsObtainedOnceAndNeededForKeys) {
  constexpr seam::WindowId kInBrowser = 0x700;
  browser().dialog_targets = {kInBrowser};
  browser().accelerator_available = false;
  bool handled = false;
  game->ApplicationEvents1Message({kInBrowser, seam::msg::kKeyDown, seam::vk::kF5, 0}, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(host.refreshes, 0) << "no accelerator handling without the object";
  browser().accelerator_available = true;
  // Three messages in all, but only two acquisitions: the first call, without the object, tries
  // and fails, the second obtains it, and the third reuses it.
  game->ApplicationEvents1Message({kInBrowser, seam::msg::kKeyDown, seam::vk::kF5, 0}, handled);
  game->ApplicationEvents1Message({kInBrowser, seam::msg::kKeyUp, seam::vk::kF5, 0}, handled);
  EXPECT_EQ(host.refreshes, 2);
  EXPECT_EQ(p.log.Starting("EwbCore1.AcquireAcceleratorTarget").size(), 2u);
}

}  // namespace
}  // namespace gamewindow
