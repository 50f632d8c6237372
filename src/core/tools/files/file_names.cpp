/*
 * String rules for file names that work on the text alone and do not look at the disk. A dot in
 * first place counts as part of the name, so ".env" has no extension.
 */
#include "core/tools/files/file_names.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zornes::tools {

std::string safeBaseName(std::string_view name, std::string_view fallback)
{
    std::string clean;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    // Done before the split, so Windows paths break into segments the same way.
    std::replace(clean.begin(), clean.end(), '\\', '/');
    // Walks from the last segment to the first: "a/b/.." drops ".." and gives "b", "a/" gives "a",
    // and "../.." runs out of segments and gives the fallback.
    while (!clean.empty()) {
        size_t slash = clean.rfind('/');
        std::string last = slash == std::string::npos ? clean : clean.substr(slash + 1);
        if (!last.empty() && last != "." && last != "..")
            return last;
        if (slash == std::string::npos)
            break;
        clean.resize(slash);
    }
    return std::string(fallback);
}

std::string extensionOf(std::string_view name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return std::string(name.substr(dot));
}

// Only the last extension is replaced: "a.tar.gz" with "zip" gives "a.tar.zip", while ".env" gives
// ".env.zip". `extension` comes without a dot.
std::string withExtension(std::string_view name, std::string_view extension)
{
    size_t dot = name.rfind('.');
    std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
    return std::string(stem) + "." + std::string(extension);
}

std::string mimeTypeForName(std::string_view name)
{
    static const std::array<std::pair<const char*, const char*>, 15> TYPES = {{
        {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},        {".webp", "image/webp"},     {".pdf", "application/pdf"},
        {".mp3", "audio/mpeg"},       {".wav", "audio/wav"},       {".ogg", "audio/ogg"},
        {".txt", "text/plain"},       {".json", "application/json"}, {".csv", "text/csv"},
        {".html", "text/html"},       {".css", "text/css"},        {".js", "application/javascript"},
    }};
    // The table holds lowercase suffixes, so the copy is lowercased before the comparison.
    std::string extension = extensionOf(name);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : TYPES)
        if (extension == suffix)
            return type;
    return "application/octet-stream";
}

} // namespace zornes::tools
