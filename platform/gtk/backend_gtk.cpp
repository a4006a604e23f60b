// The Linux program's platform: GTK 3, WebKitGTK 4.1 and X11.
#include <gtk/gtk.h>

#include "application_gtk.h"
#include "browser_webkit.h"
#include "gui_thread.h"
#include "seam/backend.h"
#include "system_posix.h"
#include "tray_gtk.h"

namespace gtkb {
namespace {

class GtkBackend : public seam::Backend {
 public:
  GtkBackend() : process_(seam::OpenProcess()), app_(network_), system_(network_, *process_) {}
  seam::Platform Services() override { return {app_, system_, network_, tray_, *process_}; }

 private:
  std::unique_ptr<seam::Process> process_;
  WebKitNetwork network_;
  GtkApp app_;
  PosixSystem system_;
  GtkTray tray_;
};

}  // namespace
}  // namespace gtkb

namespace seam {

// X11 only: the hot key and the move and resize loops need it. Under
// Wayland the program runs on XWayland, where the hot key works while an X
// client has the focus.
std::unique_ptr<Backend> OpenBackend(std::string& error) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the X display (DISPLAY is \"" +
            std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "") + "\")";
    return nullptr;
  }
  gtkb::SetGuiThread();
  return std::make_unique<gtkb::GtkBackend>();
}

}  // namespace seam
