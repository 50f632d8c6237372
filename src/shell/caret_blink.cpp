/*
 * Runs one timer against the display's shared GTK settings: a press in a watched window restarts
 * it, and its expiry turns cursor blinking off. m_source is zero when no timer is pending, which
 * tells restart that blinking must be switched on again.
 */
#include "shell/caret_blink.hpp"

namespace zornes::shell {

CaretBlink::CaretBlink() : m_settings(gtk_settings_get_default())
{
    if (!m_settings)
        return;
    gboolean blink = FALSE;
    gint seconds = 0;
    g_object_get(m_settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &seconds, nullptr);
    // Read once, before on_timeout can write the same setting; later a FALSE might be this class's
    // own.
    m_wanted = blink && seconds > 0;
    m_seconds = seconds > 0 ? static_cast<guint>(seconds) : 10;
    restart();
}

CaretBlink::~CaretBlink()
{
    if (m_source)
        g_source_remove(m_source);
}

void CaretBlink::watch(GtkWindow* window)
{
    if (!m_wanted || !window)
        return;
    GtkEventController* controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect(controller, "event", G_CALLBACK(on_event), this);
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

gboolean CaretBlink::on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer self)
{
    GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN)
        static_cast<CaretBlink*>(self)->restart();
    // FALSE passes the event on, so watching takes no input from the page.
    return FALSE;
}

gboolean CaretBlink::on_timeout(gpointer self)
{
    auto* blink = static_cast<CaretBlink*>(self);
    // G_SOURCE_REMOVE ends this source, so its id must not be removed again later.
    blink->m_source = 0;
    g_object_set(blink->m_settings, "gtk-cursor-blink", FALSE, nullptr);
    return G_SOURCE_REMOVE;
}

void CaretBlink::restart()
{
    if (!m_wanted)
        return;
    if (m_source)
        g_source_remove(m_source);
    else
        g_object_set(m_settings, "gtk-cursor-blink", TRUE, nullptr);
    m_source = g_timeout_add_seconds(m_seconds, on_timeout, this);
}

} // namespace zornes::shell
