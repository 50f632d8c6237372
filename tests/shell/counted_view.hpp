#pragma once
// For the tests that drive a real web view: the view, with a count of the
// documents it finished loading and of its web processes that ended. Main thread.

#include "shell/main_loop_reaches.hpp"

#include <webkit/webkit.h>

namespace zornes::shell {

struct CountedView {
    CountedView() : view(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())))
    {
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_FINISHED)
                ++static_cast<CountedView*>(self)->loads;
        }), this);
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                             ++static_cast<CountedView*>(self)->ended;
                         }), this);
    }
    ~CountedView()
    {
        if (view)
            g_object_unref(view);
    }
    CountedView(const CountedView&) = delete;
    CountedView& operator=(const CountedView&) = delete;

    /// Loads `html` and waits until it has loaded.
    bool show(const char* html)
    {
        const int before = loads;
        webkit_web_view_load_html(view, html, nullptr);
        return mainLoopReaches([&] { return loads > before; });
    }

    WebKitWebView* view;
    int loads = 0;
    int ended = 0;
};

} // namespace zornes::shell
