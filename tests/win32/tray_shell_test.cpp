// The notification-area icon added, changed and removed through the shell,
// its sink window, and the tip in the ANSI code page.
#include "win32/tray_shell.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "backend_rig.h"

namespace {

using win32_test::Services;

TEST(ShellTray, IconIsAddedChangedAndRemoved) {
  seam::TrayArea& tray = Services().tray;
  const unsigned callback = tray.RegisterMessage("VOZ.TrayNotifyIconMsg");
  EXPECT_GE(callback, 0xC000u);
  EXPECT_EQ(tray.RegisterMessage("VOZ.TrayNotifyIconMsg"), callback);
  std::vector<unsigned> seen;
  auto sink =
      tray.CreateSinkWindow([&](unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        seen.push_back(m);
        return 0;
      });
  HWND h = reinterpret_cast<HWND>(sink->Id());
  ASSERT_TRUE(IsWindow(h));
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  seam::TrayIconData data;
  data.window = sink->Id();
  data.id = 1;
  data.flags = seam::nim::kFlagMessage | seam::nim::kFlagIcon | seam::nim::kFlagTip;
  data.callback_message = callback;
  data.icon = Services().app.Icon();
  ASSERT_NE(data.icon, 0u);
  EXPECT_TRUE(tray.Notify(seam::nim::kAdd, data));
  data.tip = "Thornvale";
  data.flags = seam::nim::kFlagTip;
  EXPECT_TRUE(tray.Notify(seam::nim::kModify, data));
  EXPECT_TRUE(tray.Notify(seam::nim::kDelete, data));
  // Gone: there is nothing left to remove or change.
  EXPECT_FALSE(tray.Notify(seam::nim::kModify, data));

  SendMessageW(h, callback, 1, WM_LBUTTONDBLCLK);
  sink->Post(WM_USER, 0, 0);
  win32_test::PumpUntil([&] { return seen.size() >= 2; }, 2000);
  EXPECT_EQ(seen, (std::vector<unsigned>{callback, WM_USER}));
  EXPECT_NE(tray.FallbackIcon(), 0u);
}

TEST(ShellTray, TipIsCutTo63AnsiBytesBetweenCharacters) {
  EXPECT_EQ(win32::AnsiTip(std::string(70, 'a'), 936), std::string(63, 'a'));
  // Every character of this text takes two bytes in GBK: 31 fit, the 32nd
  // would split at byte 63.
  std::string chinese;
  for (int i = 0; i < 40; ++i) chinese += "游";
  std::string tip = win32::AnsiTip(chinese, 936);
  EXPECT_EQ(tip.size(), 62u);
  std::string shifted = "a" + chinese;
  EXPECT_EQ(win32::AnsiTip(shifted, 936).size(), 63u);
  EXPECT_EQ(win32::AnsiTip("short", 936), "short");
}

}  // namespace
