/*
 * Turns loosely typed settings into a config the engine can use, and projects what a chain costs.
 * Reading and writing both go through `overlayConfig`, driven by the `CONFIG_RANGES` table, so a
 * new setting needs a row there as well as an entry in `toJson`. Values stay doubles in storage
 * and are rounded down at the point of use.
 */
#include "core/chunked/markovian_config.hpp"

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::chunked {

Json MarkovianConfig::toJson() const
{
    return Json{{"chunkSize", chunkSize}, {"maxChunks", maxChunks}, {"carryoverTokens", carryoverTokens},
                {"overlapTokens", overlapTokens}};
}

// A field that is missing or not a number leaves `base` as it was: a chunkSize of 500 becomes
// 1000, while the string "500" changes nothing.
MarkovianConfig overlayConfig(MarkovianConfig base, const Json& partial)
{
    const MarkovianConfig defaults;
    for (const auto& range : CONFIG_RANGES) {
        if (partial.is_object()) {
            auto field = partial.find(range.field);
            if (field != partial.end() && field->is_number()) {
                double value = field->get<double>();
                if (std::isfinite(value))
                    base.*range.member = std::clamp(value, range.min, range.max);
            }
        }
        // Covers a NaN or infinity that came in with `base` and was not replaced above.
        if (!std::isfinite(base.*range.member))
            base.*range.member = defaults.*range.member;
    }
    return base;
}

MarkovianConfig getMarkovianConfig(KeyValueStore* kv)
{
    if (!kv)
        return {};
    auto text = kv->get(MARKOVIAN_CONFIG_KEY);
    if (!text)
        return {};
    Json stored = parseJsonOrDiscarded(*text);
    if (stored.is_discarded() || !stored.is_object())
        return {};
    return overlayConfig({}, stored);
}

MarkovianConfig setMarkovianConfig(KeyValueStore* kv, const Json& partial)
{
    // Starts from the stored settings so that fields absent from `partial` keep their values. A
    // failed write is logged, and the caller still gets the new settings.
    MarkovianConfig next = overlayConfig(getMarkovianConfig(kv), partial);
    if (kv && !kv->set(MARKOVIAN_CONFIG_KEY, next.toJson().dump()))
        log::warn("[Markovian]", "the engine settings could not be written");
    return next;
}

int64_t chunkSizeOf(const MarkovianConfig& config)
{
    return static_cast<int64_t>(std::floor(config.chunkSize));
}

// With the range minimum of 1, a clamped config never floors to zero chunks: 1.9 gives 1.
int64_t maxChunksOf(const MarkovianConfig& config)
{
    return static_cast<int64_t>(std::floor(config.maxChunks));
}

int64_t carryoverOf(const MarkovianConfig& config)
{
    return static_cast<int64_t>(std::floor(config.carryoverTokens));
}

std::vector<SavingsPoint> projectMarkovianSavings(const MarkovianConfig& config, int steps)
{
    std::vector<SavingsPoint> points;
    double standard = 0;
    double markovian = 0;
    // With the defaults, step 1 costs 8000 against 8256 and step 2 costs 24000 against 16512, so
    // the chunked chain is ahead from the second step.
    for (int i = 1; i <= steps; ++i) {
        standard += i * config.chunkSize;
        markovian += config.carryoverTokens + config.chunkSize;
        points.push_back({i, standard, markovian});
    }
    return points;
}

Json toJson(const std::vector<SavingsPoint>& points)
{
    Json list = Json::array();
    for (const auto& point : points)
        list.push_back(Json{{"step", point.step}, {"standard", point.standard}, {"markovian", point.markovian}});
    return list;
}

} // namespace zornes::chunked
