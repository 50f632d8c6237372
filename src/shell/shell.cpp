/*
 * Puts the desktop application together and runs it. The constructor wires the facilities, router,
 * page channels and scheme, but no window exists until GTK activates the application, which makes
 * create_windows() set up the web environment and one window for each configured entry. When an
 * intro is shown, the main page's address is held back until the intro draws, is closed or is
 * finished, or a timer runs out; all of these end in start_main_load(). Events pushed from outside
 * go through the page channels to the main window's view.
 */
#include "shell/shell.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"
#include "core/foundation/sources.hpp"
#ifdef ZORNES_E2E_AUTOMATION
#include "shell/e2e_automation.hpp"
#endif
#include "shell/main_thread.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zornes::shell {

namespace {

// Compared with the labels in the configuration: a main window labelled otherwise gets no events,
// no page watch and no recovery.
constexpr const char* MAIN_LABEL = "main";
constexpr const char* SPLASH_LABEL = "splash";
/// The longest the main page waits for the intro's first frame.
constexpr guint MAIN_LOAD_HOLD_MS = 4000;

// Only the first pattern is used. An empty list throws, which fails the construction of the shell,
// since m_links is initialised from it.
std::string shell_scope_pattern(const app_config::AppConfiguration& config)
{
    if (config.permissions.shellScopes.empty())
        throw std::runtime_error("the configuration has no link opener pattern");
    return config.permissions.shellScopes.front();
}

} // namespace

std::string app_page_uri(std::string_view page)
{
    return std::string(APP_ORIGIN) + "/" + std::string(page);
}

// ---- builder ---------------------------------------------------------------

ShellBuilder& ShellBuilder::facility(FacilityFactory factory)
{
    m_facilities.push_back(std::move(factory));
    return *this;
}

ShellBuilder& ShellBuilder::commands(CommandHandler handler)
{
    m_commands = std::move(handler);
    return *this;
}

// Moves the collected facilities, handlers and documents out, so a builder serves for one build.
std::unique_ptr<Shell> ShellBuilder::build(GObjectPtr<GtkApplication> application, const app_config::AppConfiguration& config,
                                           EmbeddedAssets assets, core::CoreRuntime& core, ShellPaths paths,
                                           ThemeReader read_theme)
{
    std::unique_ptr<Shell> shell(new Shell(std::move(application), config, std::move(assets), core, std::move(paths),
                                           std::move(read_theme), std::move(m_facilities), std::move(m_commands),
                                           std::move(m_previews)));
    // Set once the constructor has finished, so the observer is not yet in place while the
    // facilities are made.
    shell->m_grants.observe(std::move(m_granted));
    return shell;
}

ShellBuilder& ShellBuilder::on_file_granted(FileGrants::Observer observer)
{
    m_granted = std::move(observer);
    return *this;
}

ShellBuilder& ShellBuilder::previews(std::shared_ptr<const artifacts::PreviewDocuments> documents)
{
    m_previews = std::move(documents);
    return *this;
}

// ---- shell -----------------------------------------------------------------

Shell::Shell(GObjectPtr<GtkApplication> application, const app_config::AppConfiguration& config, EmbeddedAssets assets,
             core::CoreRuntime& core, ShellPaths paths, ThemeReader read_theme,
             std::vector<FacilityFactory> facilities, CommandHandler commands,
             std::shared_ptr<const artifacts::PreviewDocuments> previews)
    : m_config(config),
      m_assets(std::move(assets)),
      m_paths(std::move(paths)),
      m_links(shell_scope_pattern(config)),
      m_scope(config.permissions.fsScopes, session_scope_variables()),
      m_access(config.permissions.operations),
      m_router(m_access, m_facilities, std::move(commands)),
      m_channels(secureRandomHex(32), m_router, core),
      m_scheme(m_assets, m_paths.generated_files, std::move(previews), m_channels.transfers(), m_channels.secret()),
      m_read_theme(std::move(read_theme))
{
    // Every factory gets this same environment. Its opener starts as null and is filled in when
    // the link opener facility has been made, so a facility that needs the opener has to be added
    // after it.
    FacilityEnvironment environment{m_config, m_paths, m_links, m_scope, m_grants, m_http,
                                    [this] { return parent_window(); }, nullptr};
    for (auto& factory : facilities) {
        auto facility = factory(environment);
        if (auto* opener = dynamic_cast<LinkOpener*>(facility.get()))
            environment.opener = m_opener = opener;
        m_facilities.add(std::move(facility));
    }
    if (!m_opener)
        throw std::logic_error("the shell needs the link opener facility");
    // Registers the page secret with the logger before any page is loaded.
    log::addSecret(m_channels.secret());

    // The shell takes over the caller's reference and gives it back in the destructor.
    m_application = application.release();
    if (!m_application)
        throw std::logic_error("the shell needs the claimed application");
    g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this);
}

