#pragma once
// `MarkovianConfig`: the four settings of the chunked engine, stored as JSON
// under "markovian_config_v1" in the key-value settings. Reading overlays the
// defaults with every stored finite number clamped to its range (not rounded);
// writing overlays a partial record the same way. Also the projection of a
// standard against a chunked chain. Core thread (the store); the rest is pure.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <vector>

namespace zornes {
class KeyValueStore;
}

namespace zornes::chunked {

inline constexpr const char* MARKOVIAN_CONFIG_KEY = "markovian_config_v1";

struct MarkovianConfig {
    double chunkSize = 8000;
    double maxChunks = 12;
    double carryoverTokens = 256;
    /// Stored and shown as reserved; the engine does not read it.
    double overlapTokens = 128;

    Json toJson() const;
    bool operator==(const MarkovianConfig&) const = default;
};

/// One field's range and slider step.
struct ConfigRange {
    const char* field;
    double min;
    double max;
    double step;
    double MarkovianConfig::*member;
};

inline constexpr ConfigRange CONFIG_RANGES[] = {
    {"chunkSize", 1000, 128000, 1000, &MarkovianConfig::chunkSize},
    {"maxChunks", 1, 32, 1, &MarkovianConfig::maxChunks},
    {"carryoverTokens", 128, 32768, 128, &MarkovianConfig::carryoverTokens},
    {"overlapTokens", 0, 4096, 64, &MarkovianConfig::overlapTokens},
};

/// `base` overlaid with every field of `partial` that is a finite number, clamped to its range.
MarkovianConfig overlayConfig(MarkovianConfig base, const Json& partial);

/// The stored settings over the defaults; the defaults when nothing readable is stored.
MarkovianConfig getMarkovianConfig(KeyValueStore* kv);
/// The current settings overlaid with `partial`, written back (when there is a store) and returned.
MarkovianConfig setMarkovianConfig(KeyValueStore* kv, const Json& partial);

/// The whole-number token counts the engine works with.
int64_t chunkSizeOf(const MarkovianConfig& config);
int64_t maxChunksOf(const MarkovianConfig& config);
int64_t carryoverOf(const MarkovianConfig& config);

struct SavingsPoint {
    int step = 0;
    double standard = 0;
    double markovian = 0;
};

/// Cumulative cost per step of a chain that re-reads everything (i × chunkSize at step i)
/// and of a chunked one (carryoverTokens + chunkSize per step), for steps 1 to `steps`.
std::vector<SavingsPoint> projectMarkovianSavings(const MarkovianConfig& config, int steps = 10);
Json toJson(const std::vector<SavingsPoint>& points);

} // namespace zornes::chunked
