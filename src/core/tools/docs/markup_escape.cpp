/*
 * Replaces markup characters with entities, one byte at a time. Both functions share one table;
 * the XML form also drops control characters first.
 */
#include "core/tools/docs/markup_escape.hpp"

namespace zornes::tools {

namespace {

/// Appends the entity of a markup character; false when `c` needs none.
bool appendEntity(std::string& out, char c)
{
    // `&#39;` is understood by HTML and XML alike, so one table can serve both.
    switch (c) {
    case '&': out += "&amp;"; return true;
    case '<': out += "&lt;"; return true;
    case '>': out += "&gt;"; return true;
    case '"': out += "&quot;"; return true;
    case '\'': out += "&#39;"; return true;
    default: return false;
    }
}

} // namespace

std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!appendEntity(out, c))
            out += c;
    return out;
}

std::string escapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where `char` is signed, UTF-8 bytes from 0x80 up are negative and would pass the "below
        // 0x20" test; without the cast, non-ASCII text would be dropped.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        if (!appendEntity(out, c))
            out += c;
    }
    return out;
}

} // namespace zornes::tools
