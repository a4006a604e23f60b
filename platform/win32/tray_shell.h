// The taskbar's notification area through Shell_NotifyIconA, and the hidden
// window that receives its callbacks.
#pragma once

#include <windows.h>

#include "seam/tray.h"

namespace win32 {

class Win32Application;

class ShellTray : public seam::TrayArea {
 public:
  explicit ShellTray(Win32Application& app) : app_(app) {}
  unsigned RegisterMessage(const std::string& name) override;
  std::unique_ptr<seam::SinkWindow> CreateSinkWindow(seam::SinkHandler handler) override;
  bool Notify(unsigned message, const seam::TrayIconData& data) override;
  // The taskbar's notification area is always there; the menu opens on the
  // right press.
  bool IconShown(const seam::TrayIconData&) override { return true; }
  void SetIconMenu(const seam::TrayIconData&, seam::PopupMenu*) override {}
  seam::IconHandle FallbackIcon() override;
  void ShowTaskbarButton(bool show) override;

 private:
  Win32Application& app_;
};

// The tip in the ANSI code page, at most 63 bytes (the shell's field holds
// 64 with the terminating zero), never ending in the lead byte of a
// double-byte character.
std::string AnsiTip(const std::string& utf8, UINT code_page = CP_ACP);

}  // namespace win32
