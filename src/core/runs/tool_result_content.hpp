#pragma once
// The texts of the tool execution path: the "Doer" agent's system
// instruction with the requested formats, and the "Generated Files" section
// that links each produced file by the address it was stored under (names
// escaped so they cannot break out of the Markdown link, MIME types reduced
// to a plain type/subtype before they are stored). Any thread; the store runs
// where its caller awaits it.

#include "core/gateway/generate/handed_file.hpp"
#include "core/planning/output_formats.hpp"

#include <string>
#include <vector>

namespace zornes::runs {

/// The six sentences joined by blanks, and the formats sentence when formats were requested.
std::string doerInstruction(const std::vector<const planning::OutputFormat*>& formats);

/// Stores a produced file (its bytes moved in) and gives its address; nothing when it cannot.
using StoreGeneratedFile = gateway::StoreFile;

/// `store` given each file with its MIME type reduced to a plain type/subtype ("application/octet-stream"
/// otherwise); empty when `store` is.
gateway::StoreFile withPlainMimeType(StoreGeneratedFile store);

/// Two line breaks, "### Generated Files:" and a download line per file (and an inline image
/// for images), each linking the address the file was stored under; "(could not be saved)" for a file
/// without one; empty without files.
std::string generatedFilesSection(const std::vector<gateway::HandedFile>& files);

} // namespace zornes::runs
