#pragma once
// `OUTPUT_FORMATS`: the 19 output formats a prompt can request with an
// "@format:" mention, in their fixed order, each with the instruction the
// mention expands to and the agent tool it needs, if any. Read from
// data/output_formats.json, compiled in and shared with the page. Immutable;
// any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

struct OutputFormat {
    std::string id;
    std::string name;
    std::string badge;
    std::string subtitle;
    /// The text inserted into the prompt.
    std::string instruction;
    /// The agent tool the format needs.
    std::optional<std::string> tool;
};

/// The 19 formats in order.
const std::vector<OutputFormat>& OUTPUT_FORMATS();

/// The format with this id, or null.
const OutputFormat* findOutputFormat(std::string_view id);

/// The formats' ids, in order.
Json formatIdsJson(const std::vector<const OutputFormat*>& formats);

/// {id, name, badge, subtitle, instruction, tool?}.
Json toJson(const OutputFormat& format);

} // namespace zornes::planning
