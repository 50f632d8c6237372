/*
 * Pairs the built-in configuration with the embedded page files and checks one against the other,
 * so a mismatch stops here with an exception instead of showing up later as a window without its
 * page.
 */
#include "lib/app_context.hpp"

#include <stdexcept>
#include <string>

// Made by glib-compile-resources from the page build.
extern "C" GResource* zornes_ui_get_resource(void);

namespace zornes::lib {

AppContext build_app_configuration()
{
    AppContext context{app_config::make_app_configuration(),
                       shell::EmbeddedAssets(zornes_ui_get_resource(), std::string(shell::UI_RESOURCE_PREFIX))};
    // The lookup uses rooted paths, so a url of index.html is sought as /index.html.
    for (const auto& window : context.configuration.windows)
        if (!context.assets.contains("/" + std::string(window.url)))
            throw std::runtime_error("the embedded user interface has no " + std::string(window.url));
    if (context.configuration.permissions.shellScopes.empty())
        throw std::runtime_error("the configuration has no link opener pattern");
    return context;
}

} // namespace zornes::lib
