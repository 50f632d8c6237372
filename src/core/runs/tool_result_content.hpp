#pragma once
// The texts of the tool execution path: the "Doer" agent's system
// instruction with the requested formats, and the "Generated Files" section
// that links each produced file by the address it was stored under (names
// escaped so they cannot break out of the Markdown link, MIME types reduced
// to a plain type/subtype before they are stored). Any thread.

#include "core/foundation/cancel_source.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/planning/output_formats.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

/// The six sentences joined by blanks, and the formats sentence when formats were requested.
std::string doerInstruction(const std::vector<const planning::OutputFormat*>& formats);

/// Stores a produced file (its bytes moved in) and gives its address; nothing when it cannot.
using StoreGeneratedFile = std::function<boost::asio::awaitable<std::optional<std::string>>(gateway::GeneratedFile)>;

/// Two line breaks, "### Generated Files:" and a download line per file (and an inline image
/// for images), each linking the address `store` gave; empty without files.
/// The files' bytes are handed to `store`, not copied. Once `signal` is cancelled (the run was
/// cancelled or deleted) no further file is stored and it throws `CancelledError`.
boost::asio::awaitable<std::string> generatedFilesSection(std::vector<gateway::GeneratedFile> files,
                                                          StoreGeneratedFile store, CancelSignal signal = nullptr);

} // namespace zornes::runs
