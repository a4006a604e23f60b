#include "application_gtk.h"

#include <fenv.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "display_scale_gtk.h"
#include "gui_thread.h"
#include "resources_gtk.h"
#include "virtual_keys_gtk.h"
#include "window_gtk.h"
#include "workarea_x11.h"

namespace gtkb {
namespace {

constexpr int kIconSize = 48;
constexpr unsigned kMkLButton = 0x0001, kMkRButton = 0x0002, kMkShift = 0x0004, kMkControl = 0x0008,
                   kMkMButton = 0x0010;
constexpr int kDoubleClickDistance = 4;

// A point GTK reports, in design pixels, as a message carries it.
std::intptr_t PointParam(double x, double y) {
  const seam::Point p = DesignPointAt(x, y);
  auto lo = static_cast<std::uint16_t>(static_cast<std::int16_t>(p.x));
  auto hi = static_cast<std::uint16_t>(static_cast<std::int16_t>(p.y));
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(hi) << 16) | lo);
}

unsigned MouseKeys(guint state) {
  unsigned keys = 0;
  if (state & GDK_BUTTON1_MASK) keys |= kMkLButton;
  if (state & GDK_BUTTON3_MASK) keys |= kMkRButton;
  if (state & GDK_BUTTON2_MASK) keys |= kMkMButton;
  if (state & GDK_SHIFT_MASK) keys |= kMkShift;
  if (state & GDK_CONTROL_MASK) keys |= kMkControl;
  return keys;
}

// The widget a key goes to: the focus widget of the event's top-level window.
GtkWidget* KeyTarget(GdkEvent* event) {
  GtkWidget* widget = gtk_get_event_widget(event);
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(top)) {
    if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top))) return focus;
  }
  return widget;
}

bool TranslateButton(GdkEventButton* b, bool press, seam::Message& m) {
  if (b->button == 1)
    m.id = press ? (IsSecondClick(b) ? seam::msg::kLButtonDblClk : seam::msg::kLButtonDown)
                 : seam::msg::kLButtonUp;
  else if (b->button == 3)
    m.id = press ? seam::msg::kRButtonDown : seam::msg::kRButtonUp;
  else
    return false;
  m.wparam = MouseKeys(b->state);
  m.lparam = PointParam(b->x, b->y);
  return true;
}

bool TranslateKey(GdkEventKey* k, bool press, seam::Message& m) {
  unsigned vk = VirtualKeyOf(k->keyval);
  if (vk == 0) return false;
  if (press && k->keyval == GDK_KEY_Menu) {
    m.id = seam::msg::kContextMenu;
    m.lparam = -1;  // from the keyboard: no point
    return true;
  }
  m.id = press ? seam::msg::kKeyDown : seam::msg::kKeyUp;
  m.wparam = vk;
  // Repeat count 1 and the hardware code where Windows has its scan code.
  m.lparam = 1 | (static_cast<std::intptr_t>(k->hardware_keycode & 0xFF) << 16);
  if (!press) m.lparam |= static_cast<std::intptr_t>(0xC0000000u);
  return true;
}

bool TranslateEvent(GdkEvent* event, seam::Message& m) {
  bool ok = false;
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      ok = TranslateButton(&event->button, true, m);
      break;
    case GDK_BUTTON_RELEASE:
      ok = TranslateButton(&event->button, false, m);
      break;
    case GDK_KEY_PRESS:
      ok = TranslateKey(&event->key, true, m);
      break;
    case GDK_KEY_RELEASE:
      ok = TranslateKey(&event->key, false, m);
      break;
    default:
      return false;
  }
  if (!ok) return false;
  GtkWidget* target = (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE)
                          ? KeyTarget(event)
                          : gtk_get_event_widget(event);
  m.target = reinterpret_cast<seam::WindowId>(target);
  return true;
}

GtkWindow* ActiveWindow() {
  GtkWindow* active = nullptr;
  for (GtkWidget* top : Toplevels()) {
    GtkWindow* w = GTK_WINDOW(top);
    if (gtk_window_is_active(w) && gtk_widget_get_visible(top)) active = w;
  }
  return active;
}

