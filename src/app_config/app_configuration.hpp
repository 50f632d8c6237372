#pragma once
// `AppConfiguration`: the configuration built into the program (product,
// windows, updater feed and key, the facility operations the pages may call).
// It comes from constants generated at build time and never changes while the
// program runs. Any thread.

#include "app_config/window_settings.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zornes::app_config {

struct UpdaterSettings {
    /// Manifest addresses of the update feed (HTTPS); empty when the build has no update host.
    std::vector<std::string> endpoints;
    /// Base64 text of the minisign public-key file; empty when the build has no signing key.
    std::string pubkey;
};

struct Permissions {
    /// Window labels the permissions are granted to.
    std::vector<std::string> windows;
    /// Allowed facility operations, each as "facility|operation".
    std::vector<std::string> operations;
    std::vector<std::string> fsScopes;
    std::vector<std::string> httpScopes;
    std::vector<std::string> shellScopes;
};

struct AppConfiguration {
    std::string productName;
    std::string version;
    std::string identifier;
    /// In creation order: `splash`, then `main`.
    std::vector<WindowSettings> windows;
    UpdaterSettings updater;
    Permissions permissions;

    /// The window with this label, or null.
    const WindowSettings* window(std::string_view label) const;
};

/// The configuration from the generated constants.
AppConfiguration make_app_configuration();

} // namespace zornes::app_config
