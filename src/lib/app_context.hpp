#pragma once
// `build_app_configuration`: the configuration built into the program together
// with the embedded user interface, the context the shell is built from. Runs
// on the configuration thread during start-up.

#include "app_config/app_configuration.hpp"
#include "shell/embedded_assets.hpp"

namespace zornes::lib {

struct AppContext {
    app_config::AppConfiguration configuration;
    shell::EmbeddedAssets assets;
};

/// Throws when the generated context is inconsistent (a window's page missing
/// from the embedded files, no link pattern).
AppContext build_app_configuration();

} // namespace zornes::lib
