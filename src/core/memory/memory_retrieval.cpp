#include "core/memory/memory_retrieval.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/memory/memory_enrichment.hpp"
#include "core/memory/memory_terms.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace zornes::memory {

namespace {

constexpr double DAY_MS = 86'400'000.0;

double layerValue(const std::string& layer)
{
    if (layer == LAYER_LONG_TERM)
        return 1;
    if (layer == LAYER_WORKING)
        return 0.8;
    return 0.6;
}

std::string layerLetter(const std::string& layer)
{
    if (layer == LAYER_LONG_TERM)
        return "L";
    if (layer == LAYER_WORKING)
        return "W";
    return "S";
}

std::string strategyOf(const std::vector<RankedMemory>& picks)
{
    if (picks.size() <= 1)
        return "minimal";
    if (std::all_of(picks.begin(), picks.end(), [](const auto& p) { return p.memory.type == "preference"; }))
        return "personal";
    std::set<std::string> types;
    for (const auto& pick : picks)
        types.insert(pick.memory.type);
    if (picks.size() >= 4 && types.size() >= 3)
        return "comprehensive";
    return "mixed";
}

} // namespace

QueryFeatures queryFeatures(const std::string& query, std::optional<DenseVector> dense)
{
    QueryFeatures features;
    if (dense && !dense->empty())
        features.dense = std::move(dense);
    MemoryRecord probe;
    probe.content = query;
    features.domain = inferDomain(probe);
    std::set<std::string> seen;
    for (const auto& entity : extractEntities(query)) {
        std::string name = js::lowerForMatching(entity.name);
        if (seen.insert(name).second)
            features.entities.push_back(std::move(name));
    }
    features.sparse = planning::embed(query);
    features.keywords = queryKeywords(query, 8);
    return features;
}

namespace {

struct Scored {
    double score = 0;
    ScoreBreakdown breakdown;
};

/// The score of a memory, read in place: most memories score below the threshold and are never copied.
Scored scoreOf(const MemoryRecord& memory, const QueryFeatures& query, int64_t now)
{
    Scored ranked;
    ScoreBreakdown& b = ranked.breakdown;
    SparseVector computed;
    if (!memory.embedding)
        computed = planning::embed(memory.content);
    const SparseVector& sparse = memory.embedding ? *memory.embedding : computed;
    if (query.dense && memory.hasDense())
        b.semantic = cosineDense(*query.dense, *memory.semantic);
    else
        b.semantic = planning::cosineSim(query.sparse, sparse);
    if (!query.keywords.empty()) {
        const double n = static_cast<double>(query.keywords.size());
        std::size_t inTerms = 0, inTags = 0;
        std::vector<std::string> tags;
        tags.reserve(memory.tags.size());
        for (const auto& tag : memory.tags)
            tags.push_back(js::lowerForMatching(tag));
        for (const auto& keyword : query.keywords) {
            if (sparse.contains(keyword))
                ++inTerms;
            if (std::find(tags.begin(), tags.end(), keyword) != tags.end())
                ++inTags;
        }
        b.keyword = static_cast<double>(inTerms) / n;
        b.tag = std::min(1.0, static_cast<double>(inTags) / n);
    }
    b.domain = memory.domain && *memory.domain == query.domain ? 1 : 0;
    if (!query.entities.empty()) {
        const std::vector<std::string> names = entityNames(memory);
        std::size_t found = std::count_if(query.entities.begin(), query.entities.end(), [&](const auto& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        });
        b.entity = static_cast<double>(found) / static_cast<double>(query.entities.size());
    }
    b.layer = layerValue(memory.layer);
    const double days = std::max(0.0, static_cast<double>(now - memory.lastAccessed) / DAY_MS);
    b.recency = std::exp(-days / 14.0);
    b.supersedePenalty = memory.hasTag(SUPERSEDED_TAG) ? 0.4 : 0;
    const double raw = 0.35 * b.semantic + 0.20 * b.keyword + 0.10 * b.tag + 0.10 * b.domain + 0.15 * b.entity +
                       0.05 * b.layer + 0.05 * b.recency - b.supersedePenalty;
    ranked.score = std::clamp(raw, 0.0, 1.0) * memory.confidenceOr();
    return ranked;
}

} // namespace

