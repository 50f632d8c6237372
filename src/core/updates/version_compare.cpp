/*
 * Compares dotted release numbers by value, part by part from the left, so 1.10 is newer than 1.9.
 * If either text cannot be read in full, the answer is false.
 */
#include "core/updates/version_compare.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace zornes::updates {

namespace {

std::optional<std::vector<unsigned long long>> versionParts(std::string_view text)
{
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    std::vector<unsigned long long> parts;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        unsigned long long value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The number must fill the whole part: 1.2.0-beta, 1..2, a trailing dot and a number too
        // large for the type are refused.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

} // namespace

bool isNewerVersion(std::string_view candidate, std::string_view current)
{
    auto a = versionParts(candidate);
    auto b = versionParts(current);
    if (!a || !b)
        return false;
    std::size_t length = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < length; ++i) {
        // 1.2 against 1.2.0 compares 1, 2 and a filled-in 0, finds no difference and returns
        // false.
        unsigned long long x = i < a->size() ? (*a)[i] : 0;
        unsigned long long y = i < b->size() ? (*b)[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace zornes::updates
