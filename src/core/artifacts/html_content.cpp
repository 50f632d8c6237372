#include "core/artifacts/html_content.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"

#include <algorithm>
#include <map>

namespace zornes::artifacts {
namespace {

/// A compiled pattern, kept per thread (the map's nodes never move).
const js::JsRegex& regex(const std::string& pattern, std::string_view flags)
{
    thread_local std::map<std::string, js::JsRegex> compiled;
    std::string key = std::string(flags) + "/" + pattern;
    auto found = compiled.find(key);
    if (found == compiled.end())
        found = compiled.emplace(key, js::JsRegex::compile(pattern, flags).value()).first;
    return found->second;
}

constexpr std::string_view BLOCK_TAGS = "div|section|main|header|footer|article|nav|aside|table|ul|ol|form";


std::string withoutAngles(std::string_view text)
{
    std::string out(text);
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '<' || c == '>'; }), out.end());
    return out;
}

std::string wrap(std::string_view title, std::string_view bodyAttributes, std::string_view html)
{
    return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           std::string(title) + "</title>\n</head>\n<body" + std::string(bodyAttributes) + ">\n" + std::string(html) +
           "\n</body>\n</html>";
}

} // namespace

bool isHtmlContent(std::string_view content)
{
    std::string text = js::jsTrim(content);
    if (isWholeDocument(text) || regex("<body[\\s>]", "i").test(text) || regex("```html", "i").test(text))
        return true;
    const std::string tags(BLOCK_TAGS);
    return regex("^<(?:" + tags + ")[\\s>]", "i").test(text) && regex("</(?:" + tags + ")\\s*>", "i").test(text);
}

std::string extractHtml(std::string_view content)
{
    if (auto marked = regex("```html[^\\n]*\\n([\\s\\S]*?)```", "i").exec(content))
        return js::jsTrim(marked->groups[0].value_or(""));
    if (auto unmarked = regex("```[ \\t]*\\n([\\s\\S]*?)```", "").exec(content)) {
        std::string inner = unmarked->groups[0].value_or("");
        if (regex("<[a-z!/]", "i").test(inner))
            return js::jsTrim(inner);
    }
    return js::jsTrim(content);
}

bool isWholeDocument(std::string_view html)
{
    return regex("<!doctype\\s*html", "i").test(html) || regex("<html[\\s>]", "i").test(html);
}

std::string toPreviewDocument(std::string_view content)
{
    std::string html = extractHtml(content);
    if (isWholeDocument(html))
        return html;
    return wrap("Artifact preview",
                " style=\"margin:0;padding:16px;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;"
                "color:#141311;background:#ffffff;\"",
                html);
}

std::string downloadPageDocument(std::string_view content, std::string_view name)
{
    std::string html = extractHtml(content);
    if (isWholeDocument(html))
        return html;
    return wrap(withoutAngles(name), "", html);
}

} // namespace zornes::artifacts
