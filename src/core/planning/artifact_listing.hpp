#pragma once
// The context dialog's list of stored artifacts: every record without its
// content, which the dialog fetches for the one it opens. Read and parsed
// through a connection of its own (`StoreReader`), for a worker thread.
// Any thread.

#include "core/foundation/json.hpp"

#include <filesystem>

namespace zornes::planning {

/// Every stored artifact in key order, `content` left out; throws the read failure as a CoreError.
Json readArtifactListing(const std::filesystem::path& database);

} // namespace zornes::planning
