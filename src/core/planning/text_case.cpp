/*
 * Folds ASCII capitals and two special characters to lower case, and copies other bytes unchanged.
 */
#include "core/planning/text_case.hpp"

namespace zornes::planning {

std::string lowerForMatching(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, 2) == "\xC4\xB0") { // U+0130 → "i" + U+0307
            out += "i\xCC\x87";
            // The loop's own step passes one byte, so this skips the rest of the two-byte
            // character.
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

} // namespace zornes::planning
