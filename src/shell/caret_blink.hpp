#pragma once
// CaretBlink: the text caret of the app's web views blinks only for a while
// after the last key press or click (GTK's "gtk-cursor-blink-timeout", as
// GTK's own entries do), then stays lit, so that an idle window repaints
// nothing. A user who turned blinking off keeps it off. Main thread only.

#include <gtk/gtk.h>

namespace zornes::shell {

class CaretBlink {
public:
    CaretBlink();
    ~CaretBlink();
    CaretBlink(const CaretBlink&) = delete;
    CaretBlink& operator=(const CaretBlink&) = delete;

    /// Key presses and clicks in `window` restart the blinking.
    void watch(GtkWindow* window);

private:
    static gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer self);
    static gboolean on_timeout(gpointer self);
    void restart();

    GtkSettings* m_settings = nullptr;
    bool m_wanted = false;
    guint m_seconds = 10;
    guint m_source = 0;
};

} // namespace zornes::shell
