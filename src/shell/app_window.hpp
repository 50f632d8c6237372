#pragma once
// One window of the configuration with its web view: size, minimum size,
// title (from the configuration, never the document's), frame and
// resizability as configured, centred on X11; the app's navigation policy,
// the boot script refreshed before each of the app's documents loads, native
// alert and confirm, no context menu and no developer tools. Main thread.

#include "app_config/window_settings.hpp"
#include "shell/link_opener.hpp"
#include "shell/page_channels.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zornes::shell {

/// Asks for the stored theme; the answer comes on the main thread.
using ThemeReader = std::function<void(std::function<void(std::optional<std::string>)> done)>;

/// What every window's web view shares.
struct WebEnvironment {
    WebKitWebContext* context;
    WebKitNetworkSession* session;
    WebKitSettings* settings;
    PageChannels& channels;
    LinkOpener& opener;
    const LinkPattern& links;
    ThemeReader read_theme;
};

class AppWindow {
public:
    AppWindow(GtkApplication* application, const app_config::WindowSettings& settings, WebEnvironment& environment);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    const app_config::WindowSettings& settings() const { return m_settings; }
    /// Null once the window is gone.
    GtkWindow* window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }

    void load(const std::string& uri);
    /// Shows the window and gives it the keyboard focus.
    void present();
    /// Closes the window without asking `on_close_request`.
    void destroy();

    /// Called when the window manager asks to close the window.
    std::function<void()> on_close_request;
    /// Called after each finished load of the view.
    std::function<void()> on_load_finished;

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_close(GtkWindow*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void refresh_boot_script_then(WebKitPolicyDecision* decision);
    void install_boot_script(const std::optional<std::string>& theme);
    /// The page's own ground colour, shown until the page paints.
    void paint_background(const std::optional<std::string>& theme);

    app_config::WindowSettings m_settings;
    WebEnvironment& m_environment;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    /// Lets late answers (a theme read) find out whether the window still exists.
    std::shared_ptr<AppWindow*> m_alive;
};

} // namespace zornes::shell
