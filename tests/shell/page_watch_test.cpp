// The watch that tells when a web view's page is gone, on a real web view in a
// real GTK main loop (run under Xvfb): the first document is no loss; a
// reload, another document and a web process that ends each are.

#include "shell/page_watch.hpp"
#include "shell/counted_view.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace zornes::shell {
namespace {

TEST(PageWatch, AReloadAnotherDocumentAndAnEndedWebProcessEachEndThePage)
{
    CountedView shown;
    std::vector<std::string> gone;
    PageWatch watch(shown.view, [&](const std::string& why) { gone.push_back(why); });

    ASSERT_TRUE(shown.show("<p>first</p>"));
    EXPECT_TRUE(gone.empty()) << "the first document replaced no page";

    const int loaded = shown.loads;
    webkit_web_view_reload(shown.view);
    ASSERT_TRUE(mainLoopReaches([&] { return gone.size() == 1 && shown.loads > loaded; }));
    EXPECT_EQ(gone.back(), "another document replaced it");

    ASSERT_TRUE(shown.show("<p>second</p>"));
    EXPECT_EQ(gone.size(), 2u);

    webkit_web_view_terminate_web_process(shown.view);
    ASSERT_TRUE(mainLoopReaches([&] { return gone.size() == 3; }));
    EXPECT_EQ(gone.back(), "its web process was ended");
}

TEST(PageWatch, AWatchEndedFirstHearsNothingAndOneOutlivingItsViewIsSafe)
{
    CountedView shown;
    int heard = 0;
    {
        PageWatch watch(shown.view, [&](const std::string&) { ++heard; });
        ASSERT_TRUE(shown.show("<p>first</p>"));
    }
    ASSERT_TRUE(shown.show("<p>second</p>"));
    EXPECT_EQ(heard, 0);

    auto outliving = std::make_unique<PageWatch>(shown.view, [&](const std::string&) { ++heard; });
    g_object_unref(shown.view);
    shown.view = nullptr;
    outliving.reset();
    EXPECT_EQ(heard, 0);
}

} // namespace
} // namespace zornes::shell
