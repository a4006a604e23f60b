#include "tray_gtk.h"

#include "application_gtk.h"
#include "gui_thread.h"
#include "tray_sni.h"

// GtkStatusIcon is deprecated in GTK 3 but is the one client of the XEmbed
// system tray that trays such as tint2, trayer and the desktops' own speak.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace gtkb {
namespace {

// The tray's reports come from GTK signals, not from other processes, so a
// fixed private message number serves.
constexpr unsigned kTrayMessage = 0xC123;

class GtkSink : public seam::SinkWindow {
 public:
  explicit GtkSink(seam::SinkHandler handler) : handler_(std::move(handler)) {}
  seam::WindowId Id() const override { return reinterpret_cast<seam::WindowId>(this); }
  void SetForeground() override {}
  // The message after a menu is a Windows menu quirk; GTK needs none.
  void Post(unsigned, std::uintptr_t, std::intptr_t) override {}
  std::intptr_t DefaultProc(unsigned, std::uintptr_t, std::intptr_t) override { return 0; }
  void Deliver(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    Guarded([&] { handler_(message, wparam, lparam); });
  }

 private:
  seam::SinkHandler handler_;
};

}  // namespace

// One of the two kinds of icon; the other pointer is empty.
struct GtkTray::Icon {
  Icon(GtkSink* sink, std::uintptr_t id, unsigned callback_message)
      : sink(sink), id(id), callback_message(callback_message) {}
  GtkSink* sink;
  std::uintptr_t id;
  unsigned callback_message;
  std::unique_ptr<SniIcon> sni;
  GObjectRef<GtkStatusIcon> status;
  void Report(unsigned mouse_message) {
    sink->Deliver(callback_message, id, std::intptr_t(mouse_message));
  }
  // The tray may keep its own reference: the icon leaves it now.
  ~Icon() {
    if (status) gtk_status_icon_set_visible(status.get(), FALSE);
  }
};

GtkTray::GtkTray() = default;

GtkTray::~GtkTray() = default;

unsigned GtkTray::RegisterMessage(const std::string&) { return kTrayMessage; }

std::unique_ptr<seam::SinkWindow> GtkTray::CreateSinkWindow(seam::SinkHandler handler) {
  return std::make_unique<GtkSink>(std::move(handler));
}

// Also called from a worker thread when the self-updater ends the process.
bool GtkTray::Notify(unsigned message, const seam::TrayIconData& data) {
  bool ok = false;
  RunOnGuiThread([&] { ok = NotifyOnGuiThread(message, data); });
  return ok;
}

bool GtkTray::NotifyOnGuiThread(unsigned message, const seam::TrayIconData& data) {
  const auto key = std::make_pair(data.window, data.id);
  auto it = icons_.find(key);
  auto* pixbuf = reinterpret_cast<GdkPixbuf*>(data.icon);
  switch (message) {
    case seam::nim::kAdd: {
      if (it != icons_.end() || !pixbuf) return false;
      auto owned = std::make_unique<Icon>(reinterpret_cast<GtkSink*>(data.window), data.id,
                                          data.callback_message);
      Icon* icon = owned.get();
      // The icon's title names it for the desktop's tools (and the tests).
      const char* name = g_get_application_name();
      const std::string title = !data.tip.empty() ? data.tip : name ? name : "";
      icon->sni = SniIcon::Create(pixbuf, title,
                                  {[icon] {
                                     icon->Report(seam::msg::kLButtonDown);
                                     icon->Report(seam::msg::kLButtonDblClk);
                                   },
                                   [icon] { icon->Report(seam::msg::kRButtonDown); }});
      if (!icon->sni) {
        icon->status.reset(gtk_status_icon_new_from_pixbuf(pixbuf));
        GtkStatusIcon* status = icon->status.get();
        if (data.flags & seam::nim::kFlagTip)
          gtk_status_icon_set_tooltip_text(status, data.tip.c_str());
        gtk_status_icon_set_title(status, title.c_str());
        g_signal_connect(status, "button-press-event", G_CALLBACK(OnPress), icon);
        gtk_status_icon_set_visible(status, TRUE);
      }
      icons_[key] = std::move(owned);
      return true;
    }
    case seam::nim::kModify: {
      if (it == icons_.end()) return false;
      Icon* icon = it->second.get();
      if ((data.flags & seam::nim::kFlagIcon) && pixbuf) {
        if (icon->sni)
          icon->sni->SetIcon(pixbuf);
        else
          gtk_status_icon_set_from_pixbuf(icon->status.get(), pixbuf);
      }
      if (data.flags & seam::nim::kFlagTip) {
        if (icon->sni)
          icon->sni->SetTitle(data.tip);
        else
          gtk_status_icon_set_tooltip_text(icon->status.get(), data.tip.c_str());
      }
      if (data.flags & seam::nim::kFlagMessage) icon->callback_message = data.callback_message;
      return true;
    }
    case seam::nim::kDelete:
      if (it == icons_.end()) return false;
      icons_.erase(it);
      return true;
    default:
      return false;
  }
}

// Presses in Windows' order: down, (up,) double click.
gboolean GtkTray::OnPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  unsigned report = 0;
  if (event->button == 1)
    report = IsSecondClick(event) ? seam::msg::kLButtonDblClk : seam::msg::kLButtonDown;
  else if (event->button == 3)
    report = seam::msg::kRButtonDown;
  else
    return TRUE;
  icon->Report(report);
  return TRUE;
}

GtkTray::Icon* GtkTray::Find(const seam::TrayIconData& data) {
  auto it = icons_.find(std::make_pair(data.window, data.id));
  return it == icons_.end() ? nullptr : it->second.get();
}

// An XEmbed icon is shown once a tray has embedded it; a StatusNotifierItem
// once a watcher with a host has taken it.
bool GtkTray::IconShown(const seam::TrayIconData& data) {
  bool shown = false;
  RunOnGuiThread([&] {
    if (Icon* icon = Find(data))
      shown = icon->sni ? icon->sni->Shown() : gtk_status_icon_is_embedded(icon->status.get());
  });
  return shown;
}

// Only the StatusNotifierItem's host draws the menu itself; the XEmbed
// icon's right press opens it through the sink.
void GtkTray::SetIconMenu(const seam::TrayIconData& data, seam::PopupMenu* menu) {
  RunOnGuiThread([&] {
    Icon* icon = Find(data);
    if (icon && icon->sni) icon->sni->SetMenu(menu ? MenuWidget(*menu) : nullptr);
  });
}

// Linux has no Windows logo: the theme's generic program icon.
seam::IconHandle GtkTray::FallbackIcon() {
  if (!fallback_) {
    fallback_.reset(gtk_icon_theme_load_icon(gtk_icon_theme_get_default(),
                                             "application-x-executable", 48, GtkIconLookupFlags(0),
                                             nullptr));
    if (!fallback_) {
      fallback_.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48));
      gdk_pixbuf_fill(fallback_.get(), 0x80808080);
    }
  }
  return reinterpret_cast<seam::IconHandle>(fallback_.get());
}

void GtkTray::ShowTaskbarButton(bool show) {
  for (GtkWidget* top : Toplevels()) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(top), !show);
}

}  // namespace gtkb

G_GNUC_END_IGNORE_DEPRECATIONS
