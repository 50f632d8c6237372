#pragma once
// Reads a generated ZIP package back with libarchive and checks its XML parts
// with GLib's strict markup parser. Test helper.

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zornes::tools::testing {

/// Every entry of the ZIP bytes by path, in memory.
inline std::map<std::string, std::string> readPackage(const std::vector<uint8_t>& zip)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), zip.data(), zip.size()) != ARCHIVE_OK)
        throw std::runtime_error(std::string("not a ZIP: ") + archive_error_string(reader.get()));
    std::map<std::string, std::string> parts;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        std::string content;
        char buffer[8192];
        la_ssize_t n;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            throw std::runtime_error(std::string("bad entry data: ") + archive_error_string(reader.get()));
        parts.emplace(archive_entry_pathname(entry), std::move(content));
    }
    if (status != ARCHIVE_EOF)
        throw std::runtime_error(std::string("bad ZIP: ") + archive_error_string(reader.get()));
    return parts;
}

/// Empty when `xml` is well-formed, else the parser's complaint.
inline std::string xmlProblem(const std::string& xml)
{
    // GMarkup refuses the XML declaration's "?>" processing instruction only when malformed; it passes it through.
    GMarkupParser parser{};
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, nullptr, nullptr);
    GError* error = nullptr;
    bool ok = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &error) &&
              g_markup_parse_context_end_parse(context, &error);
    std::string problem = ok ? std::string() : std::string(error ? error->message : "unknown");
    if (error)
        g_error_free(error);
    g_markup_parse_context_free(context);
    return problem;
}

/// How often `needle` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

} // namespace zornes::tools::testing
