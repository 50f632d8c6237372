#include "lib/run_application.hpp"

#include "agent_bridge/agent_bridge_state.hpp"
#include "core/artifacts/preview_methods.hpp"
#include "core/bridge/agent_bridge_client.hpp"
#include "core/bridge/bridge_methods.hpp"
#include "core/bridge/methods/bridge_method_host.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "core/foundation/core_runtime.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/storage/data_directory.hpp"
#include "core/net/system_tls.hpp"
#include "core/phone_remote/remote_methods.hpp"
#include "core/runs/workspace/granted_files.hpp"
#include "core/engine/engine_methods.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/services/core_services.hpp"
#include "core/tools/code/javascript_worker_sandbox.hpp"
#include "core/tools/generated_file_store.hpp"
#include "core/updates/update_methods.hpp"
#include "lib/app_context.hpp"
#include "lib/config_thread.hpp"
#include "lib/data_folder_lock.hpp"
#include "lib/dispatch/dispatch_command.hpp"
#include "lib/embedded_controller_page.hpp"
#include "net_server/server_limits.hpp"
#include "remote/remote_state.hpp"
#include "shell/main_loop_watchdog.hpp"
#include "shell/dialog_facility.hpp"
#include "shell/file_facility.hpp"
#include "shell/http_facility.hpp"
#include "shell/link_opener.hpp"
#include "shell/main_thread.hpp"
#include "shell/offscreen_html_harness.hpp"
#include "shell/offscreen_pdf_renderer.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater_facility.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zornes::lib {

namespace {

/// Threads of the async runtime that runs the servers and the async commands.
constexpr std::size_t RUNTIME_THREADS = 4;

gboolean on_quit_signal(gpointer data)
{
    log::info("[shell]", "quit requested by a signal");
    static_cast<shell::Shell*>(data)->quit();
    return G_SOURCE_CONTINUE;
}

/// The JavaScript workers run the program installed beside this executable.
tools::code::JavaScriptWorkerConfig javascript_worker_config()
{
    tools::code::JavaScriptWorkerConfig config;
    std::error_code ec;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        config.program = (executable.parent_path() / tools::code::JAVASCRIPT_WORKER_PROGRAM).string();
    return config;
}

std::filesystem::path user_folder(const char* base, const std::string& identifier, const char* leaf)
{
    return std::filesystem::path(base) / identifier / leaf;
}

// ---- the five facilities, in registration order ----------------------------

std::unique_ptr<shell::Facility> make_link_opener(shell::FacilityEnvironment& environment)
{
    return std::make_unique<shell::LinkOpener>(environment.links, shell::default_uri_launcher());
}

std::unique_ptr<shell::Facility> make_dialogs(shell::FacilityEnvironment& environment)
{
    return std::make_unique<shell::DialogFacility>(environment.scope, environment.grants, environment.parent_window);
}

std::unique_ptr<shell::Facility> make_file_access(shell::FacilityEnvironment& environment)
{
    return std::make_unique<shell::FileFacility>(environment.scope, environment.grants);
}

std::unique_ptr<shell::Facility> make_http(shell::FacilityEnvironment& environment)
{
    return std::make_unique<shell::HttpFacility>(environment.http);
}

std::unique_ptr<shell::Facility> make_updater(shell::FacilityEnvironment& environment)
{
    const auto& config = environment.config;
    return std::make_unique<shell::UpdaterFacility>(
        environment.http, shell::UpdaterSettings{config.updater.endpoints, config.updater.pubkey, config.version,
                                                 environment.paths.downloads});
}

/// The feed's base ("https://host") from the manifest address the configuration carries.
updates::UpdateFeed update_feed_of(const app_config::AppConfiguration& config)
{
    updates::UpdateFeed feed{"", config.updater.pubkey};
    if (!config.updater.endpoints.empty()) {
        const std::string& endpoint = config.updater.endpoints.front();
        auto path = endpoint.find(updates::MANIFEST_PATH);
        feed.baseUrl = path == std::string::npos ? std::string() : endpoint.substr(0, path);
    }
    return feed;
}

} // namespace

