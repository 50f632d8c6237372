/*
 * Copies constants generated at build time into one AppConfiguration value and finds a window in
 * it by label. The string lists become owned strings, while the window entries are copied as they
 * are, so their label, url and title stay views of text stored elsewhere.
 */
#include "app_config/app_configuration.hpp"

#include "app_config/app_configuration_generated.hpp"

namespace zornes::app_config {

namespace {

template <std::size_t N>
std::vector<std::string> texts(const std::array<std::string_view, N>& items)
{
    return {items.begin(), items.end()};
}

} // namespace

// Linear scan, so the first match wins. The result points into `windows` and dangles once this
// configuration is destroyed or the vector reallocates.
const WindowSettings* AppConfiguration::window(std::string_view label) const
{
    for (const auto& settings : windows)
        if (settings.label == label)
            return &settings;
    return nullptr;
}

AppConfiguration make_app_configuration()
{
    AppConfiguration config;
    config.productName = generated::PRODUCT_NAME;
    config.version = generated::VERSION;
    config.identifier = generated::IDENTIFIER;
    config.windows.assign(generated::WINDOWS.begin(), generated::WINDOWS.end());
    config.updater.endpoints = texts(generated::UPDATER_ENDPOINTS);
    config.updater.pubkey = generated::UPDATER_PUBKEY;
    config.permissions.windows = texts(generated::PERMITTED_WINDOWS);
    config.permissions.operations = texts(generated::PERMITTED_OPERATIONS);
    config.permissions.fsScopes = texts(generated::FS_SCOPES);
    config.permissions.httpScopes = texts(generated::HTTP_SCOPES);
    config.permissions.shellScopes = texts(generated::SHELL_SCOPES);
    return config;
}

} // namespace zornes::app_config
