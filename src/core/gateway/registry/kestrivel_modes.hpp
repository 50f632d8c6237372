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

/// A mode a runtime offers.
struct KestrivelModeRow {
    std::string id;
    std::string name;
    std::string description;
    /// Empty: no class.
    std::string modeClass;
    std::string disposition;
    std::vector<std::string> dispositions;
    /// Input kinds: "text", "image", "audio", "video", "pdf", "document".
    std::vector<std::string> accepts;
    /// "text", "image", "video", "audio" or "vector".
    std::string produces = "text";
    /// "chat", "images", "videos", "audio", "embeddings".
    std::vector<std::string> endpoints;
    /// "ready", "admittable", "cloud" or "unavailable".
    std::string availability = "ready";
    std::optional<std::string> gate;
    std::optional<std::string> why;
    /// One of the built-in rows has this id.
    bool known = false;
};

/// What the client assumes of a class until the runtime says otherwise.
struct KestrivelClassInfo {
    std::string_view id;
    std::string_view display;
    std::string_view description;
    std::vector<std::string_view> accepts;
    std::string_view produces;
    std::vector<std::string_view> endpoints;
    /// Dispositions the class does not allow.
    std::vector<std::string_view> refused;
};

/// The seven dispositions, in order.
const std::vector<std::string>& kestrivelDispositions();
/// The eleven classes, in order.
const std::vector<KestrivelClassInfo>& kestrivelClasses();
/// The class entry of an id, or null.
const KestrivelClassInfo* findKestrivelClass(std::string_view id);
/// Whether the class table allows the disposition for the class (every disposition without a class).
bool kestrivelClassAllows(std::string_view modeClass, std::string_view disposition);

KestrivelModeSpec parseKestrivelModeId(std::string_view id);
/// The id a call sends: the catalogue id unless both are runtime ids; else the requested
/// id's wire id when both name the same mode (or the catalogue id is a bare disposition
/// equal to the requested one), the requested id itself when it is not recognised.
std::string resolveRequestedKestrivelId(std::string_view catalogueId, std::string_view requestedId);
/// True for "kestrivel", an id beginning "kestrivel/", or an alias ("kestrivel-deep").
bool isKestrivelModelId(std::string_view id);

/// The 18 built-in rows: one per disposition, then one per class.
std::vector<KestrivelModeRow> builtInKestrivelModeRows();
/// What the runtime last reported: its rows and when they were cached (Unix ms, 0 when not said).
struct DiscoveredKestrivelModes {
    std::vector<KestrivelModeRow> rows;
    double at = 0;
};
/// The discovery cache; nothing when it holds no row (no runtime was ever found).
std::optional<DiscoveredKestrivelModes> discoveredKestrivelModes(KeyValueStore* kv);
/// The rows of the discovery cache, else the built-in rows.
std::vector<KestrivelModeRow> cachedKestrivelModeRows(KeyValueStore* kv);
/// A row as the discovery cache stores it, and back (nothing for an entry without an id).
Json kestrivelModeRowToJson(const KestrivelModeRow& row);
std::optional<KestrivelModeRow> kestrivelModeRowFromJson(const Json& json);
/// A row as a catalogue entry.
ModelInfo kestrivelModeToModelInfo(const KestrivelModeRow& row);

} // namespace zornes::gateway