RankedMemory scoreMemory(const MemoryRecord& memory, const QueryFeatures& query, int64_t now)
{
    Scored scored = scoreOf(memory, query, now);
    return RankedMemory{memory, scored.score, scored.breakdown};
}

std::vector<RankedMemory> rankMemories(const std::vector<MemoryRecord>& memories, const std::string& query,
                                       const RetrievalOptions& options, std::optional<DenseVector> queryDense,
                                       int64_t now)
{
    const QueryFeatures features = queryFeatures(query, std::move(queryDense));
    std::size_t count = memories.size();
    if (options.candidatePool)
        count = std::min(count, *options.candidatePool);
    // The memories above the threshold by their place in the list; only the kept ones are copied.
    std::vector<std::pair<std::size_t, Scored>> above;
    for (std::size_t i = 0; i < count; ++i) {
        Scored scored = scoreOf(memories[i], features, now);
        if (scored.score >= options.threshold)
            above.emplace_back(i, scored);
    }
    std::stable_sort(above.begin(), above.end(),
                     [](const auto& a, const auto& b) { return a.second.score > b.second.score; });
    std::vector<RankedMemory> ranked;
    for (std::size_t k = 0; k < above.size() && k < options.topN; ++k)
        ranked.push_back(RankedMemory{memories[above[k].first], above[k].second.score, above[k].second.breakdown});
    return ranked;
}

Json toJson(const MemoryContext& context)
{
    return Json{{"text", context.text},
                {"trace", Json{{"strategy", context.strategy},
                               {"retrievalReason", context.retrievalReason},
                               {"picks", context.picks}}}};
}

MemoryContext buildMemoryContext(const std::vector<RankedMemory>& ranked)
{
    MemoryContext context;
    context.strategy = strategyOf(ranked);
    if (ranked.empty()) {
        context.retrievalReason = "No memories crossed the relevance threshold.";
        return context;
    }
    std::vector<std::pair<std::string, std::vector<const RankedMemory*>>> groups;
    for (const auto& pick : ranked) {
        const std::string domain = pick.memory.domain && !pick.memory.domain->empty() ? *pick.memory.domain : "general";
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == domain; });
        if (group == groups.end()) {
            groups.push_back({domain, {}});
            group = std::prev(groups.end());
        }
        group->second.push_back(&pick);
        context.picks.push_back(Json{{"id", pick.memory.id},
                                     {"name", js::jsSlice(pick.memory.content, 0, 60)},
                                     {"score", pick.score},
                                     {"layer", pick.memory.layer},
                                     {"domain", domain}});
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0)
            context.text += "\n\n";
        context.text += "### Memory · " + groups[g].first;
        for (const RankedMemory* pick : groups[g].second) {
            // One line per memory: a stored text cannot forge headings or lines of its own.
            context.text += "\n- [" + layerLetter(pick->memory.layer) + "] " + planning::oneLine(pick->memory.content);
            if (pick->memory.entities && !pick->memory.entities->empty()) {
                const auto& entities = *pick->memory.entities;
                for (std::size_t i = 0; i < entities.size() && i < 3; ++i)
                    context.text += " @" + planning::oneLine(entities[i].name);
            }
        }
    }
    const std::size_t n = ranked.size();
    context.retrievalReason = "Selected " + std::to_string(n) + (n == 1 ? " memory" : " memories") +
                              " via hybrid ranking (semantic + entity + domain + recency).";
    return context;
}

std::string injectionLogText(const MemoryContext& context)
{
    const std::size_t n = context.picks.size();
    return "Injected " + std::to_string(n) + (n == 1 ? " memory" : " memories") + " (strategy: " + context.strategy + ")";
}

} // namespace zornes::memory
