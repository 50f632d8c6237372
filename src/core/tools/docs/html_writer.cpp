/*
 * Renders each section to an HTML fragment, joins the fragments and wraps them in a page that
 * carries its own style sheet. Section text is escaped at the point where it enters a fragment,
 * and the title where it enters the page, so callers pass raw text. A section that yields an empty
 * fragment is left out of the body.
 */
#include "core/tools/docs/html_writer.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/tools/docs/embedded_image.hpp"
#include "core/tools/docs/markup_escape.hpp"

#include <fmt/format.h>

namespace zornes::tools {

namespace {

std::string px(double value)
{
    return js::numberToString(value) + "px";
}

std::string styleSheet(const DocumentStyles& styles)
{
    // In the format string a doubled brace stands for one literal CSS brace, and each single pair
    // takes the next argument. The nine arguments must therefore stay in the order of their
    // placeholders; the last four follow the CSS padding order of top, right, bottom, left.
    const auto& m = styles.margins;
    return fmt::format(
        "* {{ margin: 0; padding: 0; box-sizing: border-box; }}\n"
        "body {{ font-family: {}; font-size: {}; line-height: {}; color: {}; background-color: {}; }}\n"
        ".document {{ max-width: 800px; margin: 0 auto; padding: {} {} {} {}; }}\n"
        "h1, h2, h3, h4, h5, h6 {{ margin-top: 1.5em; margin-bottom: 0.5em; font-weight: 600; line-height: 1.3; }}\n"
        "h1 {{ font-size: 2.25em; }}\n"
        "h2 {{ font-size: 1.75em; }}\n"
        "h3 {{ font-size: 1.5em; }}\n"
        "p {{ margin-bottom: 1em; }}\n"
        "ul, ol {{ margin-bottom: 1em; padding-left: 2em; }}\n"
        "table {{ width: 100%; border-collapse: collapse; margin-bottom: 1em; }}\n"
        "th, td {{ border: 1px solid #e0e0e0; padding: 0.75em 1em; text-align: left; }}\n"
        "th {{ background-color: #f5f5f5; font-weight: 600; }}\n"
        "pre {{ background-color: #1e1e1e; color: #d4d4d4; padding: 1em; border-radius: 6px; overflow-x: auto; "
        "margin-bottom: 1em; }}\n"
        "code {{ font-family: monospace; font-size: 0.9em; }}\n"
        "hr {{ border: none; border-top: 1px solid #e0e0e0; margin: 2em 0; }}\n"
        "img {{ max-width: 100%; height: auto; border-radius: 6px; }}\n",
        styles.fontFamily, px(styles.fontSize), js::numberToString(styles.lineHeight), styles.primaryColor,
        styles.backgroundColor, px(m.top), px(m.right), px(m.bottom), px(m.left));
}

// Builds one table row, with `tag` choosing header or data cells. The indexed placeholder {0} is
// used twice, so the opening and closing tags match. Cells are escaped here and must arrive raw.
std::string cellsRow(const std::vector<std::string>& cells, const char* tag)
{
    std::string row = "<tr>";
    for (const auto& cell : cells)
        row += fmt::format("<{0}>{1}</{0}>", tag, escapeHtml(cell));
    return row + "</tr>";
}

std::string renderHtmlSection(const DocumentSection& section)
{
    // Escaped once for all the branches below; escaping it again would turn "&amp;amp;" into
    // visible text.
    const std::string content = escapeHtml(section.content.value_or(""));
    if (section.type == "heading") {
        // HTML defines h1 to h6 only, hence the bounds passed here.
        int level = headingLevel(section, 1, 6);
        return fmt::format("<h{0}>{1}</h{0}>", level, content);
    }
    if (section.type == "paragraph")
        return "<p>" + content + "</p>";
    if (section.type == "list") {
        // A list without items still gives an empty `<ul>`, which is not an empty string and so
        // stays in the page.
        std::string out = "<ul>";
        for (const auto& item : section.items.value_or(std::vector<std::string>{}))
            out += "<li>" + escapeHtml(item) + "</li>";
        return out + "</ul>";
    }
    if (section.type == "table") {
        // Both parts must be present, or the section is dropped. Rows that are present but empty
        // still give a table with its header line.
        if (!section.headers || !section.rows)
            return {};
        std::string out = "<table><thead>" + cellsRow(*section.headers, "th") + "</thead><tbody>";
        for (const auto& row : *section.rows)
            out += cellsRow(row, "td");
        return out + "</tbody></table>";
    }
    if (section.type == "code")
        return fmt::format("<pre><code class=\"language-{}\">{}</code></pre>",
                           escapeHtml(section.language.value_or("text")), content);
    if (section.type == "divider")
        return "<hr>";
    // The source is resolved first and escaped second, because the escaped form would no longer be
    // the text that the Base64 decoder expects.
    if (section.type == "image")
        return fmt::format("<img src=\"{}\" alt=\"Document image\" loading=\"lazy\">",
                           escapeHtml(imageSourceForHtml(section.src.value_or(""))));
    // An unknown type gives an empty fragment, which `generateHtml` skips.
    return {};
}

} // namespace

std::string generateHtml(const std::vector<DocumentSection>& sections, const DocumentStyles& styles,
                         const std::string& title)
{
    std::string body;
    for (const auto& section : sections) {
        std::string rendered = renderHtmlSection(section);
        if (!rendered.empty())
            body += rendered + "\n";
    }
    // Arguments are inserted without being scanned for placeholders, so braces in the style sheet
    // or the body come out as they are.
    return fmt::format("<!DOCTYPE html>\n"
                       "<html lang=\"en\">\n"
                       "<head>\n"
                       "<meta charset=\"UTF-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                       "<title>{}</title>\n"
                       "<style>\n{}</style>\n"
                       "</head>\n"
                       "<body>\n"
                       "<main class=\"document\">\n{}</main>\n"
                       "</body>\n"
                       "</html>\n",
                       escapeHtml(title), styleSheet(styles), body);
}

} // namespace zornes::tools
