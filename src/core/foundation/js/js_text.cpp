/*
 * Folds letter case for phrase matching and cleans up white space, leaving the definition of white
 * space to the regex translation of `\s`.
 */
#include "core/foundation/js/js_text.hpp"

#include "core/foundation/js/js_regex.hpp"

namespace zornes::js {

std::string lowerForMatching(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Works on bytes: those of a multi-byte character are never in A-Z. The replacements change
    // the length, so offsets in the result need not fit the input.
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, 2) == "\xC4\xB0") { // U+0130 → "i" + U+0307
            out += "i\xCC\x87";
            i += 1;
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") { // U+212A KELVIN SIGN → "k"
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string jsTrim(std::string_view text)
{
    // Compiled once, on the first call.
    static const JsRegex edges = JsRegex::compile("^\\s+|\\s+$", "g").value();
    return edges.replace(text, "");
}

std::string collapseWhitespace(std::string_view text)
{
    static const JsRegex runs = JsRegex::compile("\\s+", "g").value();
    return jsTrim(runs.replace(text, " "));
}

} // namespace zornes::js
