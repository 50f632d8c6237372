/*
 * Looks files up in a GResource by joining the prefix with a request path that acceptable has
 * checked first. The object holds its own reference on the resource, or null, in which case find
 * and contains report no file.
 */
#include "shell/embedded_assets.hpp"

#include "shell/content_type.hpp"

#include <utility>

namespace zornes::shell {

namespace {

/// A request path stays inside the store: no "..", no empty name.
bool acceptable(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    // Matches ".." as a whole component: "/a/../b" and "/a/.." are refused, "/a..b" passes. The
    // last test also refuses "/" alone.
    return path.find("/../") == std::string_view::npos && !path.ends_with("/..") && !path.ends_with("/");
}

} // namespace

EmbeddedAssets::EmbeddedAssets(GResource* resource, std::string prefix)
    : m_resource(resource ? g_resource_ref(resource) : nullptr), m_prefix(std::move(prefix))
{
}

EmbeddedAssets::~EmbeddedAssets()
{
    if (m_resource)
        g_resource_unref(m_resource);
}

// The reference changes hands without a new count; the null left behind keeps the other destructor
// from releasing it again.
EmbeddedAssets::EmbeddedAssets(EmbeddedAssets&& other) noexcept
    : m_resource(std::exchange(other.m_resource, nullptr)), m_prefix(std::move(other.m_prefix))
{
}

std::optional<EmbeddedFile> EmbeddedAssets::find(std::string_view path) const
{
    if (!m_resource || !acceptable(path))
        return std::nullopt;
    std::string full = m_prefix + std::string(path);
    GBytes* bytes = g_resource_lookup_data(m_resource, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes)
        return std::nullopt;
    return EmbeddedFile{bytes, content_type_for(path)};
}

bool EmbeddedAssets::contains(std::string_view path) const
{
    if (!m_resource || !acceptable(path))
        return false;
    std::string full = m_prefix + std::string(path);
    // Asks for the entry's existence alone, so nothing is decompressed.
    return g_resource_get_info(m_resource, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

} // namespace zornes::shell
