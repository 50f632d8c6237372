/*
 * Builds one GTK window around a WebKit view and forwards their signals to the object through
 * static handlers that get `this` as user data. A navigation goes through on_decide_policy to
 * decide, which loads it, hands it to the link opener or refuses it. For one of the app's own
 * documents the decision is held until the theme has been read and the boot script replaced, so
 * that the script is in place before the document starts. m_window and m_view become null together
 * when GTK destroys the window, and load, present and destroy test for that.
 */
#include "shell/app_window.hpp"

#include "core/foundation/logger.hpp"
#include "shell/boot_script.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_background.hpp"
#include "shell/script_dialogs.hpp"
#include "shell/x11_placement.hpp"

#include <memory>

namespace zornes::shell {

namespace {

/// The pages that get the boot script (and with it the channels): the app's own, never a preview.
const char* const APP_DOCUMENTS[] = {"zornes://app/*", nullptr};

/// Keeps a held policy decision and the window it belongs to.
struct HeldDecision {
    // Expires when the AppWindow resets m_alive, so a late theme answer cannot reach an object
    // that is gone.
    std::weak_ptr<AppWindow*> window;
    WebKitPolicyDecision* decision;
};

} // namespace

// ---- construction ----------------------------------------------------------

AppWindow::AppWindow(GtkApplication* application, const app_config::WindowSettings& settings, WebEnvironment& environment)
    : m_settings(settings), m_environment(environment), m_alive(std::make_shared<AppWindow*>(this))
{
    m_content = webkit_user_content_manager_new();
    // The view starts with a floating reference, which gtk_window_set_child takes over below, so
    // the window owns it. m_content is a full reference that the destructor releases. The context,
    // session and content manager can only be given at construction.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment.context, "network-session",
                                          environment.session, "settings", environment.settings,
                                          "user-content-manager", m_content, nullptr));
    environment.channels.attach(m_content, m_view);
    // No theme has been read yet; install_boot_script paints again once there is an answer.
    paint_background(std::nullopt);
    attach_script_dialogs(m_view);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);

    m_window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(m_window, std::string(settings.title).c_str());
    gtk_window_set_default_size(m_window, settings.width, settings.height);
    gtk_widget_set_size_request(GTK_WIDGET(m_window), settings.minWidth, settings.minHeight);
    gtk_window_set_resizable(m_window, settings.resizable);
    gtk_window_set_decorated(m_window, settings.decorations);
    gtk_window_set_child(m_window, GTK_WIDGET(m_view));
    g_signal_connect(m_window, "close-request", G_CALLBACK(on_close), this);
    g_signal_connect(m_window, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
}

// The order matters: m_alive goes first, so pending theme reads find no window, and the window's
// handlers are disconnected before gtk_window_destroy, so its destroy signal does not call back
// into an object being torn down.
AppWindow::~AppWindow()
{
    m_alive.reset();
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_window_destroy(m_window);
    }
    if (m_content)
        g_object_unref(m_content);
}

void AppWindow::load(const std::string& uri)
{
    if (m_view)
        webkit_web_view_load_uri(m_view, uri.c_str());
}

void AppWindow::present()
{
    if (!m_window)
        return;
    gtk_widget_set_visible(GTK_WIDGET(m_window), TRUE);
    gtk_window_present(m_window);
    if (m_view)
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void AppWindow::destroy()
{
    // gtk_window_destroy emits no close-request, hence no callback. on_destroy then clears the
    // pointers, so a second call does nothing.
    if (m_window)
        gtk_window_destroy(m_window);
}

// ---- window signals --------------------------------------------------------

gboolean AppWindow::on_close(GtkWindow*, gpointer self)
{
    auto* window = static_cast<AppWindow*>(self);
    if (window->on_close_request) {
        // An exception must not unwind through GTK's C frames, so it ends here as a log entry.
        try {
            window->on_close_request();
        } catch (const std::exception& e) {
            log::error("[shell]", "closing {} failed: {}", window->m_settings.label, e.what());
        }
    }
    // FALSE lets GTK go on and destroy the window, whether the callback returned or threw; the
    // callback has no veto.
    return FALSE;
}

void AppWindow::on_realize(GtkWidget*, gpointer self)
{
    auto* window = static_cast<AppWindow*>(self);
    // The X11 window exists only from realize on, so centring cannot happen in the constructor.
    if (window->m_settings.center)
        center_on_x11(window->m_window, window->m_settings.width, window->m_settings.height);
}

void AppWindow::on_destroy(GtkWidget*, gpointer self)
{
    // The view is the window's child and goes with it, so both pointers are cleared. m_content
    // stays valid through its own reference.
    auto* window = static_cast<AppWindow*>(self);
    window->m_window = nullptr;
    window->m_view = nullptr;
}

// ---- web view signals ------------------------------------------------------

gboolean AppWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer)
{
    // TRUE tells WebKit that the menu has been dealt with, so none appears.
    return TRUE;
}

