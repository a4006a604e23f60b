// The notification area of the gtk backend: a StatusNotifierItem where the
// session bus has a watcher, else GtkStatusIcon (the XEmbed system tray);
// both report their presses to the sink's handler in the shell's Windows
// numbers.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <utility>

#include "glib_owned.h"
#include "seam/tray.h"

namespace gtkb {

class GtkTray : public seam::TrayArea {
 public:
  GtkTray();
  ~GtkTray() override;
  unsigned RegisterMessage(const std::string& name) override;
  std::unique_ptr<seam::SinkWindow> CreateSinkWindow(seam::SinkHandler handler) override;
  bool Notify(unsigned message, const seam::TrayIconData& data) override;
  bool IconShown(const seam::TrayIconData& data) override;
  void SetIconMenu(const seam::TrayIconData& data, seam::PopupMenu* menu) override;
  seam::IconHandle FallbackIcon() override;
  void ShowTaskbarButton(bool show) override;

 private:
  struct Icon;
  Icon* Find(const seam::TrayIconData& data);
  static gboolean OnPress(GtkStatusIcon*, GdkEventButton* event, gpointer icon);
  bool NotifyOnGuiThread(unsigned message, const seam::TrayIconData& data);

  std::map<std::pair<seam::WindowId, std::uintptr_t>, std::unique_ptr<Icon>> icons_;
  GObjectRef<GdkPixbuf> fallback_;
};

}  // namespace gtkb