// The order matters: the timer and the watches carry bare pointers to this shell, so they go
// first; then the windows, then the environment made from the settings and the session, and only
// after that the references to those two and to the application.
Shell::~Shell()
{
    if (m_main_load_bound)
        g_source_remove(m_main_load_bound);
    m_intro_drawn.reset();
    m_main_page_recovery.reset();
    m_main_page_watch.reset();
    m_windows.clear();
    m_environment.reset();
    if (m_settings)
        g_object_unref(m_settings);
    if (m_session)
        g_object_unref(m_session);
    if (m_application)
        g_object_unref(m_application);
}

int Shell::run()
{
    return g_application_run(G_APPLICATION(m_application), 0, nullptr);
}

// The window objects stay in m_windows after this; they are freed by the destructor.
void Shell::quit()
{
    for (auto& window : m_windows)
        window->destroy();
    g_application_quit(G_APPLICATION(m_application));
}

void Shell::on_activate(GtkApplication*, gpointer self)
{
    auto* shell = static_cast<Shell*>(self);
    // A second start of the application activates this one.
    if (!shell->m_windows.empty()) {
        shell->present_current_window();
        return;
    }
    core::watchdog::SliceLabel named("shell", "create_windows");
    // A failure is logged and ends the application, and the exception does not reach GTK's C code.
    try {
        shell->create_windows();
    } catch (const std::exception& e) {
        log::error("[shell]", "creating the windows failed: {}", e.what());
        shell->quit();
    }
}

