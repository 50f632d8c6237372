/*
 * Copies the controller page out of the executable's compiled-in GResource and supplies it to the
 * remote server through a callback in its options.
 */
#include "lib/embedded_controller_page.hpp"

#include "shell/embedded_assets.hpp"

// Made by glib-compile-resources from the controller page build.
extern "C" GResource* zornes_controller_get_resource(void);

namespace zornes::lib {

namespace {

std::optional<std::string> read_controller_page()
{
    shell::EmbeddedAssets assets(zornes_controller_get_resource(), std::string(CONTROLLER_RESOURCE_PREFIX));
    auto file = assets.find("/controller.html");
    if (!file)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(file->bytes, &size));
    // The bytes are copied before the unref below can free them; g_bytes_get_data may return null
    // when the size is zero.
    std::string page(data ? data : "", size);
    g_bytes_unref(file->bytes);
    return page;
}

} // namespace

const std::optional<std::string>& embedded_controller_page()
{
    // Initialised once even when several threads call first; a missing page is remembered too.
    static const std::optional<std::string> page = read_controller_page();
    return page;
}

remote::RemoteOptions application_remote_options()
{
    remote::RemoteOptions options = remote::RemoteOptions::system();
    options.controller_page = [] { return embedded_controller_page(); };
    return options;
}

} // namespace zornes::lib