// ---- timers

class GtkTimer : public seam::Timer {
 public:
  ~GtkTimer() override {
    RunOnGuiThread([this] { Stop(); });
  }
  void SetInterval(unsigned milliseconds) override {
    interval_ = milliseconds;
    Restart();
  }
  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    Restart();
  }
  bool Enabled() const override { return enabled_; }
  void SetHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  static gboolean Tick(gpointer self) {
    auto* t = static_cast<GtkTimer*>(self);
    Guarded([t] {
      if (t->handler_) t->handler_();
    });
    return G_SOURCE_CONTINUE;
  }
  void Stop() {
    if (source_) g_source_remove(source_);
    source_ = 0;
  }
  // A timer without interval does not run, as a disabled one.
  void Restart() {
    Stop();
    if (enabled_ && interval_ > 0) source_ = g_timeout_add(interval_, Tick, this);
  }

  unsigned interval_ = 1000;
  bool enabled_ = true;
  guint source_ = 0;
  std::function<void()> handler_;
};

// ---- pop-up menus

class GtkPopup : public seam::PopupMenu {
 public:
  GtkPopup() : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
    g_signal_connect(menu_.get(), "deactivate", G_CALLBACK(OnDeactivate), this);
  }
  ~GtkPopup() override { gtk_widget_destroy(menu_.get()); }
  void AddItem(const std::string&, const std::string& caption,
               std::function<void()> on_click) override {
    GtkWidget* item = gtk_menu_item_new_with_label(caption.c_str());
    // The closure owns the handler from here and frees it with the item.
    auto handler = std::make_unique<std::function<void()>>(std::move(on_click));
    g_signal_connect_data(item, "activate", G_CALLBACK(OnActivate), handler.release(), FreeHandler,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
    gtk_widget_show(item);
  }
  void AddSeparator(const std::string&) override {
    GtkWidget* item = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
    gtk_widget_show(item);
  }
  GtkWidget* Widget() const { return menu_.get(); }
  // The item's "activate" follows the menu's "deactivate" in the same
  // dispatch, so the command has run when the nested loop returns.
  void Popup(seam::Point screen) override {
    GdkWindow* root = gdk_get_default_root_window();
    const seam::Point units = ToGtk(screen);
    GdkRectangle at{units.x, units.y, 1, 1};
    GdkEventOwned trigger(gtk_get_current_event());
    gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger.get());
    if (!gtk_widget_get_visible(menu_.get())) return;
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop_.get());
    loop_.reset();
  }

 private:
  static void OnActivate(GtkMenuItem*, gpointer handler) {
    Guarded([handler] {
      auto& fn = *static_cast<std::function<void()>*>(handler);
      if (fn) fn();
    });
  }
  static void FreeHandler(gpointer handler, GClosure*) {
    std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(handler));
  }
  static void OnDeactivate(GtkMenuShell*, gpointer self) {
    auto* p = static_cast<GtkPopup*>(self);
    if (p->loop_) g_main_loop_quit(p->loop_.get());
  }

  GObjectRef<GtkWidget> menu_;
  GMainLoopRef loop_;
};

}  // namespace

GtkWidget* MenuWidget(seam::PopupMenu& menu) {
  auto* popup = dynamic_cast<GtkPopup*>(&menu);
  return popup ? popup->Widget() : nullptr;
}

bool IsSecondClick(const GdkEventButton* event) {
  // The last press seen and the answer given for it: the same press may be
  // asked about by the filter, the widget and GTK's rewritten copy.
  static guint32 last_time = 0;
  static double last_x = 0, last_y = 0;
  static guint last_button = 0;
  static GdkWindow* last_window = nullptr;
  static bool last_answer = false;
  if (event->time == last_time && event->button == last_button && event->x_root == last_x &&
      event->y_root == last_y)
    return last_answer;
  unsigned limit = 400;
  gint setting = 0;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &setting, nullptr);
  if (setting > 0) limit = unsigned(setting);
  // A third press starts a new pair, as on Windows.
  bool second = !last_answer && event->button == last_button && event->window == last_window &&
                event->time - last_time <= limit &&
                std::abs(event->x_root - last_x) <= kDoubleClickDistance &&
                std::abs(event->y_root - last_y) <= kDoubleClickDistance;
  last_time = event->time;
  last_x = event->x_root;
  last_y = event->y_root;
  last_button = event->button;
  last_window = event->window;
  last_answer = second;
  return second;
}

