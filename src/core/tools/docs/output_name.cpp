/*
 * Reduces a chosen file name to a base name in a fixed order: cut the path, drop control
 * characters, limit the length, then judge what is left.
 */
#include "core/tools/docs/output_name.hpp"

#include "core/foundation/js/utf16_text.hpp"

namespace zornes::tools {

namespace {

// Counted in bytes, not characters.
constexpr std::size_t MAX_NAME_BYTES = 255;

} // namespace

std::string outputFileName(const std::optional<std::string>& chosen, const std::string& fallback)
{
    if (!chosen)
        return fallback;
    std::string_view text = *chosen;
    if (auto slash = text.find_last_of("/\\"); slash != std::string_view::npos)
        text.remove_prefix(slash + 1);
    std::string name;
    for (char c : text) {
        // The cast keeps UTF-8 bytes from 0x80 up, which a signed `char` would make negative.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            name += c;
    }
    // Cut whole characters only.
    std::size_t end = 0;
    // `end` moves over whole characters: a three-byte one starting at offset 254 would end at 257,
    // so the name is cut to 254 bytes.
    while (end < name.size()) {
        std::size_t next = end + js::utf8SequenceLength(name, end);
        if (next > MAX_NAME_BYTES)
            break;
        end = next;
    }
    name.resize(end);
    // Tested last, because dropping control characters can itself leave an empty name or "..".
    if (name.empty() || name == "." || name == ".." || name.find_first_not_of(' ') == std::string::npos)
        return fallback;
    return name;
}

} // namespace zornes::tools
