#pragma once
// The texts of the tool execution path: the "Doer" agent's system
// instruction with the requested formats, and the "Generated Files" section
// that links each produced file by the address it was stored under (names
// escaped so they cannot break out of the Markdown link, MIME types reduced
// to a plain type/subtype before they are stored). Any thread.

#include "core/gateway/gateway_types.hpp"
#include "core/planning/output_formats.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

/// The six sentences joined by blanks, and the formats sentence when formats were requested.
std::string doerInstruction(const std::vector<const planning::OutputFormat*>& formats);

/// Stores a produced file and gives its address; nothing when it cannot.
using StoreGeneratedFile = std::function<std::optional<std::string>(const gateway::GeneratedFile&)>;

/// Two line breaks, "### Generated Files:" and a download line per file (and an inline image
/// for images), each linking the address `store` gave; empty without files.
std::string generatedFilesSection(const std::vector<gateway::GeneratedFile>& files, const StoreGeneratedFile& store);

} // namespace zornes::runs