GtkApp::GtkApp(WebKitNetwork& network) : network_(network) {
  gdk_event_handler_set(OnEvent, this, nullptr);
  SetErrorSink([this](const std::exception& e) { HandleException(e); });
  icon_ = LoadAppIcon(kIconSize);
  if (const GObjectList icons = AppIconList()) gtk_window_set_default_icon_list(icons.get());
}

GtkApp::~GtkApp() {
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void GtkApp::OnEvent(GdkEvent* event, gpointer self) {
  static_cast<GtkApp*>(self)->Dispatch(event);
}

// Every event passes here before GTK dispatches it. Input events are shown
// to the filter as messages first; a handled one goes no further.
void GtkApp::Dispatch(GdkEvent* event) {
  static bool last_press_dropped = false;
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
    if (!last_press_dropped) gtk_main_do_event(event);
    return;
  }
  // The form's hit test sees a press before any control on it, as the
  // system's hit test does on Windows; the browser is a window of its own.
  if (event->type == GDK_BUTTON_PRESS) {
    GtkWidget* widget = gtk_get_event_widget(event);
    if (widget && !WEBKIT_IS_WEB_VIEW(widget)) {
      if (GtkForm* form = GtkForm::Of(gtk_widget_get_toplevel(widget))) {
        bool consumed = false;
        Guarded([&] { consumed = form->FrameHit(&event->button); });
        if (consumed) return;
      }
    }
  }
  seam::Message m;
  if (!filter_ || !TranslateEvent(event, m)) {
    gtk_main_do_event(event);
    return;
  }
  GdkEvent* outer = current_event_;
  bool outer_delivered = current_delivered_;
  current_event_ = event;
  current_delivered_ = false;
  bool handled = false;
  Guarded([&] { filter_(m, handled); });
  bool delivered = current_delivered_;
  current_event_ = outer;
  current_delivered_ = outer_delivered;
  if (event->type == GDK_BUTTON_PRESS) last_press_dropped = handled && !delivered;
  if (!handled && !delivered) gtk_main_do_event(event);
}

bool GtkApp::DeliverCurrentEvent() {
  if (!current_event_) return false;
  if (!current_delivered_) {
    current_delivered_ = true;
    gtk_main_do_event(current_event_);
  }
  return true;
}

// The title names the application to the desktop: its program class
// (WM_CLASS, by which panels group its windows and match its desktop entry)
// for the windows made from now on, and its entry in the taskbar.
void GtkApp::SetTitle(const std::string& title) {
  title_ = title;
  g_set_application_name(title.c_str());
  gdk_set_program_class(title.c_str());
  for (GtkWidget* top : Toplevels())
    if (GtkForm::Of(top) && !gtk_window_get_transient_for(GTK_WINDOW(top))) NameTaskbarEntry(top);
}

// As on Windows, where the taskbar button belongs to the application and
// shows its title while the forms keep their captions: panels and window
// managers show _NET_WM_NAME (and the icon name while it is iconified),
// while WM_NAME keeps the caption, which tools such as xdotool search.
void GtkApp::NameTaskbarEntry(GtkWidget* window) const {
  GdkWindow* w = gtk_widget_get_window(window);
  if (title_.empty() || !w) return;
  gdk_property_change(w, gdk_atom_intern_static_string("_NET_WM_NAME"),
                      gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(title_.data()), gint(title_.size()));
  gdk_window_set_icon_name(w, title_.c_str());
}

seam::IconHandle GtkApp::Icon() const { return reinterpret_cast<seam::IconHandle>(icon_.get()); }

void GtkApp::Run() {
  if (quit_requested_) return;
  gtk_main();
}