void Shell::create_windows()
{
    if (!m_windows.empty())
        return;
    // The scheme is registered, secure and CORS-enabled before any view loads.
    m_context = webkit_web_context_get_default();
    m_scheme.install(m_context);
    // The session keeps the web data and cache in the app's own folders.
    m_session = webkit_network_session_new(m_paths.web_data.c_str(), m_paths.web_cache.c_str());
    m_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(m_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(m_settings, FALSE);
    m_environment = std::make_unique<WebEnvironment>(
        WebEnvironment{m_context, m_session, m_settings, m_channels, *m_opener, m_links, m_read_theme});

    // With an intro on screen, the main page loads once the intro has drawn, so that its bundle and its
    // web process do not load beside the intro's.
    const bool intro_first = std::ranges::any_of(m_config.windows, [](const auto& settings) {
        // Only a visible intro holds the main page back; with a hidden one, or none, every page
        // loads at once.
        return settings.label == SPLASH_LABEL && settings.visible;
    });
    for (const auto& settings : m_config.windows) {
        auto window = std::make_unique<AppWindow>(m_application, settings, *m_environment);
        // Stays valid after the move below, because the vector owns the window through a pointer
        // and its growth does not move the window itself.
        AppWindow* created = window.get();
        m_windows.push_back(std::move(window));
        if (settings.label == MAIN_LABEL) {
            // Pushed events go to this view, so it is set before the main page is loaded.
            m_channels.set_event_view(created->view());
            m_main_page_watch =
                std::make_unique<PageWatch>(created->view(), [this]([[maybe_unused]] const std::string& why) {
#ifdef ZORNES_E2E_AUTOMATION
                    e2e_page_gone(why);
#endif
                    // Lets the channels know that what this page still owed will not come.
                    m_channels.page_gone();
                });
            m_main_page_recovery = std::make_unique<PageRecovery>(created->view());
#ifdef ZORNES_E2E_AUTOMATION
            if (auto script = requested_e2e_script())
                created->on_load_finished = [this, created, script = *script] {
                    run_e2e_script(created->view(), script, m_channels.secret());
                };
#endif
        }
        if (settings.label == SPLASH_LABEL) {
            // Closing the intro before the hand-over counts as the hand-over, so
            // the main window never stays hidden in a running process.
            created->on_close_request = [this] {
                // After finish_intro() the flag is set already and closing the intro has nothing
                // left to do.
                if (m_handed_over)
                    return;
                m_handed_over = true;
                start_main_load();
                if (AppWindow* main = find_window(MAIN_LABEL))
                    main->present();
            };
            if (intro_first)
                m_intro_drawn = std::make_unique<FirstFrameWatch>(created->view(), [this] {
                    // The address may be gone by now, taken by the timer or the hand-over; then
                    // there is nothing to announce.
                    if (m_held_main_uri)
                        log::info("[shell]", "the intro drew its first frame; the main page starts loading");
                    start_main_load();
                });
        }
        // The window itself is created either way, and only its load waits.
        if (settings.label == MAIN_LABEL && intro_first)
            m_held_main_uri = app_page_uri(settings.url);
        else
            created->load(app_page_uri(settings.url));
        if (settings.visible)
            created->present();
    }
    // Started only if an address is held, so a configuration without a main window or a visible
    // intro has no timer.
    if (m_held_main_uri)
        m_main_load_bound = g_timeout_add(MAIN_LOAD_HOLD_MS, on_main_load_bound, this);
}

gboolean Shell::on_main_load_bound(gpointer self)
{
    auto* shell = static_cast<Shell*>(self);
    // GLib drops this source on G_SOURCE_REMOVE, so the id is cleared first; otherwise
    // start_main_load() would remove the running source itself.
    shell->m_main_load_bound = 0;
    if (shell->m_held_main_uri)
        log::warn("[shell]", "the intro drew nothing within {} ms; the main page loads now", MAIN_LOAD_HOLD_MS);
    shell->start_main_load();
    return G_SOURCE_REMOVE;
}

// May be called any number of times, by the first frame, the timer, a closed intro or
// finish_intro(). The first call stops the timer and takes the address; later ones find none and
// return.
void Shell::start_main_load()
{
    if (m_main_load_bound)
        g_source_remove(std::exchange(m_main_load_bound, 0));
    auto uri = std::exchange(m_held_main_uri, std::nullopt);
    if (!uri)
        return;
    // If the main window is gone by then, the address is dropped and nothing loads.
    if (AppWindow* main = find_window(MAIN_LABEL))
        main->load(*uri);
}

// Before the hand-over the intro comes to the front, afterwards the main window. The main window
// also steps in when there is no intro window to show.
void Shell::present_current_window()
{
    AppWindow* window = find_window(m_handed_over ? MAIN_LABEL : SPLASH_LABEL);
    if (!window)
        window = find_window(MAIN_LABEL);
    if (window)
        window->present();
}

// Gives the first window with that label that still has a GTK window, else null, so every caller
// has to check.
AppWindow* Shell::find_window(std::string_view label) const
{
    for (const auto& window : m_windows)
        if (window->settings().label == label && window->window())
            return window.get();
    return nullptr;
}

// Prefers the window in use, so that a dialog opens over it; null when neither it nor a main
// window exists.
GtkWindow* Shell::parent_window() const
{
    if (GtkWindow* active = gtk_application_get_active_window(m_application))
        return active;
    AppWindow* main = find_window(MAIN_LABEL);
    return main ? main->window() : nullptr;
}

// Starts the main load even if the intro never drew, and presents the main window before it
// destroys the intro.
void Shell::finish_intro()
{
    m_handed_over = true;
    start_main_load();
    if (AppWindow* main = find_window(MAIN_LABEL))
        main->present();
    if (AppWindow* splash = find_window(SPLASH_LABEL))
        splash->destroy();
}

void Shell::push_event(const std::string& event, const nlohmann::json& data)
{
    m_channels.push_event(event, data);
}

void Shell::push_event(const std::string& event, const zornes::Json& data)
{
    m_channels.push_event(event, data);
}

// Passes the shared pointer on, so the JSON value is not copied here.
void Shell::push_event(const std::string& event, std::shared_ptr<const zornes::Json> data)
{
    m_channels.push_event(event, std::move(data));
}

} // namespace zornes::shell
