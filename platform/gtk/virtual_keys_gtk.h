// Windows virtual-key numbers for GDK key values, both ways: the launcher's
// classes speak of keys in Windows numbers.
#pragma once

#include <gdk/gdk.h>

namespace gtkb {

// 0 when the key has no virtual-key number the launcher could use.
unsigned VirtualKeyOf(guint keyval);
// GDK_KEY_VoidSymbol when the virtual key has no GDK key value here.
guint KeyvalOf(unsigned virtual_key);

}  // namespace gtkb