void GtkApp::ProcessMessages() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Asked for before the loop runs, the loop then ends at once.
void GtkApp::Terminate() {
  RunOnGuiThread([this] {
    quit_requested_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkApp::Minimize() {
  for (GtkWidget* w : Toplevels())
    if (gtk_widget_get_visible(w) &&
        gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_TOPLEVEL)
      gtk_window_iconify(GTK_WINDOW(w));
}

int GtkApp::ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  int answer = seam::box::kIdOk;
  RunOnGuiThread([&] { answer = MessageBoxOnGuiThread(text, caption, flags); });
  return answer;
}

int GtkApp::MessageBoxOnGuiThread(const std::string& text, const std::string& caption,
                                  unsigned flags) {
  bool yes_no = (flags & 0x0F) == seam::box::kYesNo;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (flags & 0xF0) {
    case 0x10:
      type = GTK_MESSAGE_ERROR;
      break;
    case seam::box::kIconQuestion:
      type = GTK_MESSAGE_QUESTION;
      break;
    case 0x30:
      type = GTK_MESSAGE_WARNING;
      break;
    case 0x40:
      type = GTK_MESSAGE_INFO;
      break;
  }
  // A system-modal question (the self-updater's) belongs to no window.
  GtkWindow* parent = (flags & seam::box::kSystemModal) ? nullptr : ActiveWindow();
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type,
                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Task-modal and in front of the launcher's windows, as on Windows; the
  // first button is the default, so Enter answers Yes.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_YES) return seam::box::kIdYes;
  return yes_no ? seam::box::kIdNo : seam::box::kIdOk;
}

void GtkApp::SetMessageFilter(seam::MessageFilter filter) { filter_ = std::move(filter); }

void GtkApp::SetErrorHandler(seam::ErrorHandler handler) { error_handler_ = std::move(handler); }

void GtkApp::HandleException(const std::exception& error) {
  if (error_handler_) {
    error_handler_(error);
    return;
  }
  std::string text = error.what();
  RunOnGuiThread([&] {
    GtkWidget* dialog = gtk_message_dialog_new(ActiveWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    const char* name = g_get_application_name();
    gtk_window_set_title(GTK_WINDOW(dialog), name ? name : "");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
}

void GtkApp::MaskFloatingPointExceptions() { fedisableexcept(FE_ALL_EXCEPT); }

void GtkApp::Sleep(unsigned milliseconds) { g_usleep(gulong(milliseconds) * 1000); }

seam::Point GtkApp::CursorPos() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // The application pixel the pointer's device pixel lies in.
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  return DesignPointAt(x, y);
}

int GtkApp::ScreenWidth() const {
  GdkRectangle r{};
  gdk_monitor_get_geometry(PrimaryMonitor(), &r);
  return FromGtk(r).width;
}

seam::Rect GtkApp::WorkArea() const {
  GdkRectangle r{};
  gdk_monitor_get_workarea(PrimaryMonitor(), &r);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(PrimaryMonitor(), &screen);
  // Without a window manager nobody publishes the work area; the panels'
  // own reservations (struts) still say what they cover.
  if (r.x == screen.x && r.y == screen.y && r.width == screen.width && r.height == screen.height)
    r = AreaLeftByPanels(screen);
  return FromGtk(r);
}

unsigned GtkApp::DoubleClickTime() const {
  gint ms = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
  return unsigned(ms);
}

// The theme's colour for the background of text entries and views.
seam::Color GtkApp::WindowColor() const {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA c{1, 1, 1, 1};
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(probe), "theme_base_color", &c))
    c = GdkRGBA{1, 1, 1, 1};
  gtk_widget_destroy(probe);
  auto channel = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {channel(c.red), channel(c.green), channel(c.blue)};
}

std::unique_ptr<seam::Window> GtkApp::CreateForm(const seam::FormDesign& design) {
  return std::make_unique<GtkForm>(*this, network_, design);
}

std::unique_ptr<seam::Timer> GtkApp::CreateTimer() { return std::make_unique<GtkTimer>(); }

std::unique_ptr<seam::PopupMenu> GtkApp::CreatePopupMenu(const std::string&) {
  return std::make_unique<GtkPopup>();
}

}  // namespace gtkb
