// A StatusNotifierItem on the session bus: the tray icon of the desktops
// whose panels show no XEmbed icons (GNOME with its extension, KDE Plasma,
// most current panels). The host's Activate and ContextMenu come back as
// the presses the tray's sink expects; the icon's menu is exported with
// dbusmenu, so the host draws it and the chosen item's command runs here.
#pragma once

#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>

#include "glib_owned.h"

namespace gtkb {

class SniIcon {
 public:
  struct Reports {
    std::function<void()> activate;      // the host's primary action
    std::function<void()> context_menu;  // a host that draws no menu asks for one
  };
  // None when the session bus has no StatusNotifierWatcher: the desktop
  // shows no such icons, and the XEmbed tray serves instead.
  static std::unique_ptr<SniIcon> Create(GdkPixbuf* icon, const std::string& title,
                                         Reports reports);
  ~SniIcon();
  SniIcon(const SniIcon&) = delete;
  SniIcon& operator=(const SniIcon&) = delete;

  void SetIcon(GdkPixbuf* icon);
  void SetTitle(const std::string& title);
  // The items of a GtkMenu; none removes the menu.
  void SetMenu(GtkWidget* menu);
  // Registered with a watcher that has a host to show it.
  bool Shown() const;

 private:
  SniIcon(GObjectRef<GDBusConnection> bus, GdkPixbuf* icon, const std::string& title,
          Reports reports);
  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self);
  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError**, gpointer self);
  static void OnWatcher(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void OnWatcherGone(GDBusConnection*, const gchar*, gpointer self);
  GVariant* Pixmaps() const;
  void Emit(const char* signal);

  GObjectRef<GDBusConnection> bus_;
  std::string path_;
  std::string menu_path_;
  GObjectRef<GdkPixbuf> icon_;
  std::string title_;
  Reports reports_;
  guint object_ = 0;
  guint watch_ = 0;
  bool registered_ = false;
  GObjectRef<DbusmenuServer> menu_server_;
};

}  // namespace gtkb
