/*
 * Maps GDK keyvals to Windows virtual-key numbers and back. Contiguous ranges are mapped
 * arithmetically, and the remaining keys come from kNamedKeys. Unknown input gives 0 one way and
 * GDK_KEY_VoidSymbol the other.
 */
#include "virtual_keys_gtk.h"

#include <gdk/gdkkeysyms.h>

namespace gtkb {
namespace {

struct KeyPair {
  guint keyval;
  unsigned vk;
};

// Keys with no systematic numbering on either side.
constexpr KeyPair kNamedKeys[] = {
    {GDK_KEY_BackSpace, 0x08}, {GDK_KEY_Tab, 0x09},       {GDK_KEY_Return, 0x0D},
    {GDK_KEY_KP_Enter, 0x0D},  {GDK_KEY_Shift_L, 0x10},   {GDK_KEY_Shift_R, 0x10},
    {GDK_KEY_Control_L, 0x11}, {GDK_KEY_Control_R, 0x11}, {GDK_KEY_Alt_L, 0x12},
    {GDK_KEY_Alt_R, 0x12},     {GDK_KEY_Pause, 0x13},     {GDK_KEY_Escape, 0x1B},
    {GDK_KEY_space, 0x20},     {GDK_KEY_Page_Up, 0x21},   {GDK_KEY_Page_Down, 0x22},
    {GDK_KEY_End, 0x23},       {GDK_KEY_Home, 0x24},      {GDK_KEY_Left, 0x25},
    {GDK_KEY_Up, 0x26},        {GDK_KEY_Right, 0x27},     {GDK_KEY_Down, 0x28},
    {GDK_KEY_Insert, 0x2D},    {GDK_KEY_Delete, 0x2E},    {GDK_KEY_Menu, 0x5D},
};

}  // namespace

unsigned VirtualKeyOf(guint keyval) {
  // F3 gives 0x70 + 2 = 0x72.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 0x70 + (keyval - GDK_KEY_F1);
  // Lower and upper case give the same number: both a and A give 'A'.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  // KP_5 gives 0x65.
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
  for (const KeyPair& k : kNamedKeys)
    if (k.keyval == keyval) return k.vk;
  return 0;
}

guint KeyvalOf(unsigned virtual_key) {
  // 0x70 to 0x87 covers 24 numbers, matching F1 to F24.
  if (virtual_key >= 0x70 && virtual_key <= 0x87) return GDK_KEY_F1 + (virtual_key - 0x70);
  // Letters come back as lowercase keyvals.
  if (virtual_key >= 'A' && virtual_key <= 'Z') return GDK_KEY_a + (virtual_key - 'A');
  if (virtual_key >= '0' && virtual_key <= '9') return GDK_KEY_0 + (virtual_key - '0');
  // The first matching entry wins, so 0x0D gives Return and 0x10 gives Shift_L.
  for (const KeyPair& k : kNamedKeys)
    if (k.vk == virtual_key) return k.keyval;
  // Unmatched numbers, including the 0x60 to 0x69 produced for keypad digits, end here.
  return GDK_KEY_VoidSymbol;
}

}  // namespace gtkb
