#pragma once
// One section of a generated document as a model writes it, read once from the
// tool's arguments so that every writer sees the same checked values. A text
// field may arrive as a number or a flag and is read as its text; a field of
// another kind (an object where a text belongs) ends the tool with a message
// naming the section and the field. Pure; any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::tools {

struct DocumentSection {
    /// "heading", "paragraph", "list", "table", "code", "divider" or "image"; any other type renders nothing.
    std::string type;
    std::optional<double> level;
    std::optional<std::string> content;
    std::optional<std::vector<std::string>> items;
    std::optional<std::vector<std::string>> headers;
    std::optional<std::vector<std::vector<std::string>>> rows;
    std::optional<std::string> language;
    std::optional<std::string> src;
};

/// The sections of a tool call; a missing or null list reads as none. Throws on a malformed section.
std::vector<DocumentSection> parseSections(const Json& sections);

/// A heading's level: the given one cut to an integer (1 when missing), then held to `low`..`high`.
int headingLevel(const DocumentSection& section, int low, int high);

} // namespace zornes::tools
