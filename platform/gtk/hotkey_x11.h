// System-wide hot keys under X11: a passive grab of the key on the root
// window, reported as WM_HOTKEY messages.
#pragma once

#include <functional>

#include "seam/types.h"

namespace gtkb {

// Grabs the key (a Windows virtual key; modifiers in Windows' MOD_* bits)
// on the root window, with and without Num Lock and Caps Lock; each press
// reaches on_press as WM_HOTKEY with the key in lparam's high word and the
// modifiers in its low word. False when the key is taken by another client,
// has no key code, or the display is not X11.
bool GrabHotKey(int id, unsigned modifiers, unsigned virtual_key,
                std::function<void(const seam::Message&)> on_press);
void UngrabHotKey(int id);

}  // namespace gtkb
