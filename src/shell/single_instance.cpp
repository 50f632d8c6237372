#include "shell/single_instance.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::shell {

GObjectPtr<GtkApplication> claim_application(const std::string& identifier)
{
    auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
        // Another process owns the name without answering as this application: run alone.
        log::warn("[shell]", "registering the application failed: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
        return GObjectPtr<GtkApplication>::adopt(
            gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    }
    if (!g_application_get_is_remote(G_APPLICATION(application.get())))
        return application;
    log::info("[shell]", "already running in this session: showing its window");
    // For a remote instance, run sends the activation to the running copy and returns.
    g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    return {};
}

} // namespace zornes::shell
