#pragma once
// The files through which local agents find the bridge: "agent-bridge.json"
// (address and bearer token of this start) and "app.json", both in
// "~/.kestrivel-zornes/". The folder is owner-only (0700); each file is
// written owner-only (0600) under a temporary name and renamed into place,
// so a reader never sees a partial file or one with wider access.
// Any thread.

#include "agent_bridge/agent_bridge_state.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::agent_bridge {

inline constexpr std::string_view DISCOVERY_FOLDER = ".kestrivel-zornes";
inline constexpr std::string_view DISCOVERY_FILE = "agent-bridge.json";
inline constexpr std::string_view APP_FILE = "app.json";

/// `AgentBridgeDiscovery`: the eight keys, sorted.
SortedJson agent_bridge_discovery(std::string_view app_version, const std::optional<std::filesystem::path>& exe,
                                  int64_t pid, uint16_t port, uint64_t started_at, std::string_view token,
                                  std::string_view url);
/// `AppDiscovery`: appVersion, exe, updatedAt.
SortedJson app_discovery(std::string_view app_version, const std::filesystem::path& exe, uint64_t updated_at);

/// Writes the whole file owner-only; the error is "could not write <path>: <cause>".
Result<void> write_bridge_file(const std::filesystem::path& path, std::string_view bytes);

/// Creates the folder and writes both files; the discovery file's path, or the start's error text.
Result<std::filesystem::path> write_discovery_files(const BridgeOptions& options, uint16_t port,
                                                    std::string_view url, std::string_view token,
                                                    std::string_view app_version);

} // namespace zornes::agent_bridge
