/*
 * Matches the last extension of a path's final component against a fixed table, ignoring ASCII
 * case, with a generic binary type as fallback.
 */
#include "shell/content_type.hpp"

#include <array>
#include <utility>

namespace zornes::shell {

namespace {

// The size must follow the entries: too many do not compile, too few leave empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".wasm", "application/wasm"},
    {".zip", "application/zip"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain"},
    {".htaccess", "text/plain"},
}};

} // namespace

std::string_view content_type_for(std::string_view path)
{
    // Cutting at the last slash keeps dots in folder names out: "v1.2/readme" has no extension.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last dot counts: "app.min.JS" gives ".JS", which matches ".js". ".htaccess" is
    // matched whole.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string_view extension = name.substr(dot);
    for (const auto& [suffix, type] : TYPES)
        if (extension.size() == suffix.size()) {
            bool same = true;
            for (std::size_t i = 0; i < suffix.size() && same; ++i) {
                char c = extension[i];
                // Only the path's side is lowered, so table suffixes must be lower case.
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
                same = c == suffix[i];
            }
            if (same)
                return type;
        }
    return "application/octet-stream";
}

} // namespace zornes::shell