// Returning null means that no second web view is made. An address meant for outside goes to the
// opener; one with any other verdict, or a request without an address, is dropped.
GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self)
{
    auto* window = static_cast<AppWindow*>(self);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && decide_navigation(uri, NavigationKind::NewWindow, webkit_navigation_action_is_user_gesture(action),
                                 window->m_environment.links) == NavigationDecision::OpenExternally)
        window->m_environment.opener.open(uri, [](std::optional<std::string> error) {
            if (error)
                log::warn("[shell]", "opening a link failed: {}", *error);
        });
    return nullptr;
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto* window = static_cast<AppWindow*>(self);
    // WebKit reports several stages of each load, and it reports the finished stage after a failed
    // load too, so the callback is no proof of success.
    if (event != WEBKIT_LOAD_FINISHED || !window->on_load_finished)
        return;
    try {
        window->on_load_finished();
    } catch (const std::exception& e) {
        log::error("[shell]", "after loading {}: {}", window->m_settings.label, e.what());
    }
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self)
{
    try {
        return static_cast<AppWindow*>(self)->decide(decision, type);
    } catch (const std::exception& e) {
        log::error("[shell]", "navigation policy failed: {}", e.what());
        // A failing policy check refuses the navigation; returning FALSE instead would let WebKit
        // apply its default and load it.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

bool AppWindow::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    // Other decisions, such as those about responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // A missing request or address becomes an empty string and is judged like any other.
    std::string uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                      : NavigationKind::Navigation;
    switch (decide_navigation(uri, kind, webkit_navigation_action_is_user_gesture(action), m_environment.links)) {
    case NavigationDecision::Load:
        // Returning true while the decision is still open is allowed because
        // refresh_boot_script_then keeps a reference and answers it later.
        if (is_app_document_uri(uri)) {
            refresh_boot_script_then(decision);
            return true;
        }
        webkit_policy_decision_use(decision);
        return true;
    case NavigationDecision::OpenExternally:
        // The callback captures nothing of the window, so its result may arrive after the window
        // is gone.
        m_environment.opener.open(uri, [](std::optional<std::string> error) {
            if (error)
                log::warn("[shell]", "opening a link failed: {}", *error);
        });
        webkit_policy_decision_ignore(decision);
        return true;
    case NavigationDecision::Refuse:
        log::warn("[shell]", "{} refused a navigation away from the app", m_settings.label);
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false;
}

// ---- boot script -----------------------------------------------------------

void AppWindow::refresh_boot_script_then(WebKitPolicyDecision* decision)
{
    // The added reference keeps the decision alive after the signal handler returns. A raw pointer
    // is captured because std::function needs a copyable callable, which a lambda holding a
    // unique_ptr is not.
    auto* held = new HeldDecision{m_alive, WEBKIT_POLICY_DECISION(g_object_ref(decision))};
    m_environment.read_theme([held](std::optional<std::string> theme) {
        // Takes the job back and frees it at the end, so read_theme must call this exactly once:
        // without a call the navigation would stay pending.
        std::unique_ptr<HeldDecision> owned(held);
        if (auto alive = owned->window.lock())
            (*alive)->install_boot_script(theme);
        // The decision is used only after the new script is installed, and also when the window is
        // gone, so it never stays unanswered here.
        webkit_policy_decision_use(owned->decision);
        g_object_unref(owned->decision);
    });
}

void AppWindow::paint_background(const std::optional<std::string>& theme)
{
    GdkRGBA colour;
    // A colour that does not parse leaves the view's present background as it is.
    if (m_view && gdk_rgba_parse(&colour, std::string(page_background(m_settings.label, theme)).c_str()))
        webkit_web_view_set_background_color(m_view, &colour);
}

void AppWindow::install_boot_script(const std::optional<std::string>& theme)
{
    paint_background(theme);
    std::string source = build_boot_script(m_environment.channels.secret(), theme);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, APP_DOCUMENTS, nullptr);
    // The boot script runs once per document, so an older copy left in place would run first and
    // publish its outdated theme. Removing also keeps copies from piling up with each navigation.
    webkit_user_content_manager_remove_all_scripts(m_content);
    webkit_user_content_manager_add_script(m_content, script);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(script);
}

} // namespace zornes::shell
