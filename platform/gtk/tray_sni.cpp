/*
 * Shows one tray icon as a StatusNotifierItem, a D-Bus object on the session bus. Create returns
 * an icon only when a session bus and a watcher exist. The constructor exports the object at its
 * own path and follows the watcher's name; OnWatcher then registers that path with each new owner.
 * The host reads the icon through OnProperty and calls OnMethod, which runs the reports. SetIcon
 * and SetTitle change the stored values and emit bare signals, so the host reads the properties
 * again. SetMenu exports a dbusmenu tree at menu_path_, which the Menu property then reports.
 */
#include "tray_sni.h"

#include <libdbusmenu-gtk/parser.h>

#include "gui_thread.h"

namespace gtkb {
namespace {

// Serves as the bus name, as the interface of the registration call, and as the interface named in
// the property Get of Shown.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// The Menu property reports this path while no menu server exists.
constexpr const char* kNoMenu = "/NO_DBUSMENU";
// Calls to the watcher are answered at once by a working desktop.
constexpr int kCallTimeoutMs = 1000;

// Introspection data for the exported object; OnMethod and OnProperty answer its methods and
// properties.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' "
    "direction='in'/></method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<signal name='NewIcon'/><signal name='NewTitle'/><signal name='NewToolTip'/>"
    "</interface></node>";

GDBusInterfaceInfo* ItemInterface() {
  // Parsed on the first call and kept in a static from then on; each icon reuses the same
  // interface info.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

bool WatcherPresent(GDBusConnection* bus) {
  // Asks the bus daemon whether any connection currently owns the watcher's name.
  const GVariantRef reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, nullptr));
  // A failed or timed-out call counts as no watcher.
  if (!reply) return false;
  gboolean present = FALSE;
  g_variant_get(reply.get(), "(b)", &present);
  return present;
}

}  // namespace

std::unique_ptr<SniIcon> SniIcon::Create(GdkPixbuf* icon, const std::string& title,
                                         Reports reports) {
  // Without a session bus GIO would start one of its own (autolaunch),
  // which outlives the launcher: no bus, no StatusNotifierItem.
  const std::string user_bus = std::string(g_get_user_runtime_dir()) + "/bus";
  // Returns null only when both are missing: no bus address in the environment and no socket file
  // at the runtime directory's "bus".
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") && !g_file_test(user_bus.c_str(), G_FILE_TEST_EXISTS))
    return nullptr;
  GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Null here makes the caller fall back to GtkStatusIcon.
  if (!bus || !WatcherPresent(bus.get())) return nullptr;
  return std::unique_ptr<SniIcon>(new SniIcon(std::move(bus), icon, title, std::move(reports)));
}

// Registered by object path, as the watchers of the desktops accept: each
// icon of the process has a path of its own on the one connection.
SniIcon::SniIcon(GObjectRef<GDBusConnection> bus, GdkPixbuf* icon, const std::string& title,
                 Reports reports)
    : bus_(std::move(bus)),
      icon_(GDK_PIXBUF(g_object_ref(icon))),
      title_(title),
      reports_(std::move(reports)) {
  // Paths are numbered per process: the second icon gets "/StatusNotifierItem/2" and
  // "/StatusNotifierItem/2/Menu".
  static int next = 1;
  const int number = next++;
  path_ = "/StatusNotifierItem/" + std::to_string(number);
  menu_path_ = path_ + "/Menu";
  // There is no set-property handler, so every property is read-only.
  static const GDBusInterfaceVTable vtable{OnMethod, OnProperty, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_.get(), path_.c_str(), ItemInterface(), &vtable,
                                              this, nullptr, nullptr);
  // The watcher may come later or restart: each time it appears, the icon
  // registers again.
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          OnWatcher, OnWatcherGone, this, nullptr);
}

SniIcon::~SniIcon() {
  // Stops the name callbacks, which hold this pointer, before the object goes away.
  g_bus_unwatch_name(watch_);
  if (object_) g_dbus_connection_unregister_object(bus_.get(), object_);
}

