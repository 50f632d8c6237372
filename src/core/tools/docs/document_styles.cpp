/*
 * Reads the look of a document from JSON and filters each value before it can reach a style sheet.
 * Parsing starts from the defaults of DocumentStyles and replaces a field when its value has the
 * right JSON kind and passes its check. Texts go through a validator given as a function pointer,
 * numbers through one shared range. Nothing here reports a refused value; the default simply
 * stays.
 */
#include "core/tools/docs/document_styles.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

namespace zornes::tools {

namespace {

/// Longest colour or font list kept; longer values are not plain CSS values.
constexpr std::size_t MAX_STYLE_TEXT = 200;
/// Largest pixel figure kept (a font size or margin beyond it is a mistake).
constexpr double MAX_PIXELS = 1000;

bool onlyChars(std::string_view text, std::string_view allowedPunctuation)
{
    for (char c : text) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // above 127.
        auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && allowedPunctuation.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

/// A font list: names, paired quotes, commas, blanks, dots and hyphens; never ; { } < / or a backslash.
bool isFontFamily(std::string_view text)
{
    auto count = [text](char c) { return std::count(text.begin(), text.end(), c); };
    // Quotes are counted by kind, since an open one would swallow the CSS after it: 'Inter',
    // sans-serif has two single quotes and passes, O'Neil has one and fails.
    return !text.empty() && text.size() <= MAX_STYLE_TEXT && onlyChars(text, " ,'\"-_.") && count('\'') % 2 == 0 &&
           count('"') % 2 == 0;
}

/// "#abc"-style hex, a colour keyword, or rgb()/rgba()/hsl()/hsla() of numbers.
bool isColour(std::string_view text)
{
    if (text.empty() || text.size() > MAX_STYLE_TEXT)
        return false;
    // The lengths include the # sign: 3, 4, 6 or 8 hex digits may follow it.
    if (text.front() == '#')
        return (text.size() == 4 || text.size() == 5 || text.size() == 7 || text.size() == 9) &&
               text.substr(1).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    auto open = text.find('(');
    // A bare word passes on being all letters; it is not looked up in a list of colour names.
    if (open == std::string_view::npos)
        return onlyChars(text, "") && text.find_first_of("0123456789") == std::string_view::npos;
    std::string_view function = text.substr(0, open);
    if (function != "rgb" && function != "rgba" && function != "hsl" && function != "hsla")
        return false;
    // The text must end with the closing bracket, and a bracket before that fails the character
    // check below, so nothing can follow the function: rgb(1, 2, 3) leaves "1, 2, 3" to check.
    std::string_view arguments = text.substr(open + 1);
    if (arguments.empty() || arguments.back() != ')')
        return false;
    arguments.remove_suffix(1);
    return arguments.find_first_not_of("0123456789., %/deg") == std::string_view::npos;
}

std::string textStyle(const Json& styles, std::string_view key, std::string fallback, bool (*valid)(std::string_view))
{
    auto found = styles.find(key);
    if (found == styles.end() || !found->is_string())
        return fallback;
    auto text = found->get<std::string>();
    return valid(text) ? text : fallback;
}

double numberStyle(const Json& styles, std::string_view key, double fallback)
{
    auto found = styles.find(key);
    if (found == styles.end() || !found->is_number())
        return fallback;
    double value = found->get<double>();
    // Both ends are kept: 0 and 1000 pass, while -1 and 1000.5 give the fallback.
    return std::isfinite(value) && value >= 0 && value <= MAX_PIXELS ? value : fallback;
}

} // namespace

DocumentStyles parseStyles(const Json& styles)
{
    // Each call below hands in the field's present value as the fallback, so one refused field
    // leaves the others as given.
    DocumentStyles parsed;
    if (!styles.is_object())
        return parsed;
    parsed.fontFamily = textStyle(styles, "fontFamily", parsed.fontFamily, isFontFamily);
    parsed.fontSize = numberStyle(styles, "fontSize", parsed.fontSize);
    parsed.lineHeight = numberStyle(styles, "lineHeight", parsed.lineHeight);
    parsed.primaryColor = textStyle(styles, "primaryColor", parsed.primaryColor, isColour);
    parsed.backgroundColor = textStyle(styles, "backgroundColor", parsed.backgroundColor, isColour);
    // The sides are read one by one: {"top": 10} changes the top and leaves the other three at 40.
    if (auto margins = styles.find("margins"); margins != styles.end() && margins->is_object()) {
        parsed.margins.top = numberStyle(*margins, "top", parsed.margins.top);
        parsed.margins.right = numberStyle(*margins, "right", parsed.margins.right);
        parsed.margins.bottom = numberStyle(*margins, "bottom", parsed.margins.bottom);
        parsed.margins.left = numberStyle(*margins, "left", parsed.margins.left);
    }
    return parsed;
}

} // namespace zornes::tools
