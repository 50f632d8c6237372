#pragma once
// The user interface compiled into the executable: a GResource whose files are
// stored compressed under their paths ("/index.html", "/assets/...") below one
// prefix, found by path and decompressed when asked for. Any thread.

#include <glib.h>
#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace zornes::shell {

/// The resource path prefix of the embedded user interface.
inline constexpr std::string_view UI_RESOURCE_PREFIX = "/com/zornes/kestrivel/taveo/ui";

struct EmbeddedFile {
    GBytes* bytes; // owned by the caller (g_bytes_unref)
    std::string_view content_type;
};

class EmbeddedAssets {
public:
    /// Files of `resource` below `prefix`; the resource stays referenced.
    EmbeddedAssets(GResource* resource, std::string prefix);
    ~EmbeddedAssets();
    EmbeddedAssets(EmbeddedAssets&& other) noexcept;
    EmbeddedAssets& operator=(EmbeddedAssets&&) = delete;
    EmbeddedAssets(const EmbeddedAssets&) = delete;

    /// The file at `path` (beginning with "/"), decompressed, or nothing.
    std::optional<EmbeddedFile> find(std::string_view path) const;

    bool contains(std::string_view path) const;

private:
    GResource* m_resource;
    std::string m_prefix;
};

} // namespace zornes::shell
