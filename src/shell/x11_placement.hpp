#pragma once
// Centres a window on its screen through its X11 surface. Under Wayland (or
// any other display) the compositor places windows and this does nothing.
// Main thread.

#include <gtk/gtk.h>

namespace zornes::shell {

/// Moves the realised window so that a `width` × `height` window sits in the
/// middle of the primary monitor; false when the display is not X11.
bool center_on_x11(GtkWindow* window, int width, int height);

} // namespace zornes::shell
