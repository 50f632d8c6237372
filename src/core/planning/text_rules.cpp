/*
 * Joins lines into one text and, the other way, flattens a text's line breaks into blanks.
 */
#include "core/planning/text_rules.hpp"

#include "core/foundation/js/js_regex.hpp"

namespace zornes::planning {

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += (i == 0 ? "" : "\n") + lines[i];
    }
    return out;
}

std::string oneLine(const std::string& text)
{
    // "a \r\n\n b" is one match and becomes "a b".
    static const js::JsRegex breaks =
        js::JsRegex::compile("\\s*[\\r\\n\\v\\f\\u0085\\u2028\\u2029]+\\s*", "g").value();
    return breaks.replace(text, " ");
}

} // namespace zornes::planning
