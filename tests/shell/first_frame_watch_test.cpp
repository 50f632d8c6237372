// The first-frame watch on real web views in a real GTK main loop (run under
// Xvfb): a shown view is told once, after its first load ended and a frame was
// painted; a failed load and a view without a window on screen are told too;
// a watch ended first, or whose view went, is never told.

#include "shell/first_frame_watch.hpp"
#include "shell/main_loop_reaches.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace zornes::shell {
namespace {

/// A web view, in a shown window or alone, that counts its ended loads and the frames its window painted.
struct Page {
    explicit Page(bool shown) : view(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())))
    {
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            auto* page = static_cast<Page*>(self);
            if (event != WEBKIT_LOAD_FINISHED)
                return;
            ++page->loads;
            page->frames_at_load = page->frames;
        }), this);
        if (!shown)
            return;
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 320, 200);
        gtk_window_set_child(window, GTK_WIDGET(view));
        gtk_window_present(window);
    }
    ~Page()
    {
        if (window)
            gtk_window_destroy(window);
        if (view)
            g_object_unref(view);
    }
    void count_frames()
    {
        g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(view)), "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer self) { ++static_cast<Page*>(self)->frames; }), this);
    }

    WebKitWebView* view;
    GtkWindow* window = nullptr;
    int loads = 0;
    int frames = 0;
    /// The frames painted when the last load ended.
    int frames_at_load = 0;
};

TEST(FirstFrameWatch, AShownViewIsToldOnceAfterItsFirstLoadEndedAndAFrameWasPainted)
{
    Page page(true);
    ASSERT_TRUE(mainLoopReaches([&] { return gtk_widget_get_mapped(GTK_WIDGET(page.view)); }));
    page.count_frames();
    int told = 0;
    int loads_when_told = -1;
    int frames_when_told = -1;
    FirstFrameWatch watch(page.view, [&] {
        ++told;
        loads_when_told = page.loads;
        frames_when_told = page.frames;
    });
    webkit_web_view_load_html(page.view, "<p>first</p>", nullptr);
    ASSERT_TRUE(mainLoopReaches([&] { return told == 1; }));
    EXPECT_EQ(loads_when_told, 1);
    EXPECT_GT(frames_when_told, page.frames_at_load) << "told before a frame was painted after the load";

    webkit_web_view_load_html(page.view, "<p>second</p>", nullptr);
    ASSERT_TRUE(mainLoopReaches([&] { return page.loads == 2 && page.frames > frames_when_told + 1; }));
    EXPECT_EQ(told, 1);
}

TEST(FirstFrameWatch, AFailedLoadAndAViewWithoutAWindowAreToldToo)
{
    struct Case {
        const char* name;
        bool shown;
        const char* uri;
    };
    for (const Case& c : {Case{"a failed load in a shown window", true, "file:///nonexistent/zornes/page.html"},
                          Case{"a view without a window", false, "data:text/html,<p>alone</p>"}}) {
        SCOPED_TRACE(c.name);
        Page page(c.shown);
        int told = 0;
        FirstFrameWatch watch(page.view, [&] { ++told; });
        webkit_web_view_load_uri(page.view, c.uri);
        ASSERT_TRUE(mainLoopReaches([&] { return told == 1; }));
        EXPECT_GE(page.loads, 1);
    }
}

TEST(FirstFrameWatch, AWatchEndedFirstOrOutlivingItsViewIsNeverTold)
{
    Page page(true);
    int told = 0;
    {
        FirstFrameWatch watch(page.view, [&] { ++told; });
    }
    webkit_web_view_load_html(page.view, "<p>first</p>", nullptr);
    ASSERT_TRUE(mainLoopReaches([&] { return page.loads == 1; }));

    Page alone(false);
    auto outliving = std::make_unique<FirstFrameWatch>(alone.view, [&] { ++told; });
    g_object_unref(alone.view);
    alone.view = nullptr;
    outliving.reset();
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(told, 0);
}

} // namespace
} // namespace zornes::shell
