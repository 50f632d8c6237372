#pragma once
// The runtime's mode vocabulary as the registry needs it: the grammar of mode
// ids, the 18 built-in mode rows, the cached discovery rows and their turning
// into catalogue entries. Pure functions; any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

inline constexpr std::string_view KESTRIVEL_MODES_CACHE_KEY = "kestrivel_discovered_modes_v1";

/// A parsed mode id.
struct KestrivelModeSpec {
    /// Empty: no class (the runtime detects it).
    std::string modeClass;
    std::string disposition;
    std::string canonicalId;
    std::string wireId;
    std::string header;
    bool recognized = false;
};

/// A mode a runtime offers (the fields the catalogue uses).
struct KestrivelModeRow {
    std::string id;
    std::string name;
    std::string description;
    /// Empty: no class.
    std::string modeClass;
    std::string disposition;
    std::vector<std::string> accepts;
    std::string availability = "ready";
    std::optional<std::string> why;
};

KestrivelModeSpec parseKestrivelModeId(std::string_view id);
/// True for "kestrivel", an id beginning "kestrivel/", or an alias ("kestrivel-deep").
bool isKestrivelModelId(std::string_view id);

/// The 18 built-in rows: one per disposition, then one per class.
std::vector<KestrivelModeRow> builtInKestrivelModeRows();
/// The rows of the discovery cache, else the built-in rows.
std::vector<KestrivelModeRow> cachedKestrivelModeRows(KeyValueStore* kv);
/// A row as a catalogue entry.
ModelInfo kestrivelModeToModelInfo(const KestrivelModeRow& row);

} // namespace zornes::gateway
