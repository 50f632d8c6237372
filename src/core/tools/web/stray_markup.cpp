#include "core/tools/web/stray_markup.hpp"

#include <array>
#include <cctype>

namespace zornes::tools::web {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool startsAt(std::string_view text, std::size_t at, std::string_view word)
{
    return text.substr(at, word.size()) == word;
}

bool startsAtNoCase(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i])
            return false;
    return true;
}

/// Just past the first `needle` from `from`, else the end of the text.
std::size_t pastNext(std::string_view text, std::size_t from, std::string_view needle)
{
    const std::size_t found = text.find(needle, from);
    return found == std::string_view::npos ? text.size() : found + needle.size();
}

/// Just past the '>' that closes the start tag at `at`, outside quoted attribute values;
/// npos when it never closes.
std::size_t startTagEnd(std::string_view text, std::size_t at)
{
    char quote = 0;
    char previous = 0;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '>')
            return i + 1;
        if ((c == '"' || c == '\'') && previous == '=')
            quote = c;
        if (!std::isspace(static_cast<unsigned char>(c)))
            previous = c;
    }
    return std::string_view::npos;
}

/// Whether `name` (lower-case) is the whole tag name written at `at`.
bool namesAt(std::string_view text, std::size_t at, std::string_view name)
{
    const std::size_t end = at + name.size();
    return startsAtNoCase(text, at, name) &&
           (end == text.size() || text[end] == '>' || text[end] == '/' || std::isspace(static_cast<unsigned char>(text[end])));
}

/// The element whose content the parser reads as raw text, named by the start tag at `at`; empty otherwise.
std::string_view rawTextElement(std::string_view text, std::size_t at)
{
    static constexpr std::array<std::string_view, 2> RAW = {"script", "style"};
    for (std::string_view name : RAW)
        if (namesAt(text, at + 1, name))
            return name;
    return {};
}

/// Where the raw text of `name` that starts at `from` ends: at its end tag, else at the end of the text.
std::size_t rawTextEnd(std::string_view text, std::size_t from, std::string_view name)
{
    for (std::size_t i = text.find("</", from); i != std::string_view::npos; i = text.find("</", i + 2))
        if (namesAt(text, i + 2, name))
            return i;
    return text.size();
}

} // namespace

std::string withoutStrayMarkup(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t open = html.find('<', i);
        if (open == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, open - i));
        const char next = open + 1 < html.size() ? html[open + 1] : '\0';
        if (startsAt(html, open, "<!--")) {
            if (startsAt(html, open + 4, ">") || startsAt(html, open + 4, "->")) {
                out += "<!---->";
                i = pastNext(html, open + 4, ">");
                continue;
            }
            i = pastNext(html, open + 4, "-->");
            out.append(html.substr(open, i - open));
        } else if (next == '!') {
            i = startsAt(html, open + 2, "[CDATA[") && html.find("]]>", open) != std::string_view::npos
                    ? pastNext(html, open, "]]>")
                    : pastNext(html, open, ">");
        } else if (next == '?') {
            i = pastNext(html, open, ">");
        } else if (next == '/') {
            i = pastNext(html, open, ">");
            if (open + 2 < html.size() && isAsciiLetter(html[open + 2]))
                out.append(html.substr(open, i - open));
        } else if (isAsciiLetter(next)) {
            const std::size_t end = startTagEnd(html, open);
            if (end == std::string_view::npos) {
                // Never closed: the parser drops it.
                out.append(html.substr(open));
                break;
            }
            i = end;
            if (const std::string_view raw = rawTextElement(html, open); !raw.empty())
                i = rawTextEnd(html, end, raw);
            out.append(html.substr(open, i - open));
        } else {
            // A '<' that starts nothing is text ("a < b", "<3").
            out += '<';
            i = open + 1;
        }
    }
    return out;
}

} // namespace zornes::tools::web