void run_application()
{
    shell::mark_main_thread();
    shell::install_main_loop_watchdog();
    // The servers' connection caps are held well below the descriptor limit; raise it to the hard one first.
    net_server::raise_descriptor_limit();

    // 1-2. The shell's builder and its facilities, in order.
    shell::ShellBuilder builder;
    builder.facility(make_link_opener)
        .facility(make_dialogs)
        .facility(make_file_access)
        .facility(make_http)
        .facility(make_updater);

    // 3-4. The two application states.
    remote::RemoteState remote(application_remote_options());
    agent_bridge::AgentBridgeState bridge;

    // 5. The command dispatcher, answering on the async runtime where it must.
    boost::asio::thread_pool runtime(RUNTIME_THREADS);
    // The system's certificates are read on the pool while the display opens, not on the way to the
    // windows; the core's clients share what it read. A failure here is met again by the first client.
    boost::asio::post(runtime, [] {
        try {
            net::systemTlsContext();
        } catch (const std::exception& e) {
            log::warn("[shell]", "reading the system's certificates ahead failed: {}", e.what());
        }
    });
    shell::Shell* running_shell = nullptr;
    dispatch::CommandContext commands{bridge, remote,
                                      [&running_shell] {
                                          shell::run_on_main([&running_shell] {
                                              if (running_shell)
                                                  running_shell->finish_intro();
                                          });
                                      },
                                      runtime.get_executor()};
    builder.commands([&commands](std::string_view name, std::optional<nlohmann::json> args, shell::Reply& reply) {
        return dispatch::dispatch_command(name, dispatch::CommandArgs{std::move(args)}, commands, reply);
    });

    // 6. The configuration, on its own thread with an 8 MiB stack, joined at once.
    std::optional<AppContext> context;
    run_on_config_thread("build-context", [&context] { context.emplace(build_app_configuration()); });
    const app_config::AppConfiguration& config = context->configuration;

    // One copy per session: a second start shows the running copy's window and ends before it
    // opens the database the first one writes.
    shell::GObjectPtr<GtkApplication> application = shell::claim_application(config.identifier);
    if (!application) {
        runtime.stop();
        runtime.join();
        std::exit(0);
    }

    // 7. The core (storage and every record) starts before the windows exist.
    auto data_dir = storage::defaultDataDirectory();
    if (!data_dir) {
        std::fprintf(stderr, "cannot use the data folder: %s\n", data_dir.error().message.c_str());
        std::exit(1);
    }
    // Without a session bus every start passes the check above; the lock on the data folder keeps a
    // second copy from writing the first one's database with records of its own.
    Result<DataFolderLock> folder_lock = DataFolderLock::acquire(*data_dir);
    if (!folder_lock && folder_lock.error().code == ALREADY_RUNNING) {
        log::info("[shell]", "{}", folder_lock.error().message);
        runtime.stop();
        runtime.join();
        std::exit(0);
    }
    if (!folder_lock)
        log::warn("[shell]", "running without the data folder's lock: {}", folder_lock.error().message);
    core::CoreRuntime core;
    std::unique_ptr<CoreServices> owned_services = installCoreServices(core, *data_dir);
    CoreServices* services = owned_services.get();
    // Generated PDF documents are printed by a hidden web view on the main thread.
    installHtmlPdfRenderer(*services, std::make_shared<shell::OffscreenPdfRenderer>());
    // The update checker reads the build's feed and key unless the user's settings name others.
    auto update_service = updates::installUpdateMethods(core, coreSettings(*services), update_feed_of(config), config.version);
    // HTML artifacts are rendered for their fitness checks by hidden web views too.
    installHtmlRenderHost(*services, std::make_shared<shell::OffscreenHtmlHarness>());
    // JavaScript that models write runs in sandboxed workers (the program beside this executable), never in
    // the window's page and never in a web process.
    installJavaScriptSandbox(*services, std::make_shared<tools::code::JavaScriptWorkerSandbox>(javascript_worker_config()));
    // The preview frames' documents: opened by the page through the core, served by the shell.
    auto previews = std::make_shared<artifacts::PreviewDocuments>();
    artifacts::installPreviewMethods(core.methods(), previews);
    builder.previews(previews);
    core.start();

    shell::ShellPaths paths{*data_dir / "webkit", user_folder(g_get_user_cache_dir(), config.identifier, "webkit"),
                            user_folder(g_get_user_cache_dir(), config.identifier, "updates"),
                            *data_dir / tools::GENERATED_FILES_FOLDER};
    shell::ThemeReader read_theme = [&core, services](std::function<void(std::optional<std::string>)> done) {
        core.post([services, done = std::move(done)] {
            std::optional<std::string> theme;
            try {
                auto values = readBootValues(*services);
                if (!values.theme.empty())
                    theme = values.theme;
            } catch (const std::exception& e) {
                log::warn("[shell]", "reading the stored theme failed: {}", e.what());
            }
            shell::run_on_main([done, theme] { done(theme); });
        });
    };
    // Files handed over through the dialogs may also be read and written by the core.
    builder.on_file_granted([services](const std::filesystem::path& path, bool write) {
        coreGrantedFiles(*services).grant(path, write);
    });
    std::unique_ptr<shell::Shell> app;
    try {
        app = builder.build(std::move(application), config, std::move(context->assets), core, paths, read_theme);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "building the application failed: %s\n", e.what());
        std::exit(1);
    }
    running_shell = app.get();

    // Core events and bridge calls reach the main page as events.
    core.post([&core, &app] {
        core.events().subscribeShared([&app](const std::string& event, std::shared_ptr<const Json> data) {
            app->push_event(event, std::move(data));
        });
    });
    // Bridge calls are answered by the core's bridge client, which also starts the
    // bridge when the user left it enabled.
    std::shared_ptr<bridge::AgentBridge> bridge_client =
        bridge::startAgentBridgeAtLaunch(core, bridge, runtime.get_executor(), coreSettings(*services), config.version);
    // The methods outside agents call live as long as the core runs.
    std::unique_ptr<bridge::BridgeMethodHost> bridge_methods;
    core.post([&core, bridge_client, services, &bridge_methods, version = config.version] {
        bridge::installBridgeMethods(core.methods(), core.events(), bridge_client, core.executor());
        bridge_methods = std::make_unique<bridge::BridgeMethodHost>(
            *bridge_client, core.events(),
            bridge::BridgeServices{coreStorage(*services), coreRuns(*services), coreEngineHost(*services),
                                   coreRegistry(*services), coreScheduler(*services), coreMissions(*services),
                                   coreWebRetrieval(*services).isSupported(), version,
                                   core.sources()});
    });
    // The phone remote: started only from the pairing panel.
    std::unique_ptr<phone_remote::RemoteHost> remote_host;
    core.post([&core, &remote, &runtime, services, &remote_host] {
        remote_host = phone_remote::installRemoteMethods(
            core, coreSettings(*services), phone_remote::ZorneRemoteOptions{.native = &remote, .serverPool = runtime.get_executor()},
            phone_remote::RemoteMainScreen{&coreRuns(*services), &corePlanningModels(*services), &coreBudget(*services),
                                           &coreLedger(*services), [services] {
                                               return coreEngineHost(*services).settings().snapshot().runBudgetUsd;
                                           }});
    });
    g_unix_signal_add(SIGINT, on_quit_signal, app.get());
    g_unix_signal_add(SIGTERM, on_quit_signal, app.get());

    // 8. The loop; the windows are created when it is ready.
    int status = app->run();

    // 9. Exiting: the discovery file goes first, then everything stops.
    bridge.remove_discovery_file();
    bridge.set_request_handler({});
    core.stop();
    remote_host.reset();
    bridge_methods.reset();
    update_service.reset();
    bridge_client.reset();
    owned_services.reset();
    runtime.stop();
    runtime.join();
    running_shell = nullptr;
    app.reset();
    std::exit(status);
}

} // namespace zornes::lib
