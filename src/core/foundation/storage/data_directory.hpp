#pragma once
// The user's data folder of the application, where the database lives.
// Any thread.

#include "core/foundation/result.hpp"

#include <filesystem>

namespace zornes::storage {

/// The folder name under the user's data home.
inline constexpr const char* APP_IDENTIFIER = "com.zornes.kestrivel.taveo";

/// `$XDG_DATA_HOME/com.zornes.kestrivel.taveo/` (an absolute XDG_DATA_HOME only), else
/// `~/.local/share/com.zornes.kestrivel.taveo/`; created readable by the user alone when missing.
Result<std::filesystem::path> defaultDataDirectory();

} // namespace zornes::storage
