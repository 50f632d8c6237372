/*
 * Gathers web sources for a research plan and shares them out among variant tasks. forage searches
 * the plan's first queries, scores the links, captures a selected pool with several coroutine
 * workers, optionally follows links found in the captured pages, and allocates only what was
 * captured. The workers and both capture rounds share one CaptureState, whose queue, limit and
 * reserve flag must be set before each round. Penalties and attempted URLs from the first round
 * feed the choice of the second. Failed searches and captures go into the trace and the run
 * continues with what is left.
 */
#include "core/tools/research/forage.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/tools/web/url_hygiene.hpp"
#include "core/tools/web/web_retrieval_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <deque>
#include <memory>

namespace zornes::tools::research {

namespace asio = boost::asio;

namespace {

constexpr int64_t FOLLOW_UP_SNIPPET_LIMIT = 300;

std::vector<std::string> textList(const Json& value)
{
    // Lenient by design of the loop: a value that is no array gives an empty list, and items that
    // are not strings are dropped, so ["a", 3, "b"] gives "a" and "b".
    std::vector<std::string> out;
    if (value.is_array())
        for (const Json& item : value)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

int boundedInt(const Json& config, const char* key, int fallback, int low, int high)
{
    auto value = numberField(config, key);
    // NaN and infinity take the fallback, as a missing value does. Clamping happens on the double,
    // before the cast, so a huge number cannot overflow int: for maxPages (1 to 48), 1e12 gives
    // 48, 0 gives 1 and 2.9 gives 2.
    if (!value || !std::isfinite(*value))
        return fallback;
    return static_cast<int>(std::clamp(*value, static_cast<double>(low), static_cast<double>(high)));
}

/// The shared state of one forage's capture workers; only touched between awaits.
struct CaptureState {
    // A reference, so the service must outlive every worker. It and `request` stay the first two
    // members because forage fills them by position.
    web::WebRetrievalService& service;
    ForageRequest request;
    web::RobotsCache robots;
    DomainPenalties penalties;
    std::deque<SourceCandidate> queue;
    std::deque<SourceCandidate> reserve;
    std::set<std::string> attempted;
    int successes = 0;
    /// Stop at `successes == limit`; no limit when negative.
    int limit = 0;
    bool useReserve = true;
    ForageResult result;

    bool cancelled() const { return request.signal && request.signal->cancelled(); }
};

asio::awaitable<void> captureWorker(std::shared_ptr<CaptureState> state)
{
    // Tested again after each fetch, so a cancellation or a reached limit stops a worker before
    // its next page; a fetch under way is not cut off here.
    while (!state->queue.empty() && (state->limit < 0 || state->successes < state->limit) && !state->cancelled()) {
        // Taken out of the queue before the await, because other workers change the queue while
        // this one is suspended.
        SourceCandidate candidate = std::move(state->queue.front());
        state->queue.pop_front();
        web::CaptureOptions options{state->request.config.timeout, state->request.signal, true, &state->robots};
        web::FetchedPage page = co_await state->service.fetchPage(candidate.url, options);
        state->attempted.insert(candidate.canonicalUrl);
        recordFetch(state->result.trace, {candidate.url, page.ok, page.bytes, page.error});
        // Keyed by canonical URL in both maps, so a page and the candidate it came from can be
        // matched later.
        if (page.ok) {
            ++state->successes;
            state->result.capturedCandidates[candidate.canonicalUrl] = candidate;
            state->result.pages[candidate.canonicalUrl] = std::move(page);
            continue;
        }
        state->penalties[candidate.domain] += 1;
        // A failure draws at most one candidate from the reserve, so successes, running fetches
        // and queued items together never exceed the size of the starting pool. With limit 5, 2
        // successes and 1 queued, 3 < 5 and the next reserve joins.
        if (state->useReserve && !state->reserve.empty() &&
            state->successes + static_cast<int>(state->queue.size()) < state->limit) {
            SourceCandidate next = std::move(state->reserve.front());
            state->reserve.pop_front();
            if (!state->attempted.contains(next.canonicalUrl))
                state->queue.push_back(std::move(next));
        }
    }
}

/// Runs `workers` capture workers over the state's queue until all have stopped.
asio::awaitable<void> runWorkers(std::shared_ptr<CaptureState> state, int workers)
{
    auto executor = co_await asio::this_coro::executor;
    auto remaining = std::make_shared<int>(workers);
    // Used as a signal, not a clock: it is set to the end of time, and the last worker to finish
    // cancels it.
    auto latch = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    // The completion handler also runs when a worker ends by an exception, so the count still
    // reaches 0 and the wait below cannot hang on it.
    for (int i = 0; i < workers; ++i)
        asio::co_spawn(executor, captureWorker(state), [remaining, latch](std::exception_ptr) {
            if (--*remaining == 0)
                latch->cancel();
        });
    // The workers hold the state; waiting ends when the last one stops.
    while (*remaining > 0) {
        boost::system::error_code ec;
        co_await latch->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

std::vector<SourceCandidate> sortedByRank(std::vector<SourceCandidate> candidates)
{
    std::stable_sort(candidates.begin(), candidates.end(), rankedBefore);
    return candidates;
}

} // namespace

ForageConfig forageConfigFromJson(const Json& config)
{
    ForageConfig out;
    // The defaults of ForageConfig serve as fallbacks, so an empty config keeps them; out-of-range
    // values are pulled to the nearest bound, so a timeoutMs of 1000 becomes 3000.
    out.maxPages = boundedInt(config, "maxPages", out.maxPages, 1, 48);
    out.variantSourceBudget = boundedInt(config, "variantSourceBudget", out.variantSourceBudget, 1, 6);
    out.fetchConcurrency = boundedInt(config, "fetchConcurrency", out.fetchConcurrency, 1, 8);
    out.timeout = std::chrono::milliseconds(boundedInt(config, "timeoutMs", 15'000, 3'000, 60'000));
    return out;
}

planning::QueryPlan queryPlanFromJson(const Json& plan)
{
    planning::QueryPlan out;
    out.originalPrompt = textField(plan, "originalPrompt").value_or("");
    out.primaryIntent = textField(plan, "primaryIntent").value_or("open_research");
    if (plan.is_object() && plan.contains("queries") && plan.at("queries").is_array())
        for (const Json& query : plan.at("queries"))
            out.queries.push_back({textField(query, "query").value_or(""), textField(query, "angle").value_or("primary"),
                                   clampedInt(numberField(query, "priority").value_or(1)),
                                   textField(query, "rationale").value_or("")});
    // The object test comes first so that a plan of another kind gives a null value, which
    // textList turns into an empty list.
    out.mustIncludeTerms = textList(plan.is_object() ? plan.value("mustIncludeTerms", Json()) : Json());
    out.optionalTerms = textList(plan.is_object() ? plan.value("optionalTerms", Json()) : Json());
    out.freshnessRequired = flagField(plan, "freshnessRequired");
    out.citationRequired = flagField(plan, "citationRequired");
    return out;
}

std::vector<SourceCandidate> selectFollowUpCandidates(const web::WebRetrievalService& service, const FollowUpRequest& request)
{
    std::vector<SerpLink> links;
    std::set<std::string> seen;
    if (request.pages)
        for (const auto& [canonical, page] : *request.pages) {
            // Relative links resolve against the address the page ended on after redirects, not
            // the one that was asked for.
            const std::string base = page.finalUrl.empty() ? page.url : page.finalUrl;
            const std::string from = page.title.empty() ? page.url : page.title;
            for (const auto& link : page.links) {
                // `seen` holds resolved URLs, so a link found on several pages is scored once,
                // with the anchor text and source page met first.
                auto resolved = web::resolveUrl(base, link.href);
                if (!resolved || !web::isHttpUrl(*resolved) || !seen.insert(*resolved).second)
                    continue;
                links.push_back({*resolved, link.anchorText.empty() ? *resolved : link.anchorText,
                                 js::jsSlice(link.anchorText + " — linked from: " + from, 0, FOLLOW_UP_SNIPPET_LIMIT)});
            }
        }
    web::SearchLinksRequest scoring;
    scoring.angle = "follow-up";
    scoring.plan = request.plan;
    scoring.similarityFn = request.similarityFn;
    scoring.domainPenalties = request.domainPenalties;
    scoring.referenceYear = request.referenceYear;
    std::vector<SourceCandidate> scored = service.scoreLinks(links, scoring);
    // Filtered after scoring because the canonical URL is read from the scored candidate, and
    // `alreadyFetched` holds canonical URLs.
    std::erase_if(scored, [&](const SourceCandidate& c) {
        return request.alreadyFetched && request.alreadyFetched->contains(c.canonicalUrl);
    });
    std::stable_sort(scored.begin(), scored.end(),
                     [](const SourceCandidate& a, const SourceCandidate& b) { return a.finalScore > b.finalScore; });
    std::vector<SourceCandidate> out;
    std::map<std::string, int> perDomain;
    for (auto& candidate : scored) {
        if (static_cast<int>(out.size()) >= request.maxPages)
            break;
        // A full domain is skipped, not a reason to stop, so lower-scored links of other domains
        // can still fill the list up to maxPages.
        if (perDomain[candidate.domain] >= FOLLOW_UP_PER_DOMAIN)
            continue;
        // Counted before the move on the next line, which may empty candidate.domain.
        ++perDomain[candidate.domain];
        out.push_back(std::move(candidate));
    }
    return out;
}

asio::awaitable<ForageResult> forage(web::WebRetrievalService& service, ForageRequest request)
{
    // Held by shared pointer because the workers are separate coroutines that keep their own hold
    // on it. The request is moved in first, and `r` and `trace` then refer into the state.
    auto state = std::make_shared<CaptureState>(CaptureState{service, std::move(request)});
    ForageRequest& r = state->request;
    ForageTrace& trace = state->result.trace;
    trace = createTrace(r.plan);
    if (!r.similarityFn)
        r.similarityFn = lexicalSimilarity();
    auto cancelled = [&] { return state->cancelled(); };

    // 1. Search the first queries.
    std::vector<SourceCandidate> candidates;
    // Cancellation is checked before each query; what was found up to then is still processed.
    for (size_t i = 0; i < r.plan.queries.size() && i < FORAGE_QUERY_LIMIT && !cancelled(); ++i) {
        const auto& query = r.plan.queries[i];
        std::vector<SerpLink> links;
        try {
            links = co_await service.serpProvider().collectLinks(query.query, r.config.maxPages, r.signal);
        } catch (const std::exception&) {
            // One failed search costs only its own angle; the loop goes on with the next query.
            addNote(trace, "SERP failed for angle " + query.angle);
            continue;
        }
        web::SearchLinksRequest scoring;
        scoring.angle = query.angle;
        scoring.plan = &r.plan;
        scoring.similarityFn = r.similarityFn;
        scoring.domainPenalties = &state->penalties;
        scoring.referenceYear = r.referenceYear;
        // Scored off the core thread; `links`, `scoring` and what it points at stay put until the answer.
        auto scored = service.scoring().run([&] { return service.scoreLinks(links, scoring); });
        for (auto& candidate : co_await std::move(scored))
            candidates.push_back(std::move(candidate));
    }
    // Also reached when the run is cancelled before the first search. Each variant id still gets
    // an entry, an empty one, so a lookup by id finds it.
    if (candidates.empty()) {
        addNote(trace, "no candidates after SERP + hygiene; forage skipped");
        for (const auto& id : r.variantTaskIds)
            state->result.allocation.allocation[id];
        co_return std::move(state->result);
    }

    // 2. The capture pool and its reserve.
    recordCandidates(trace, candidates);
    std::vector<SourceCandidate> pool = selectPool(candidates, static_cast<size_t>(r.config.maxPages));
    recordSelected(trace, pool, "selected for capture (angle/domain coverage)");
    std::set<std::string> pooled;
    for (const auto& c : pool)
        pooled.insert(c.canonicalUrl);
    std::vector<SourceCandidate> rejected;
    std::set<std::string> rejectedUrls;
    // Two queries can find the same page, so a canonical URL is kept once, and not at all when the
    // pool already has it. Ranked best first, this list is both the trace's rejections and the
    // reserve.
    for (const auto& c : candidates)
        if (!pooled.contains(c.canonicalUrl) && rejectedUrls.insert(c.canonicalUrl).second)
            rejected.push_back(c);
    rejected = sortedByRank(std::move(rejected));
    recordRejected(trace, rejected, "not selected (lower score or coverage already met)");

    // 3. Capture.
    const int workers = std::max(1, r.config.fetchConcurrency);
    state->queue.assign(pool.begin(), pool.end());
    state->reserve.assign(rejected.begin(), rejected.end());
    // Has to be set before the workers start: with the initial limit of 0 each would stop at once.
    state->limit = r.config.maxPages;
    co_await runWorkers(state, workers);

    // 4. Second hop.
    if (r.followUpMaxPages > 0 && !state->result.pages.empty() && !cancelled()) {
        try {
            // Thousands of outbound links are harvested and scored on the scoring thread; no capture
            // worker runs meanwhile, so the pages, penalties and attempted URLs stay as they are.
            const FollowUpRequest followUp{&state->result.pages, &r.plan, r.similarityFn, &state->penalties,
                                           r.referenceYear, &state->attempted, r.followUpMaxPages};
            auto selecting = service.scoring().run([&] { return selectFollowUpCandidates(service, followUp); });
            std::vector<SourceCandidate> followUps = co_await std::move(selecting);
            if (followUps.empty()) {
                addNote(trace, "multi-hop: no viable outbound links after hygiene/scoring");
            } else {
                recordSelected(trace, followUps, "second-hop follow-up (harvested from captured pages)");
                const size_t before = state->result.pages.size();
                state->queue.assign(followUps.begin(), followUps.end());
                // `successes` still counts the first round, so keeping the old limit could end
                // this round before it starts: 10 captures against a limit of 10. The round is
                // bounded by its queue instead, and failed follow-ups are not replaced from the
                // reserve.
                state->limit = -1;
                state->useReserve = false;
                co_await runWorkers(state, workers);
                // With 9 pages before, 12 after and 5 follow-ups, the note reads "3/5".
                addNote(trace, "multi-hop: " + std::to_string(state->result.pages.size() - before) + "/" +
                                   std::to_string(followUps.size()) + " follow-up pages captured");
            }
        } catch (const std::exception& e) {
            addNote(trace, std::string("multi-hop expansion failed: ") + (*e.what() ? e.what() : "unknown"));
        }
    }

    // 5. Only captured sources are allocated: a variant cites what was read.
    std::vector<SourceCandidate> allocationPool;
    // Holds captures of both rounds, those from the reserve included, since the same worker code
    // records them all.
    for (const auto& [canonical, candidate] : state->result.capturedCandidates)
        allocationPool.push_back(candidate);
    allocationPool = sortedByRank(std::move(allocationPool));
    state->result.allocation = allocateSources(allocationPool, r.variantTaskIds, r.config.variantSourceBudget);
    recordAllocation(trace, state->result.allocation.allocation, state->result.allocation.notes);
    if (state->result.pages.empty())
        addNote(trace, "all captures failed; variants run unforaged");
    // Moved explicitly: a member of the shared state is not a local variable, so a plain co_return
    // would copy all page contents.
    co_return std::move(state->result);
}

} // namespace zornes::tools::research