void SniIcon::OnWatcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* icon = static_cast<SniIcon*>(self);
  // Calls the owner's unique name and passes this icon's path. The reply's type is left unchecked,
  // so any reply counts as a registration.
  const GVariantRef reply(g_dbus_connection_call_sync(
      icon->bus_.get(), owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", icon->path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, nullptr));
  // A failed call leaves the icon unregistered until the watcher's name gets a new owner.
  icon->registered_ = reply != nullptr;
}

void SniIcon::OnWatcherGone(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<SniIcon*>(self)->registered_ = false;
}

bool SniIcon::Shown() const {
  if (!registered_) return false;
  // Registration alone is not enough: the watcher must also report a registered host.
  const GVariantRef reply(g_dbus_connection_call_sync(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
  if (!reply) return false;
  GVariant* raw = nullptr;
  // The variant taken out of "(v)" is owned from here by the GVariantRef below.
  g_variant_get(reply.get(), "(v)", &raw);
  const GVariantRef value(raw);
  // A value that is not a boolean counts as not shown.
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

void SniIcon::SetIcon(GdkPixbuf* icon) {
  // The new reference is taken before the reset releases the old one, so passing the current
  // pixbuf again is harmless.
  icon_.reset(GDK_PIXBUF(g_object_ref(icon)));
  Emit("NewIcon");
}

void SniIcon::SetTitle(const std::string& title) {
  title_ = title;
  // The title feeds both the Title property and the ToolTip property, so both signals are emitted.
  Emit("NewTitle");
  Emit("NewToolTip");
}

void SniIcon::SetMenu(GtkWidget* menu) {
  // The old server is released before a new one is created at the same menu path; a null menu
  // leaves only kNoMenu.
  menu_server_.reset();
  if (!menu) return;
  menu_server_.reset(dbusmenu_server_new(menu_path_.c_str()));
  const GObjectRef<DbusmenuMenuitem> root(dbusmenu_gtk_parse_menu_structure(menu));
  dbusmenu_server_set_root(menu_server_.get(), root.get());
}

void SniIcon::Emit(const char* signal) {
  // A null destination broadcasts the signal. The signals carry no arguments; hosts read the new
  // values through OnProperty.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kItemInterface, signal, nullptr,
                                nullptr);
}

// Activate is the icon's double click: the presses of one, in Windows'
// order, so the sink raises its double-click event and no single click.
void SniIcon::OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                       gpointer self) {
  auto* icon = static_cast<SniIcon*>(self);
  const std::string name = method;
  // The reply goes out before the reports run, so the host's call returns at once. Scroll and
  // SecondaryActivate are answered and have no further effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  Guarded([&] {
    // A report runs only if its function was set.
    if (name == "Activate" && icon->reports_.activate) icon->reports_.activate();
    if (name == "ContextMenu" && icon->reports_.context_menu) icon->reports_.context_menu();
  });
}

GVariant* SniIcon::OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError**, gpointer self) {
  auto* icon = static_cast<SniIcon*>(self);
  const std::string name = property;
  const char* app = g_get_application_name();
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  // Falls back to "launcher" when the program name is unset.
  if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "launcher");
  if (name == "Title")
    return g_variant_new_string(!icon->title_.empty() ? icon->title_.c_str() : app ? app : "");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // The name stays empty, so the host draws from IconPixmap.
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return icon->Pixmaps();
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu")
    return g_variant_new_object_path(icon->menu_server_ ? icon->menu_path_.c_str() : kNoMenu);
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         icon->title_.c_str(), "");
  return nullptr;
}

// The icon as ARGB32 in network byte order, the form the protocol carries.
GVariant* SniIcon::Pixmaps() const {
  GdkPixbuf* icon = icon_.get();
  // The loop reads four bytes per pixel, so a pixbuf without alpha gets an alpha channel added
  // first.
  const GObjectRef<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(icon)
                                       ? GDK_PIXBUF(g_object_ref(icon))
                                       : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0));
  const int w = gdk_pixbuf_get_width(rgba.get()), h = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // Packed output, four bytes per pixel: a 48 by 48 icon gives 9216 bytes.
  std::string argb(std::size_t(w) * h * 4, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Source rows advance by rowstride, which can exceed w * 4; output rows are w * 4 bytes
      // apart.
      const guchar* p = pixels + std::size_t(y) * stride + x * 4;
      char* q = argb.data() + (std::size_t(y) * w + x) * 4;
      // RGBA becomes ARGB: the pixel R=10 G=20 B=30 A=255 is written as 255, 10, 20, 30.
      q[0] = char(p[3]);
      q[1] = char(p[0]);
      q[2] = char(p[1]);
      q[3] = char(p[2]);
    }
  GVariant* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar));
  GVariant* one = g_variant_new("(ii@ay)", w, h, bytes);
  // One entry: the icon is offered at a single size.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

}  // namespace gtkb
