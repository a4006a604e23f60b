// One icon in the taskbar's notification area. The shell's mouse reports for
// it become one event per gesture: a single click after the double-click
// time, or a double click at once; a right press opens the pop-up menu.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "seam/application.h"
#include "seam/tray.h"

namespace skin {

class TTrayNotifyIcon;

// The hidden window that receives the callbacks of every tray icon of the
// process. It must outlive them all: an icon is removed through the same
// window and identity with which it was added.
class TIconManager {
 public:
  TIconManager(seam::TrayArea& tray, seam::Application& app);
  ~TIconManager();
  TIconManager(const TIconManager&) = delete;
  TIconManager& operator=(const TIconManager&) = delete;

  std::intptr_t HandleSinkMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

  seam::TrayArea& tray() { return tray_; }
  seam::Application& app() { return app_; }
  seam::SinkWindow& Sink() { return *SinkWindow; }
  unsigned CallbackMessage() const { return TrayCallbackMessage; }

 private:
  friend class TTrayNotifyIcon;
  // A table from identity to component: an address need not fit the shell's
  // 32-bit identifier.
  std::uintptr_t Register(TTrayNotifyIcon* icon);
  void Unregister(std::uintptr_t id);

  seam::TrayArea& tray_;
  seam::Application& app_;
  unsigned TrayCallbackMessage;
  std::unique_ptr<seam::SinkWindow> SinkWindow;
  std::map<std::uintptr_t, TTrayNotifyIcon*> icons_;
  std::uintptr_t next_id_ = 1;
};

class TTrayNotifyIcon {
 public:
  explicit TTrayNotifyIcon(TIconManager& sink);
  virtual ~TTrayNotifyIcon();
  TTrayNotifyIcon(const TTrayNotifyIcon&) = delete;
  TTrayNotifyIcon& operator=(const TTrayNotifyIcon&) = delete;

  void SetIcon(seam::IconHandle icon);
  void SetHideTask(bool hide);
  void SetHint(const std::string& hint);
  void SetIconVisible(bool visible);
  // The menu may be destroyed elsewhere; the property then reads none.
  void SetPopupMenu(std::weak_ptr<seam::PopupMenu> menu);
  bool IconVisible() const { return FIconVisible; }
  // The icon is visible and a notification area shows it.
  bool Shown() const;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  seam::IconHandle CurrentIconHandle() const { return Icon ? Icon : FallbackIcon; }
  void NotifyShell(unsigned message, unsigned flags);
  void ClickTimerElapsed();

 protected:
  virtual void LoadFallbackIcon();

 private:
  friend class TIconManager;
  void MouseReport(unsigned mouse_message);
  void OfferMenu();
  seam::TrayIconData Record(unsigned flags) const;

  TIconManager& sink_;
  std::uintptr_t id_;
  seam::IconHandle FallbackIcon = 0;
  seam::IconHandle Icon = 0;
  bool HideTask = false;
  std::string Hint;
  bool FIconVisible = false;
  std::weak_ptr<seam::PopupMenu> PopupMenu;
  bool SuppressClick = false;
  std::unique_ptr<seam::Timer> ClickTimer;
};

// The first 63 characters of a UTF-8 text (the shell's tip holds 64 with
// its terminating zero).
std::string TrayTip(const std::string& hint);

}  // namespace skin
