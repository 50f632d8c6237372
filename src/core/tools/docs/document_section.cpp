/*
 * Turns the JSON list of sections into typed values and stops at the first malformed one by
 * throwing. Each section is checked as an object with a text type, then its fields are read
 * through small helpers that share one conversion from JSON value to text. The helpers pass the
 * section's index along so that an error can name its place. Writers later ask headingLevel for a
 * level within the range their format has.
 */
#include "core/tools/docs/document_section.hpp"

#include "core/foundation/js/js_number.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zornes::tools {

namespace {

// The index counts from zero and the message from one, so index 0 is reported as section 1.
[[noreturn]] void malformed(std::size_t index, std::string_view field, std::string_view want)
{
    throw std::runtime_error("Section " + std::to_string(index + 1) + ": \"" + std::string(field) + "\" must be " +
                             std::string(want) + ".");
}

/// A text, or a number or flag as JavaScript writes it; nothing for any other kind.
std::optional<std::string> asText(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // The number passes through a double, so an integer beyond 2^53 may come out rounded.
    if (value.is_number())
        return js::numberToString(value.get<double>());
    return std::nullopt;
}

// Missing and null both give nothing, which leaves the default to the writer; an empty text is
// kept as a value.
std::optional<std::string> textAt(const Json& section, std::size_t index, std::string_view field)
{
    auto found = section.find(field);
    if (found == section.end() || found->is_null())
        return std::nullopt;
    auto text = asText(*found);
    if (!text)
        malformed(index, field, "a text");
    return text;
}

std::vector<std::string> textsOf(const Json& list, std::size_t index, std::string_view field)
{
    if (!list.is_array())
        malformed(index, field, "a list of texts");
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const auto& entry : list) {
        // A null entry keeps its place as an empty text, so later cells of a table row stay in
        // their columns: ["a", null, "c"] gives three texts, the middle one empty.
        if (entry.is_null()) {
            texts.emplace_back();
            continue;
        }
        auto text = asText(entry);
        if (!text)
            malformed(index, field, "a list of texts");
        texts.push_back(std::move(*text));
    }
    return texts;
}

std::optional<std::vector<std::string>> textsAt(const Json& section, std::size_t index, std::string_view field)
{
    auto found = section.find(field);
    if (found == section.end() || found->is_null())
        return std::nullopt;
    return textsOf(*found, index, field);
}

std::optional<std::vector<std::vector<std::string>>> rowsAt(const Json& section, std::size_t index)
{
    auto found = section.find("rows");
    if (found == section.end() || found->is_null())
        return std::nullopt;
    if (!found->is_array())
        malformed(index, "rows", "a list of lists of texts");
    std::vector<std::vector<std::string>> rows;
    // A null row is refused here, unlike a null cell inside a row, because textsOf wants a list.
    for (const auto& row : *found)
        rows.push_back(textsOf(row, index, "rows"));
    return rows;
}

} // namespace

std::vector<DocumentSection> parseSections(const Json& sections)
{
    if (sections.is_null())
        return {};
    if (!sections.is_array())
        throw std::runtime_error("\"sections\" must be a list of sections.");
    std::vector<DocumentSection> parsed;
    parsed.reserve(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Json& entry = sections[i];
        if (!entry.is_object())
            throw std::runtime_error("Section " + std::to_string(i + 1) + " must be an object.");
        DocumentSection section;
        auto type = entry.find("type");
        if (type == entry.end() || !type->is_string())
            malformed(i, "type", "a text");
        // The type is not compared with the known ones, so an unknown type passes parsing.
        section.type = type->get<std::string>();
        if (auto level = entry.find("level"); level != entry.end() && !level->is_null()) {
            if (!level->is_number())
                malformed(i, "level", "a number");
            section.level = level->get<double>();
        }
        section.content = textAt(entry, i, "content");
        section.items = textsAt(entry, i, "items");
        section.headers = textsAt(entry, i, "headers");
        section.rows = rowsAt(entry, i);
        section.language = textAt(entry, i, "language");
        section.src = textAt(entry, i, "src");
        parsed.push_back(std::move(section));
    }
    return parsed;
}

int headingLevel(const DocumentSection& section, int low, int high)
{
    double level = section.level.value_or(1);
    // NaN passes through std::clamp unchanged and its cast to int would be undefined, so a level
    // that is not finite counts as 1.
    if (!std::isfinite(level))
        level = 1;
    // Clamping comes before the cast so that a huge double never reaches int. With 1 to 6, a level
    // of 2.9 gives 2, 0 gives 1 and 9 gives 6.
    double held = std::clamp(std::trunc(level), static_cast<double>(low), static_cast<double>(high));
    return static_cast<int>(held);
}

} // namespace zornes::tools
