/*
 * Derives token use and savings from stored run JSON. `markovianRunIdsOf` supplies the ids whose
 * runs a caller loads, `markovianEconomy` measures one run, and `markovianEconomyTotals` sums the
 * results. Missing numbers count as zero.
 */
#include "core/chunked/markovian_economy.hpp"

#include "core/foundation/json_fields.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zornes::chunked {

namespace {

// A `standard` of zero gives 0 instead of a division by zero.
int64_t percentOf(double saved, double standard)
{
    return standard > 0 ? static_cast<int64_t>(std::llround(saved / standard * 100)) : 0;
}

} // namespace

Json MarkovianEconomy::toJson() const
{
    return Json{{"steps", steps}, {"used", used}, {"standard", standard}, {"saved", saved},
                {"savingsPct", savingsPct}, {"singlePass", singlePass}};
}

Json MarkovianEconomyTotals::toJson() const
{
    return Json{{"runCount", runCount},         {"chunkedCount", chunkedCount},   {"totalSteps", totalSteps},
                {"totalUsed", totalUsed},       {"totalStandard", totalStandard}, {"totalSaved", totalSaved},
                {"savingsPct", savingsPct}};
}

MarkovianEconomy markovianEconomy(const Json& run)
{
    MarkovianEconomy economy;
    const Json& chunks = listAt(run, "chunks");
    economy.steps = static_cast<int64_t>(chunks.size());
    // `used` is a running sum, and adding it at each step charges the standard chain for
    // re-reading everything so far. Chunks of 100, 200 and 300 tokens give used 600, standard 100
    // + 300 + 600 = 1000, saved 400 and 40 percent.
    for (const auto& chunk : chunks) {
        economy.used += numberField(chunk, "tokens").value_or(0);
        economy.standard += economy.used;
    }
    const double totalUsed = numberField(run, "totalTokensUsed").value_or(0);
    const double totalSaved = numberField(run, "totalTokensSaved").value_or(0);
    // A record without chunks falls back on its own totals: 300 used and 100 saved give a standard
    // of 400. Its steps stay 0, so it counts as a single pass.
    if (chunks.empty() && (totalUsed != 0 || totalSaved != 0)) {
        economy.used = totalUsed;
        economy.standard = totalUsed + totalSaved;
    }
    economy.saved = std::max(0.0, economy.standard - economy.used);
    economy.savingsPct = percentOf(economy.saved, economy.standard);
    economy.singlePass = economy.steps <= 1;
    return economy;
}

std::optional<MarkovianEconomyTotals> markovianEconomyTotals(const std::vector<MarkovianEconomy>& economies)
{
    if (economies.empty())
        return std::nullopt;
    MarkovianEconomyTotals totals;
    for (const auto& economy : economies) {
        totals.runCount += 1;
        totals.chunkedCount += economy.singlePass ? 0 : 1;
        totals.totalSteps += economy.steps;
        totals.totalUsed += economy.used;
        totals.totalStandard += economy.standard;
        totals.totalSaved += economy.saved;
    }
    // Taken from the sums, so large runs weigh more: 0 saved of 100 and 400 of 1000 give 36, not
    // the average of 20.
    totals.savingsPct = percentOf(totals.totalSaved, totals.totalStandard);
    return totals;
}

std::vector<std::string> markovianRunIdsOf(const Json& artifacts)
{
    std::vector<std::string> ids;
    if (!artifacts.is_array())
        return ids;
    for (const auto& artifact : artifacts) {
        auto id = textField(objectAt(artifact, "metadata"), "markovianRunId");
        // A run shared by several artifacts must appear once, or the totals would count its tokens
        // again.
        if (id && !id->empty() && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
    }
    return ids;
}

} // namespace zornes::chunked
