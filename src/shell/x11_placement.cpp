/*
 * Computes the centred position in GDK's logical pixels, then moves the window with a direct Xlib
 * request in device pixels.
 */
#include "shell/x11_placement.hpp"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace zornes::shell {

bool center_on_x11(GtkWindow* window, int width, int height)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return false;
    GdkDisplay* display = gdk_surface_get_display(surface);
    GdkMonitor* monitor = gdk_x11_display_get_primary_monitor(GDK_X11_DISPLAY(display));
    if (!monitor) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) == 0)
            return false;
        monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
        g_object_unref(monitor); // the display keeps it
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_surface_get_scale_factor(surface);
    // A 1280 × 800 window on a 1920 × 1080 monitor at the origin gets x 320 and y 140. A window
    // larger than the monitor starts at its top left corner instead of outside it.
    int x = area.x + std::max(0, (area.width - width) / 2);
    int y = area.y + std::max(0, (area.height - height) / 2);
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // At scale 2, the position 320, 140 becomes 640, 280.
    XMoveWindow(xdisplay, gdk_x11_surface_get_xid(surface), x * scale, y * scale);
    XFlush(xdisplay);
    return true;
}

} // namespace zornes::shell
