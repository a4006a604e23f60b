// The taskbar's notification area and the hidden window that receives its
// callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "seam/types.h"

namespace seam {

class PopupMenu;

// The shell's messages and flags (the Windows numbers).
namespace nim {
inline constexpr unsigned kAdd = 0;
inline constexpr unsigned kModify = 1;
inline constexpr unsigned kDelete = 2;
inline constexpr unsigned kFlagMessage = 1;
inline constexpr unsigned kFlagIcon = 2;
inline constexpr unsigned kFlagTip = 4;
}  // namespace nim

struct TrayIconData {
  WindowId window = 0;    // the sink window
  std::uintptr_t id = 0;  // leads the callback back to its component
  unsigned flags = 0;
  unsigned callback_message = 0;
  IconHandle icon = 0;
  std::string tip;  // UTF-8, at most 63 characters
};

using SinkHandler =
    std::function<std::intptr_t(unsigned message, std::uintptr_t wparam, std::intptr_t lparam)>;

// A hidden window whose messages go to a handler of the program.
class SinkWindow {
 public:
  virtual ~SinkWindow() = default;
  virtual WindowId Id() const = 0;
  virtual void SetForeground() = 0;
  virtual void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
  virtual std::intptr_t DefaultProc(unsigned message, std::uintptr_t wparam,
                                    std::intptr_t lparam) = 0;
};

class TrayArea {
 public:
  virtual ~TrayArea() = default;
  virtual unsigned RegisterMessage(const std::string& name) = 0;
  virtual std::unique_ptr<SinkWindow> CreateSinkWindow(SinkHandler handler) = 0;
  // Shell_NotifyIcon; the result is not examined by the launcher.
  virtual bool Notify(unsigned message, const TrayIconData& data) = 0;
  // Whether a notification area shows the icon now; on Linux a desktop may
  // have none, or none that speaks the icon's protocol.
  virtual bool IconShown(const TrayIconData& data) = 0;
  // The menu that the desktop itself shows for the icon, where it shows
  // menus (none: no menu); the menu must outlive the icon or be replaced.
  virtual void SetIconMenu(const TrayIconData& data, PopupMenu* menu) = 0;
  // The system's generic application icon, for an icon without image.
  virtual IconHandle FallbackIcon() = 0;
  // Shows or hides the application's taskbar button.
  virtual void ShowTaskbarButton(bool show) = 0;
};

}  // namespace seam
