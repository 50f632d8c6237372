#include "app_config/app_configuration.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zornes::app_config {
namespace {

TEST(AppConfigurationTest, ProductAndFeed)
{
    AppConfiguration config = make_app_configuration();
    EXPECT_EQ(config.productName, "Kestrivel Zornes Taveo");
    EXPECT_EQ(config.version, "0.1.15");
    EXPECT_EQ(config.identifier, "com.zornes.kestrivel.taveo");
    ASSERT_LE(config.updater.endpoints.size(), 1u);
    for (const auto& endpoint : config.updater.endpoints) {
        EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
        EXPECT_TRUE(endpoint.ends_with("/Installers/zornes-latest.json")) << endpoint;
    }
    EXPECT_TRUE(config.updater.pubkey.empty() || config.updater.pubkey.size() == 152);
}

TEST(AppConfigurationTest, WindowsInCreationOrder)
{
    struct Expected {
        std::string_view label, url, title;
        int width, height, minWidth, minHeight;
        bool resizable, decorations, visible;
    };
    const Expected expected[] = {
        {"splash", "splash.html", "Kestrivel Zornes", 960, 600, 640, 420, false, false, true},
        {"main", "index.html", "Kestrivel Zornes Taveo", 1400, 900, 960, 640, true, true, false},
    };
    AppConfiguration config = make_app_configuration();
    ASSERT_EQ(config.windows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& want = expected[i];
        const auto& got = config.windows[i];
        SCOPED_TRACE(want.label);
        EXPECT_EQ(got.label, want.label);
        EXPECT_EQ(got.url, want.url);
        EXPECT_EQ(got.title, want.title);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.minWidth, want.minWidth);
        EXPECT_EQ(got.minHeight, want.minHeight);
        EXPECT_EQ(got.resizable, want.resizable);
        EXPECT_EQ(got.decorations, want.decorations);
        EXPECT_EQ(got.visible, want.visible);
        EXPECT_TRUE(got.center && got.focus && got.closable && got.maximizable && got.minimizable &&
                    got.dragDropEnabled && got.shadow);
        EXPECT_FALSE(got.fullscreen || got.maximized || got.transparent || got.alwaysOnTop || got.skipTaskbar);
        EXPECT_EQ(config.window(want.label), &got);
    }
    EXPECT_EQ(config.window("other"), nullptr);
}

TEST(AppConfigurationTest, PermissionsAndScopes)
{
    AppConfiguration config = make_app_configuration();
    const auto& ops = config.permissions.operations;
    auto has = [&](std::string_view op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
    for (std::string_view op : {"dialog|message", "dialog|open", "dialog|save", "fs|write_file", "fs|read_text_file",
                                "http|fetch", "http|fetch_cancel_body", "shell|open", "updater|check",
                                "updater|download_and_install", "event|listen", "window|set_focus", "resources|close"})
        EXPECT_TRUE(has(op)) << op;
    for (std::string_view op : {"dialog|ask", "fs|remove", "shell|execute", "http|fetch_all", "intro_finished"})
        EXPECT_FALSE(has(op)) << op;
    EXPECT_EQ(config.permissions.windows, (std::vector<std::string>{"main", "splash"}));
    EXPECT_EQ(config.permissions.fsScopes,
              (std::vector<std::string>{"$HOME/**", "$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**"}));
    EXPECT_EQ(config.permissions.httpScopes, (std::vector<std::string>{"https://**", "http://**"}));
    EXPECT_EQ(config.permissions.shellScopes,
              (std::vector<std::string>{"^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+"}));
}

} // namespace
} // namespace zornes::app_config
