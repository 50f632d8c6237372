#pragma once
// The run settings: 29 user-tunable limits, switches and budgets, stored as one
// JSON object under "kestrivel_zorne_settings_v1". A snapshot reads storage
// again only once something was written to it (and parses only a changed
// text), and numeric fields are clamped on every read and write. Core thread only.

#include "core/engine/change_listeners.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace zornes::engine {

inline constexpr std::string_view ZORNE_SETTINGS_KEY = "kestrivel_zorne_settings_v1";

struct ZorneSettings {
    int64_t variantMax = 300;
    int64_t concurrencyMax = 6;
    bool temperatureVarianceEnabled = true;
    bool rolePosturesEnabled = true;
    bool mergerPromptEnabled = true;
    bool dagPlannerEnabled = false;
    int64_t maxTaskRetries = 2;
    bool fitnessEnabled = true;
    int64_t maxGenerations = 3;
    int64_t generationSize = 3;
    int64_t eliteK = 3;
    bool bracketMergeEnabled = true;
    int64_t mergeGroupSize = 8;
    int64_t mergeMaxDepth = 6;
    bool forageEnabled = true;
    int64_t forageMaxPages = 18;
    int64_t forageVariantSourceBudget = 3;
    int64_t forageFetchConcurrency = 4;
    int64_t forageTimeoutMs = 15000;
    int64_t providerRpmCap = 0;
    bool researchFollowUpEnabled = true;
    int64_t researchMaxFollowUpPages = 6;
    bool providerFailoverEnabled = true;
    int64_t runTimeCapMinutes = 0;
    bool insightBiasEnabled = true;
    bool hmemAutoConsolidate = false;
    double runBudgetUsd = 0;
    bool kestrivelDagRoutingEnabled = true;
    bool kestrivelJudgeFusionEnabled = false;

    bool operator==(const ZorneSettings&) const = default;
};

/// The 29 fields in their stored order.
Json toJson(const ZorneSettings& settings);

/// A complete, clamped record from a stored value: ill-typed fields read as their defaults.
ZorneSettings settingsFromStored(const Json& stored);

/// `current` with the fields of `partial` applied: numbers clamped, non-numbers and
/// non-booleans ignored, other keys ignored.
ZorneSettings applySettingsPatch(const ZorneSettings& current, const Json& partial);

/// Workers of one execution pass for `taskCount` tasks.
int64_t workerCountFor(int64_t taskCount, const ZorneSettings& settings);

/// The settings service over key-value storage.
class ZorneSettingsStore {
public:
    using Listener = std::function<void()>;

    explicit ZorneSettingsStore(KeyValueStore& store) : m_store(store) {}

    /// Reads storage now; a missing, damaged or unreadable value gives the defaults.
    ZorneSettings snapshot() const;
    /// Applies a partial record and writes the whole record. A failed write is an
    /// error value (the listeners are still told).
    Result<ZorneSettings> patch(const Json& partial);
    /// Writes the defaults.
    Result<ZorneSettings> reset();
    /// Called without arguments after every patch and reset; returns the unsubscribe function.
    std::function<void()> subscribe(Listener listener);

private:
    Result<ZorneSettings> write(const ZorneSettings& settings);
    void notify();

    KeyValueStore& m_store;
    /// The last text read (nothing when absent), what it gave, and the storage's revision then.
    struct Read {
        uint64_t revision = 0;
        std::optional<std::string> text;
        ZorneSettings settings;
    };
    mutable std::optional<Read> m_read;
    ChangeListeners m_listeners{"[zorneSettings]"};
};

} // namespace zornes::engine
