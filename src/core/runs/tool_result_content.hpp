#pragma once
// The texts of the tool execution path: the "Doer" agent's system
// instruction with the requested formats, and the "Generated Files" section
// that carries each produced file as a data URL (names escaped so they cannot
// break out of the Markdown link, MIME types reduced to a plain type/subtype).
// Pure; any thread.

#include "core/gateway/gateway_types.hpp"
#include "core/planning/output_formats.hpp"

#include <string>
#include <vector>

namespace zornes::runs {

/// The six sentences joined by blanks, and the formats sentence when formats were requested.
std::string doerInstruction(const std::vector<const planning::OutputFormat*>& formats);

/// Two line breaks, "### Generated Files:" and a download line per file (and an inline image
/// for images); empty without files.
std::string generatedFilesSection(const std::vector<gateway::GeneratedFile>& files);

} // namespace zornes::runs
