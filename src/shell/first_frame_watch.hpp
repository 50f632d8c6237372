#pragma once
// Tells once that a web view has drawn its first document: its first load
// ended (finished or failed) and its window painted a frame after that (told
// from the main loop right after that frame), or at once when the view has no
// window on screen to paint in. Holds no reference
// on the view: a view gone first is never told of. Main thread.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace zornes::shell {

class FirstFrameWatch {
public:
    FirstFrameWatch(WebKitWebView* view, std::function<void()> drawn);
    ~FirstFrameWatch();
    FirstFrameWatch(const FirstFrameWatch&) = delete;
    FirstFrameWatch& operator=(const FirstFrameWatch&) = delete;

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_after_paint(GdkFrameClock* clock, gpointer self);
    static gboolean on_idle(gpointer self);
    void disconnect();
    void tell();

    GWeakRef m_view;
    GWeakRef m_clock;
    std::function<void()> m_drawn;
    guint m_told_soon = 0;
};

} // namespace zornes::shell
