// The application object of the gtk backend: the GTK main loop, the event
// handler that shows every input event to the message filter, application
// commands, message boxes, timers and pop-up menus.
#pragma once

#include <gtk/gtk.h>

#include "glib_owned.h"
#include "seam/application.h"

namespace gtkb {

class WebKitNetwork;

// GDK reports the second press of a double click twice (a press, then a
// 2BUTTON_PRESS); the launcher's classes expect Windows' order: down, up,
// double click, up. This tells each press apart once, by time and place.
bool IsSecondClick(const GdkEventButton* event);

// The GtkMenu behind a pop-up menu of this backend; none for another.
GtkWidget* MenuWidget(seam::PopupMenu& menu);

class GtkApp : public seam::Application {
 public:
  explicit GtkApp(WebKitNetwork& network);
  ~GtkApp() override;

  void SetTitle(const std::string& title) override;
  seam::IconHandle Icon() const override;
  void Run() override;
  void ProcessMessages() override;
  void Terminate() override;
  void Minimize() override;
  int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void SetMessageFilter(seam::MessageFilter filter) override;
  void SetErrorHandler(seam::ErrorHandler handler) override;
  void HandleException(const std::exception& error) override;
  void MaskFloatingPointExceptions() override;
  void Sleep(unsigned milliseconds) override;
  seam::Point CursorPos() const override;
  int ScreenWidth() const override;
  seam::Rect WorkArea() const override;
  unsigned DoubleClickTime() const override;
  seam::Color WindowColor() const override;
  std::unique_ptr<seam::Window> CreateForm(const seam::FormDesign& design) override;
  std::unique_ptr<seam::Timer> CreateTimer() override;
  std::unique_ptr<seam::PopupMenu> CreatePopupMenu(const std::string& name) override;

  // Delivers the event the filter is looking at now, once (the browser's
  // dialog step hands keys to the page this way); false when there is none.
  bool DeliverCurrentEvent();

  // Shows the application's title as the name of a window that carries the
  // application's entry in the taskbar; called once the window is realized.
  void NameTaskbarEntry(GtkWidget* window) const;

 private:
  static void OnEvent(GdkEvent* event, gpointer self);
  void Dispatch(GdkEvent* event);
  int MessageBoxOnGuiThread(const std::string& text, const std::string& caption, unsigned flags);

  WebKitNetwork& network_;
  seam::MessageFilter filter_;
  seam::ErrorHandler error_handler_;
  GObjectRef<GdkPixbuf> icon_;
  std::string title_;
  bool quit_requested_ = false;
  GdkEvent* current_event_ = nullptr;
  bool current_delivered_ = false;
};

}  // namespace gtkb
