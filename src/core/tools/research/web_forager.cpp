/*
 * Runs the web forage a plan asks for and shapes its result for the run. The coroutine at the end
 * builds a request from the plan's JSON, awaits the forage, then hands the result and the same
 * JSON to the free function above it. That function writes one entry of sources per variant that
 * got any, adds one pool entry for the whole run, and records the counts in the JSON it returns.
 */
#include "core/tools/research/web_forager.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/tools/web/web_retrieval_service.hpp"

namespace zornes::tools::research {

namespace asio = boost::asio;
namespace reserved = engine::reserved;

engine::ForagePhaseOutcome foragePhaseOutcome(const ForageResult& result, Json forage,
                                              const std::vector<std::string>& variantTaskIds)
{
    engine::ForagePhaseOutcome out;
    std::vector<SourceCandidate> allocated;
    std::set<std::string> listed;
    size_t allocations = 0;
    // A variant with no allocation, or an empty one, gets no entry at all, so readers must take a
    // missing key to mean no sources.
    for (const auto& id : variantTaskIds) {
        auto found = result.allocation.allocation.find(id);
        if (found == result.allocation.allocation.end() || found->second.empty())
            continue;
        Json sources = Json::array();
        for (const auto& candidate : found->second) {
            auto page = result.pages.find(candidate.canonicalUrl);
            std::string title = candidate.title;
            if (title.empty() && page != result.pages.end())
                title = page->second.title;
            if (title.empty())
                title = candidate.domain;
            // A page that was not captured, or was captured without text, still yields an excerpt
            // from the search snippet.
            const std::string text =
                page != result.pages.end() && !page->second.text.empty() ? page->second.text : candidate.snippet;
            // The label is taken before the push, so the first source is S1. Numbering restarts
            // for each variant: S1 of two variants can be different pages.
            sources.push_back(Json{{"label", "S" + std::to_string(sources.size() + 1)},
                                   {"url", candidate.url},
                                   {"title", title},
                                   {"domain", candidate.domain},
                                   {"authority", candidate.scores.authority},
                                   {"excerpt", js::jsSlice(text, 0, SOURCE_EXCERPT_LIMIT)}});
            // A page given to two variants enters the source map once but adds two to the
            // allocation count.
            if (listed.insert(candidate.canonicalUrl).second)
                allocated.push_back(candidate);
            ++allocations;
        }
        engine::Artifact entry;
        entry.id = std::string(reserved::FORAGE_ALLOC_ID_PREFIX) + id;
        entry.task_id = id;
        entry.kind = "json";
        entry.content = sources.dump();
        entry.metadata = Json{{"forageAlloc", true}};
        out.entries.emplace_back(std::string(reserved::FORAGE_ALLOC_PREFIX) + id, std::move(entry));
    }
    const size_t fetched = result.pages.size();
    const size_t considered = result.trace.candidatesConsidered.size();
    engine::Artifact pool;
    pool.id = std::string(reserved::FORAGE_POOL_ARTIFACT_ID);
    pool.task_id = std::string(reserved::FORAGE_TASK_ID);
    pool.kind = "json";
    pool.content = Json{{"sourceMap", renderSourceMap(buildSourceMap(allocated))},
                        {"fetched", fetched},
                        {"considered", considered},
                        {"notes", result.trace.notes}}
                       .dump();
    pool.metadata = Json{{"foragePool", true}, {"trace", compactTraceForStorage(result.trace)}};
    out.entries.emplace_back(std::string(reserved::FORAGE_POOL_KEY), std::move(pool));

    // False when no page was fetched, even if variants received sources made from snippets.
    forage["foraged"] = fetched > 0;
    forage["citationRequired"] = flagField(objectField(forage, "queryPlan"), "citationRequired");
    forage["stats"] = Json{{"fetched", fetched}, {"considered", considered}, {"allocated", allocations}};
    std::string notes;
    for (const auto& note : result.trace.notes)
        notes += (notes.empty() ? "" : "; ") + note;
    // The variant count includes those that received no sources.
    out.summary = "forage: " + std::to_string(fetched) + " pages fetched, " + std::to_string(allocations) +
                  " allocations across " + std::to_string(variantTaskIds.size()) + " variants. " + notes;
    out.forage = std::move(forage);
    return out;
}

asio::awaitable<engine::ForagePhaseOutcome> WebForager::forage(Json forage, std::vector<std::string> variantTaskIds,
                                                               int followUpMaxPages, CancelSignal signal)
{
    // The plan's fields are read here, before the JSON is moved into the outcome below.
    ForageRequest request;
    request.plan = queryPlanFromJson(objectField(forage, "queryPlan"));
    // Copied, not moved, because the ids are needed again after the forage.
    request.variantTaskIds = variantTaskIds;
    request.config = forageConfigFromJson(objectField(forage, "config"));
    request.referenceYear = clampedInt(numberField(forage, "referenceYear").value_or(0));
    request.signal = std::move(signal);
    request.followUpMaxPages = followUpMaxPages;
    request.similarityFn = lexicalSimilarity();
    // Qualified because the member function of the same name hides the free one.
    ForageResult result = co_await research::forage(m_service, std::move(request));
    co_return foragePhaseOutcome(result, std::move(forage), variantTaskIds);
}

} // namespace zornes::tools::research
