/*
 * Checks the tray notification icon. TIconManager registers a callback message and a sink window
 * that the shell reports mouse messages to. Each TTrayNotifyIcon turns those reports into click,
 * double-click and menu events, and sends add, modify and delete notifications carrying its hint
 * and icon. The fake platform's timer stands in for the double-click wait, and tests tick it by
 * hand to decide when a single click fires.
 */
#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "skin/TrayIcon.h"

namespace skin {
namespace {

class TrayTest : public ::testing::Test {
 protected:
  // The fake platform fills both of the manager's constructor parameters.
  TrayTest() : sink(p, p) {}
  // The shell reports a mouse message for the icon.
  void Report(unsigned mouse_message, std::uintptr_t id = 1) {
    // Delivers the report through the sink window as the shell would: the callback message, the
    // icon identity as the first parameter and the mouse message as the second. The default
    // identity 1 is treated as the icon under test, and 99 later as a foreign one.
    p.Sink().Send(sink.CallbackMessage(), id, static_cast<std::intptr_t>(mouse_message));
  }
  // The first timer the fake platform created, which the icon uses for its click delay.
  fake::FakeTimer& timer() { return p.Timer(0); }

  fake::Platform p;
  TIconManager sink;
};

TEST_F(TrayTest, ModuleRegistersItsMessageAndSinkWindowFirst) {
  EXPECT_EQ(p.log.Entries(), (std::vector<std::string>{"tray.RegisterMessage VOZ.TrayNotifyIconMsg",
                                                       "tray.CreateSinkWindow"}));
}

TEST_F(TrayTest, OneEventPerGesture) {
  TTrayNotifyIcon icon(sink);
  int clicks = 0, double_clicks = 0;
  icon.OnClick = [&] { ++clicks; };
  icon.OnDblClick = [&] { ++double_clicks; };
  EXPECT_EQ(timer().interval(), 500u) << "the system's double-click time";

  // A single click: the click comes when the double-click time has passed.
  Report(seam::msg::kLButtonDown);
  Report(seam::msg::kLButtonUp);
  EXPECT_EQ(clicks, 0);
  // The click is held on the enabled timer instead of firing on release.
  EXPECT_TRUE(timer().Enabled());
  timer().Tick();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(timer().Enabled());

  // A double click: its event at once, and the pending click is cancelled.
  Report(seam::msg::kLButtonDown);
  Report(seam::msg::kLButtonUp);
  // The double-click message fires its event at once and cancels the pending click, so the later
  // tick adds no click.
  Report(seam::msg::kLButtonDblClk);
  EXPECT_EQ(double_clicks, 1);
  Report(seam::msg::kLButtonUp);
  timer().Tick();
  EXPECT_EQ(clicks, 1);

  // The next single click is a click again.
  Report(seam::msg::kLButtonDown);
  // The timer is armed by the press itself, as the next test also shows, so the tick alone
  // completes this click without a release.
  timer().Tick();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(double_clicks, 1);
}

TEST_F(TrayTest, SecondPressDoesNotRestartTheTimer) {
  TTrayNotifyIcon icon(sink);
  Report(seam::msg::kLButtonDown);
  Report(seam::msg::kLButtonDown);
  // Only one enable is logged: a press while the wait is running leaves the timer alone instead of
  // extending the wait.
  EXPECT_EQ(p.log.Starting("timer0.SetEnabled true").size(), 1u);
}

TEST_F(TrayTest, ReportsForAnotherIdentityOrMessageAreIgnoredOrPassedOn) {
  TTrayNotifyIcon icon(sink);
  int double_clicks = 0;
  icon.OnDblClick = [&] { ++double_clicks; };
  // Identity 99 matches no icon, so the report is dropped without an event.
  Report(seam::msg::kLButtonDblClk, 99);
  EXPECT_EQ(double_clicks, 0);
  // A message other than the callback message goes to the default handling, and Send returns that
  // handling's result.
  EXPECT_EQ(p.Sink().Send(0x0010, 0, 0), 0x5EED) << "other messages get the default handling";
}

TEST_F(TrayTest, ShownWithHintIconAndRemovedOnDestruction) {
  // 64 characters, one more than the tip keeps.
  const std::string hint64(64, 'h');
  {
    TTrayNotifyIcon icon(sink);
    icon.SetHint(hint64);
    icon.SetIcon(0x42);
    EXPECT_TRUE(p.notifications.empty()) << "stored only while not visible";
    icon.SetIconVisible(true);
    icon.SetIconVisible(true);
    ASSERT_EQ(p.notifications.size(), 1u) << "the same value sends nothing";
    const seam::TrayIconData& d = p.notifications[0].second;
    EXPECT_EQ(p.notifications[0].first, seam::nim::kAdd);
    // The hint is cut to 63 characters through TrayTip before it is sent.
    EXPECT_EQ(d.tip, std::string(63, 'h'));
    EXPECT_EQ(d.icon, 0x42u);
    EXPECT_EQ(d.flags, seam::nim::kFlagMessage | seam::nim::kFlagIcon | seam::nim::kFlagTip);
    EXPECT_EQ(d.window, p.Sink().Id());
    EXPECT_EQ(d.callback_message, sink.CallbackMessage());
    icon.SetHint("new");
    // Once the icon is shown, a hint change sends a modify carrying only the tip flag.
    EXPECT_EQ(p.notifications.back().first, seam::nim::kModify);
    EXPECT_EQ(p.notifications.back().second.flags, seam::nim::kFlagTip);
  }
  // Leaving the scope destroys the icon, which sends a delete with the same identity its add used.
  EXPECT_EQ(p.notifications.back().first, seam::nim::kDelete);
  EXPECT_EQ(p.notifications.back().second.id, p.notifications.front().second.id);
}

TEST_F(TrayTest, EmptyIconShowsTheFallback) {
  TTrayNotifyIcon icon(sink);
  icon.SetIconVisible(true);
  // With no icon ever set, the add carries the platform's fallback icon.
  EXPECT_EQ(p.notifications.back().second.icon, p.fallback_icon);
}

TEST(TrayTip, SixtyThreeCharactersNeverCuttingOne) {
  EXPECT_EQ(TrayTip(std::string(63, 'a')), std::string(63, 'a'));
  EXPECT_EQ(TrayTip(std::string(100, 'a')), std::string(63, 'a'));
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "游";
  std::string expected;
  for (int i = 0; i < 63; ++i) expected += "游";
  // The limit counts characters, not bytes. Each of these characters takes several UTF-8 bytes,
  // and 63 whole ones come back with none split.
  EXPECT_EQ(TrayTip(wide), expected);
}

TEST_F(TrayTest, RightPressOpensTheMenuAtTheCursorWhileItExists) {
  TTrayNotifyIcon icon(sink);
  Report(seam::msg::kRButtonDown);
  // With no menu set, a right press logs no popup.
  EXPECT_TRUE(p.log.Starting("Menu.Popup").empty());
  std::shared_ptr<seam::PopupMenu> menu = p.CreatePopupMenu("Menu");
  icon.SetPopupMenu(menu);
  p.cursor = {1800, 1070};
  p.log.Clear();
  Report(seam::msg::kRButtonDown);
  // The sink window is made foreground before the popup opens at the reported cursor position, and
  // a message is posted to it afterwards.
  EXPECT_EQ(p.log.Entries(), (std::vector<std::string>{"sink.SetForeground", "Menu.Popup 1800,1070",
                                                       "sink.Post 400 0 0"}));
  // The icon does not keep the menu alive: once this last shared_ptr drops it, the icon has no
  // menu to open.
  menu.reset();
  p.log.Clear();
  Report(seam::msg::kRButtonDown);
  EXPECT_TRUE(p.log.Entries().empty()) << "a destroyed menu clears the property";
}

// A desktop that draws the icon's menu itself gets it once the icon and the
// menu both exist, in either order; shown only while the area shows it.
TEST_F(TrayTest, TheMenuIsOfferedToTheDesktopAndShownFollowsTheArea) {
  std::shared_ptr<seam::PopupMenu> menu = p.CreatePopupMenu("Menu");
  // Both orders of setting the menu and showing the icon are tried, each on a fresh icon.
  for (bool menu_first : {true, false}) {
    p.icon_menu = nullptr;
    TTrayNotifyIcon icon(sink);
    if (menu_first) icon.SetPopupMenu(menu);
    EXPECT_EQ(p.icon_menu, nullptr) << "no icon yet";
    EXPECT_FALSE(icon.Shown());
    icon.SetIconVisible(true);
    if (!menu_first) icon.SetPopupMenu(menu);
    EXPECT_EQ(p.icon_menu, menu.get()) << menu_first;
    EXPECT_TRUE(icon.Shown());
    // Shown reads the platform's tray state at call time, so changing the fake's flag changes the
    // answer at once.
    p.tray_shown = false;
    EXPECT_FALSE(icon.Shown());
    p.tray_shown = true;
  }
}

TEST_F(TrayTest, HideTaskShowsAndHidesTheTaskbarButtonOnChange) {
  TTrayNotifyIcon icon(sink);
  // A first SetHideTask(false) on a fresh icon logs nothing, so false is the starting value. Each
  // later call logs only on a change, with the taskbar button shown as the opposite of the value.
  icon.SetHideTask(false);
  icon.SetHideTask(true);
  icon.SetHideTask(true);
  icon.SetHideTask(false);
  EXPECT_EQ(
      p.log.Starting("tray.ShowTaskbarButton"),
      (std::vector<std::string>{"tray.ShowTaskbarButton false", "tray.ShowTaskbarButton true"}));
}

}  // namespace
}  // namespace skin
