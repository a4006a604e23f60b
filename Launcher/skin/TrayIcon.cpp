/*
 * Routes the callbacks of tray icons from one hidden sink window to their icons, and turns mouse
 * reports into click, double-click and menu events. TIconManager registers the callback message,
 * creates the sink window and maps numeric ids to icons. Each icon registers itself when it is
 * built and unregisters when it is destroyed. Every shell notification comes from Record: the
 * sink's window, the icon's id, the callback message, the current icon and the shortened tip.
 */
#include "TrayIcon.h"

namespace skin {
namespace {
constexpr const char* kCallbackMessageName = "VOZ.TrayNotifyIconMsg";
constexpr std::size_t kTipCharacters = 63;
}  // namespace

std::string TrayTip(const std::string& hint) {
  std::size_t chars = 0;
  // chars counts the lead bytes before i. Reaching the 64th one (chars is 63) cuts the text before
  // it: a 70-character tip keeps 63 characters, and a 63-character tip comes back whole.
  for (std::size_t i = 0; i < hint.size(); ++i) {
    // Count lead bytes only, so a multi-byte character is never cut.
    if ((static_cast<unsigned char>(hint[i]) & 0xC0) != 0x80 && chars++ == kTipCharacters)
      return hint.substr(0, i);
  }
  return hint;
}

// ---- TIconManager

TIconManager::TIconManager(seam::TrayArea& tray, seam::Application& app)
    : tray_(tray), app_(app), TrayCallbackMessage(tray.RegisterMessage(kCallbackMessageName)) {
  SinkWindow =
      tray.CreateSinkWindow([this](unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
        return HandleSinkMessage(message, wparam, lparam);
      });
}

TIconManager::~TIconManager() = default;

std::uintptr_t TIconManager::Register(TTrayNotifyIcon* icon) {
  // Ids start at 1 and grow by one for each icon, so the id of an unregistered icon is not handed
  // out again.
  std::uintptr_t id = next_id_++;
  icons_[id] = icon;
  return id;
}

void TIconManager::Unregister(std::uintptr_t id) { icons_.erase(id); }

std::intptr_t TIconManager::HandleSinkMessage(unsigned message, std::uintptr_t wparam,
                                              std::intptr_t lparam) {
  // A callback for an id that is no longer registered is dropped with 0, which covers an icon
  // destroyed while its report was queued.
  if (message != TrayCallbackMessage) return SinkWindow->DefaultProc(message, wparam, lparam);
  auto it = icons_.find(wparam);
  if (it != icons_.end()) it->second->MouseReport(static_cast<unsigned>(lparam));
  return 0;
}

// ---- TTrayNotifyIcon

TTrayNotifyIcon::TTrayNotifyIcon(TIconManager& sink) : sink_(sink), id_(sink.Register(this)) {
  ClickTimer = sink_.app().CreateTimer();
  ClickTimer->SetEnabled(false);
  // With the double-click time as its interval, the timer elapses only once a second press can no
  // longer arrive.
  ClickTimer->SetInterval(sink_.app().DoubleClickTime());
  ClickTimer->SetHandler([this] { ClickTimerElapsed(); });
  LoadFallbackIcon();
}

TTrayNotifyIcon::~TTrayNotifyIcon() {
  // The icon leaves the notification area before its id is released, because the delete record
  // carries that id.
  if (FIconVisible) SetIconVisible(false);
  ClickTimer.reset();
  sink_.Unregister(id_);
}

void TTrayNotifyIcon::LoadFallbackIcon() { FallbackIcon = sink_.tray().FallbackIcon(); }

void TTrayNotifyIcon::SetIcon(seam::IconHandle icon) {
  Icon = icon;
  if (FIconVisible) NotifyShell(seam::nim::kModify, seam::nim::kFlagIcon);
}

void TTrayNotifyIcon::SetHideTask(bool hide) {
  if (hide == HideTask) return;
  HideTask = hide;
  sink_.tray().ShowTaskbarButton(!hide);
}

void TTrayNotifyIcon::SetHint(const std::string& hint) {
  if (hint == Hint) return;
  Hint = hint;
  if (FIconVisible) NotifyShell(seam::nim::kModify, seam::nim::kFlagTip);
}

void TTrayNotifyIcon::SetIconVisible(bool visible) {
  if (visible == FIconVisible) return;
  FIconVisible = visible;
  NotifyShell(visible ? seam::nim::kAdd : seam::nim::kDelete,
              seam::nim::kFlagMessage | seam::nim::kFlagIcon | seam::nim::kFlagTip);
  if (visible) OfferMenu();
}

void TTrayNotifyIcon::SetPopupMenu(std::weak_ptr<seam::PopupMenu> menu) {
  PopupMenu = std::move(menu);
  if (FIconVisible) OfferMenu();
}

// Desktops that draw the icon's menu themselves are given it at once; the
// others still get the right press, which opens it here.
void TTrayNotifyIcon::OfferMenu() { sink_.tray().SetIconMenu(Record(0), PopupMenu.lock().get()); }

bool TTrayNotifyIcon::Shown() const { return FIconVisible && sink_.tray().IconShown(Record(0)); }

void TTrayNotifyIcon::NotifyShell(unsigned message, unsigned flags) {
  sink_.tray().Notify(message, Record(flags));
}

seam::TrayIconData TTrayNotifyIcon::Record(unsigned flags) const {
  seam::TrayIconData data;
  data.window = sink_.Sink().Id();
  data.id = id_;
  data.flags = flags;
  data.callback_message = sink_.CallbackMessage();
  data.icon = CurrentIconHandle();
  data.tip = TrayTip(Hint);
  return data;
}

void TTrayNotifyIcon::MouseReport(unsigned mouse_message) {
  switch (mouse_message) {
    case seam::msg::kLButtonDown:
      // A running timer keeps running: the click is timed from the first press.
      if (!ClickTimer->Enabled()) ClickTimer->SetEnabled(true);
      break;
    case seam::msg::kLButtonDblClk:
      // A double click cancels the single click that is still pending. For example, press, release
      // and double click: the timer started at the first press elapses, sees SuppressClick, fires
      // no OnClick and clears the flag.
      SuppressClick = true;
      if (OnDblClick) OnDblClick();
      break;
    case seam::msg::kRButtonDown:
      if (auto menu = PopupMenu.lock()) {
        sink_.Sink().SetForeground();
        menu->Popup(sink_.app().CursorPos());
        // Lets the menu's owner see a message after the menu closed, so a
        // second right click opens it again.
        sink_.Sink().Post(seam::msg::kUser, 0, 0);
      }
      break;
    default:
      break;
  }
}

void TTrayNotifyIcon::ClickTimerElapsed() {
  // Disabling the timer first makes it fire once per gesture.
  ClickTimer->SetEnabled(false);
  if (!SuppressClick && OnClick) OnClick();
  SuppressClick = false;
}

}  // namespace skin
