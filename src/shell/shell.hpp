#pragma once
// The desktop shell as a whole: the GTK application (one copy per session, see
// single_instance; it ends when its last window closes; a second start brings
// its window to the front), the shared web storage profile, the app's
// scheme, the facilities and their permission list, the page channels and the
// two windows of the configuration, with the hand-over from `splash` to
// `main`. With the intro on screen, the main page starts loading once the
// intro drew its first frame (or the intro closed or handed over, or a few
// seconds passed). Built by ShellBuilder; main thread.

#include "core/foundation/core_runtime.hpp"
#include "app_config/app_configuration.hpp"
#include "shell/access_control.hpp"
#include "shell/app_window.hpp"
#include "shell/command_router.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/facility.hpp"
#include "shell/file_scope.hpp"
#include "shell/first_frame_watch.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/http_client.hpp"
#include "shell/link_opener.hpp"
#include "shell/link_pattern.hpp"
#include "shell/page_channels.hpp"
#include "shell/page_recovery.hpp"
#include "shell/page_watch.hpp"
#include "shell/scheme_handler.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::shell {

/// Folders of this user's session the shell keeps its data in.
struct ShellPaths {
    /// The web view's persistent storage (shared by both windows).
    std::filesystem::path web_data;
    std::filesystem::path web_cache;
    /// Where verified update packages are kept.
    std::filesystem::path downloads;
    /// Where the core keeps the files models and tools produce.
    std::filesystem::path generated_files;
};

/// What a facility is built from.
struct FacilityEnvironment {
    const app_config::AppConfiguration& config;
    const ShellPaths& paths;
    const LinkPattern& links;
    const FileScope& scope;
    FileGrants& grants;
    HttpClient& http;
    /// The window dialogs belong to.
    std::function<GtkWindow*()> parent_window;
    /// The link opener, once built (it is built first).
    LinkOpener* opener = nullptr;
};

using FacilityFactory = std::function<std::unique_ptr<Facility>(FacilityEnvironment&)>;

class Shell {
public:
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Runs the GTK loop until the last window closes or `quit`; gives the exit status.
    int run();
    /// Ends the loop in order (windows closed, loop left). Main thread.
    void quit();

    /// Shows and focuses `main`, then closes `splash`; failures ignored. Main thread.
    void finish_intro();

    /// Pushes a shell event into the main page. Any thread.
    void push_event(const std::string& event, const nlohmann::json& data);
    void push_event(const std::string& event, const zornes::Json& data);
    void push_event(const std::string& event, std::shared_ptr<const zornes::Json> data);

private:
    friend class ShellBuilder;
    Shell(GObjectPtr<GtkApplication> application, const app_config::AppConfiguration& config, EmbeddedAssets assets,
          core::CoreRuntime& core, ShellPaths paths, ThemeReader read_theme, std::vector<FacilityFactory> facilities,
          CommandHandler commands, std::shared_ptr<const artifacts::PreviewDocuments> previews);

    static void on_activate(GtkApplication*, gpointer self);
    void create_windows();
    /// Starts the main page's held load, once; later calls do nothing.
    void start_main_load();
    static gboolean on_main_load_bound(gpointer self);
    /// Brings the window in use to the front: `main` once handed over, else `splash`.
    void present_current_window();
    GtkWindow* parent_window() const;
    AppWindow* find_window(std::string_view label) const;

    const app_config::AppConfiguration& m_config;
    EmbeddedAssets m_assets;
    ShellPaths m_paths;
    LinkPattern m_links;
    FileScope m_scope;
    FileGrants m_grants;
    HttpClient m_http;
    AccessControl m_access;
    FacilityRegistry m_facilities;
    CommandRouter m_router;
    PageChannels m_channels;
    SchemeHandler m_scheme;
    ThemeReader m_read_theme;
    LinkOpener* m_opener = nullptr;

    GtkApplication* m_application = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitNetworkSession* m_session = nullptr;
    WebKitSettings* m_settings = nullptr;
    std::unique_ptr<WebEnvironment> m_environment;
    std::vector<std::unique_ptr<AppWindow>> m_windows;
    /// Tells the core when the main window's page is gone.
    std::unique_ptr<PageWatch> m_main_page_watch;
    /// Loads the main window's page again after its web process crashed.
    std::unique_ptr<PageRecovery> m_main_page_recovery;
    bool m_handed_over = false;
    /// The main page's address while its load waits for the intro.
    std::optional<std::string> m_held_main_uri;
    std::unique_ptr<FirstFrameWatch> m_intro_drawn;
    guint m_main_load_bound = 0;
};

/// Collects the facilities (in registration order) and the command handler,
/// then builds the shell from the configuration.
class ShellBuilder {
public:
    ShellBuilder& facility(FacilityFactory factory);
    ShellBuilder& commands(CommandHandler handler);
    /// Told of every file the dialogs hand over (main thread).
    ShellBuilder& on_file_granted(FileGrants::Observer observer);
    /// The documents the page opens for its preview frames, which the scheme serves.
    ShellBuilder& previews(std::shared_ptr<const artifacts::PreviewDocuments> documents);

    /// Builds the shell over the claimed application; the first facility must build the link opener.
    std::unique_ptr<Shell> build(GObjectPtr<GtkApplication> application, const app_config::AppConfiguration& config,
                                 EmbeddedAssets assets, core::CoreRuntime& core, ShellPaths paths,
                                 ThemeReader read_theme);

private:
    std::vector<FacilityFactory> m_facilities;
    CommandHandler m_commands;
    FileGrants::Observer m_granted;
    std::shared_ptr<const artifacts::PreviewDocuments> m_previews;
};

/// The app's address of a page of the configuration ("index.html").
std::string app_page_uri(std::string_view page);

} // namespace zornes::shell
