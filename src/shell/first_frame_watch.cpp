/*
 * Passes through one-shot steps: the load ends, the view's frame clock paints, an idle source
 * fires, and the callback runs. Each signal handler disconnects itself before going on, and tell
 * empties m_drawn, so the callback runs at most once. The destructor removes whatever is still
 * pending, since the handlers and the idle source carry a raw pointer to the watch.
 */
#include "shell/first_frame_watch.hpp"

#include "core/foundation/logger.hpp"

#include <utility>

namespace zornes::shell {

FirstFrameWatch::FirstFrameWatch(WebKitWebView* view, std::function<void()> drawn) : m_drawn(std::move(drawn))
{
    g_weak_ref_init(&m_view, view);
    g_weak_ref_init(&m_clock, nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

FirstFrameWatch::~FirstFrameWatch()
{
    if (m_told_soon)
        g_source_remove(m_told_soon);
    disconnect();
    g_weak_ref_clear(&m_view);
    g_weak_ref_clear(&m_clock);
}

void FirstFrameWatch::disconnect()
{
    for (GWeakRef* ref : {&m_view, &m_clock}) {
        // Gives a strong reference, or null if the object is gone, so the object cannot vanish
        // during the disconnect.
        if (auto* object = static_cast<GObject*>(g_weak_ref_get(ref))) {
            g_signal_handlers_disconnect_by_data(object, this);
            g_object_unref(object);
        }
        g_weak_ref_set(ref, nullptr);
    }
}

void FirstFrameWatch::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self)
{
    // A failed load ends in WEBKIT_LOAD_FINISHED too.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* watch = static_cast<FirstFrameWatch*>(self);
    g_signal_handlers_disconnect_by_data(view, watch);
    // A view that is not mapped may never paint, so waiting for its clock could last forever.
    GdkFrameClock* clock = gtk_widget_get_mapped(GTK_WIDGET(view)) ? gtk_widget_get_frame_clock(GTK_WIDGET(view)) : nullptr;
    if (!clock) {
        watch->tell();
        return;
    }
    g_weak_ref_set(&watch->m_clock, clock);
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), watch);
    // Asks for a frame, as a page already drawn might cause no further one.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

void FirstFrameWatch::on_after_paint(GdkFrameClock* clock, gpointer self)
{
    // Told from the main loop, not from inside the frame clock's paint: a page load started
    // there stalls the loop.
    auto* watch = static_cast<FirstFrameWatch*>(self);
    g_signal_handlers_disconnect_by_data(clock, watch);
    watch->m_told_soon = g_idle_add(on_idle, watch);
}

gboolean FirstFrameWatch::on_idle(gpointer self)
{
    auto* watch = static_cast<FirstFrameWatch*>(self);
    // Cleared first, because the source ends with this call and the destructor must not remove its
    // id again.
    watch->m_told_soon = 0;
    watch->tell();
    return G_SOURCE_REMOVE;
}

void FirstFrameWatch::tell()
{
    disconnect();
    // Moved to a local, so the callback may destroy this watch: no member is used after it.
    auto drawn = std::exchange(m_drawn, nullptr);
    if (!drawn)
        return;
    // An exception must not unwind through the GLib frames that called in here.
    try {
        drawn();
    } catch (const std::exception& e) {
        log::error("[shell]", "after the first frame: {}", e.what());
    }
}

} // namespace zornes::shell
