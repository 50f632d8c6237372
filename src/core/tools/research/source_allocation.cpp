/*
 * Chooses sources greedily: each pick takes the candidate whose final score plus coverage bonuses
 * is highest at that moment, and the bonuses are then worked out afresh for the next pick.
 * selectPool does this once over all candidates, allocateSources does it for each variant over the
 * pool it is handed, and the source map numbers a list for citing. Bonuses steer the choice but
 * are not written into finalScore.
 */
#include "core/tools/research/source_allocation.hpp"

#include <algorithm>
#include <set>

namespace zornes::tools::research {

std::vector<SourceCandidate> selectPool(std::vector<SourceCandidate> candidates, size_t limit)
{
    // This order settles ties: the scan below replaces its best only on a strictly higher score,
    // so the better ranked candidate stays.
    std::stable_sort(candidates.begin(), candidates.end(), rankedBefore);
    std::vector<SourceCandidate> pool;
    std::set<std::string> pooled, angles, domains;
    while (pool.size() < limit) {
        const SourceCandidate* best = nullptr;
        double bestScore = 0;
        for (const auto& candidate : candidates) {
            if (pooled.contains(candidate.canonicalUrl))
                continue;
            // After a 0.70 pick, a 0.68 candidate with the same angle and domain stays at 0.68,
            // while a 0.60 one new in both rises to 0.70 and is taken next.
            double adjusted = candidate.finalScore + (angles.contains(candidate.angle) ? 0 : 0.06) +
                              (domains.contains(candidate.domain) ? 0 : 0.04);
            if (!best || adjusted > bestScore) {
                best = &candidate;
                bestScore = adjusted;
            }
        }
        if (!best)
            break;
        pooled.insert(best->canonicalUrl);
        angles.insert(best->angle);
        domains.insert(best->domain);
        pool.push_back(*best);
    }
    return pool;
}

AllocationResult allocateSources(const std::vector<SourceCandidate>& pool, const std::vector<std::string>& variantTaskIds,
                                 int budget)
{
    AllocationResult out;
    const int perVariant = std::max(1, budget);
    // Gives each variant an entry, even if it ends up with no sources.
    for (const auto& id : variantTaskIds)
        out.allocation[id];
    if (variantTaskIds.empty() || pool.empty()) {
        if (pool.empty())
            out.notes.emplace_back("empty pool; no sources allocated");
        return out;
    }
    const size_t demand = variantTaskIds.size() * static_cast<size_t>(perVariant);
    // Compares sizes, so the pool must hold distinct canonical URLs. Three variants with a budget
    // of 3 demand 9 sources; a pool of 5 makes them overlap.
    out.disjoint = pool.size() >= demand;
    if (!out.disjoint)
        out.notes.push_back("pool < demand; allocations overlap (pool=" + std::to_string(pool.size()) +
                            ", demand=" + std::to_string(demand) + ")");
    std::map<std::string, int> holders;
    // One source per variant per round, so the first variant cannot take all the best ones before
    // the others choose.
    for (int round = 0; round < perVariant; ++round) {
        for (const auto& id : variantTaskIds) {
            auto& mine = out.allocation[id];
            const SourceCandidate* best = nullptr;
            double bestScore = 0;
            for (const auto& candidate : pool) {
                const bool held = std::any_of(mine.begin(), mine.end(), [&](const SourceCandidate& c) {
                    return c.canonicalUrl == candidate.canonicalUrl;
                });
                const int given = holders[candidate.canonicalUrl];
                if (held || (out.disjoint && given > 0))
                    continue;
                const bool newAngle = std::none_of(mine.begin(), mine.end(), [&](const SourceCandidate& c) {
                    return c.angle == candidate.angle;
                });
                const bool newDomain = std::none_of(mine.begin(), mine.end(), [&](const SourceCandidate& c) {
                    return c.domain == candidate.domain;
                });
                // Coverage counts only what this variant holds. When overlapping, a 0.70 source
                // held by two others drops by 0.12 to 0.58 before bonuses.
                double adjusted = candidate.finalScore + (newAngle ? 0.08 : 0) + (newDomain ? 0.05 : 0) -
                                  (out.disjoint ? 0 : 0.06 * given);
                if (!best || adjusted > bestScore ||
                    (adjusted == bestScore && candidate.canonicalUrl < best->canonicalUrl)) {
                    best = &candidate;
                    bestScore = adjusted;
                }
            }
            // The variant already holds the whole pool, as in the third round with two sources.
            if (!best)
                continue;
            ++holders[best->canonicalUrl];
            mine.push_back(*best);
        }
    }
    return out;
}

std::vector<SourceMapEntry> buildSourceMap(const std::vector<SourceCandidate>& candidates)
{
    std::vector<SourceMapEntry> entries;
    // Labels follow position from S1, so reordering the candidates changes what a label refers to.
    for (size_t i = 0; i < candidates.size(); ++i)
        entries.push_back({"S" + std::to_string(i + 1), candidates[i].url, candidates[i].title,
                           candidates[i].scores.authority});
    return entries;
}

std::string renderSourceMap(const std::vector<SourceMapEntry>& entries)
{
    std::string out;
    for (const auto& entry : entries)
        out += (out.empty() ? "" : "\n") + ("[" + entry.label + "] " + entry.title + " — " + entry.url);
    return out;
}

} // namespace zornes::tools::research
