/*
 * Grabs keys on the X11 root window for system-wide hot keys and dispatches their presses.
 * GrabHotKey turns Windows-style modifier bits into X masks and grabs the key under every lock
 * combination inside a GDK error trap. It then records the key in the Keys map by id and adds
 * RootFilter to the root window on the first success. RootFilter matches key events against that
 * map and calls the press handler with a hot-key message; UngrabHotKey releases the same
 * combinations and drops the entry.
 */
#include "hotkey_x11.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <map>

#include "virtual_keys_gtk.h"

namespace gtkb {
namespace {

// Bits of the caller's modifiers argument, mapped to X masks by XModifiers.
constexpr unsigned kModAlt = 0x1, kModControl = 0x2, kModShift = 0x4, kModWin = 0x8;

struct HotKey {
  int keycode;
  unsigned x_modifiers;
  unsigned virtual_key;
  unsigned modifiers;
  std::function<void(const seam::Message&)> on_press;
};

std::map<int, HotKey>& Keys() {
  static std::map<int, HotKey> keys;
  return keys;
}

// Set on the first successful grab; the filter is not removed by UngrabHotKey.
bool filter_installed = false;

// The lock modifiers must not matter: each combination is grabbed.
const unsigned kLockCombos[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned XModifiers(unsigned modifiers) {
  unsigned x = 0;
  if (modifiers & kModAlt) x |= Mod1Mask;
  if (modifiers & kModControl) x |= ControlMask;
  if (modifiers & kModShift) x |= ShiftMask;
  if (modifiers & kModWin) x |= Mod4Mask;
  return x;
}

GdkFilterReturn RootFilter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // Lock and Mod2 are stripped because x_modifiers holds no lock bits, so Ctrl+Alt with Num Lock
  // on still matches Mod1Mask|ControlMask.
  unsigned state = e->xkey.state & ~(LockMask | Mod2Mask);
  for (auto& [id, key] : Keys()) {
    if (int(e->xkey.keycode) != key.keycode || state != key.x_modifiers) continue;
    if (e->type == KeyPress && key.on_press) {
      seam::Message m;
      m.id = seam::msg::kHotKey;
      m.wparam = std::uintptr_t(id);
      // For example, virtual key 0x70 with control (0x2) gives 0x00700002.
      m.lparam = std::intptr_t((key.virtual_key << 16) | key.modifiers);
      // The handler may take the key away: call a copy.
      auto on_press = key.on_press;
      on_press(m);
    }
    // A release of a grabbed key is consumed as well, without a call.
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool GrabHotKey(int id, unsigned modifiers, unsigned virtual_key,
                std::function<void(const seam::Message&)> on_press) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display) || Keys().count(id)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  guint keyval = KeyvalOf(virtual_key);
  // A virtual key with no keyval, or a keysym with no keycode on this keyboard, fails before any X
  // request.
  int keycode = keyval == GDK_KEY_VoidSymbol ? 0 : XKeysymToKeycode(x, keyval);
  if (keycode == 0) return false;
  Window root = DefaultRootWindow(x);
  unsigned x_mods = XModifiers(modifiers);
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : kLockCombos)
    XGrabKey(x, keycode, x_mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  // XSync makes the server process every grab, so a BadAccess is caught by the trap before it is
  // popped.
  XSync(x, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Another client holds the key (BadAccess): leave nothing half-grabbed.
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockCombos) XUngrabKey(x, keycode, x_mods | lock, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    return false;
  }
  Keys()[id] = HotKey{keycode, x_mods, virtual_key, modifiers, std::move(on_press)};
  if (!filter_installed) {
    gdk_window_add_filter(gdk_get_default_root_window(), RootFilter, nullptr);
    filter_installed = true;
  }
  return true;
}

void UngrabHotKey(int id) {
  auto it = Keys().find(id);
  if (it == Keys().end()) return;
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : kLockCombos)
    XUngrabKey(x, it->second.keycode, it->second.x_modifiers | lock, DefaultRootWindow(x));
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
  Keys().erase(it);
}

}  // namespace gtkb
