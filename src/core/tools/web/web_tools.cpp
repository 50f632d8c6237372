/*
 * Answers the two web tools with JSON, turning a model's loosely typed payload into bounded
 * arguments for the retrieval service. Each run checks support, then its one required text field,
 * then its optional number, and only then awaits the service. `addWebTools` wraps both runs as
 * table entries that share the one service, which must outlive the table.
 */
#include "core/tools/web/web_tools.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/planning/plan_context.hpp"
#include "core/planning/query_planner.hpp"
#include "core/tools/web/web_retrieval_service.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zornes::tools {

namespace asio = boost::asio;

namespace {

constexpr int DEFAULT_MAX_RESULTS = 8;
constexpr int MAX_RESULTS = 20;
/// A model-chosen time-out is kept within these bounds.
constexpr int64_t MIN_FETCH_TIMEOUT_MS = 3'000;
constexpr int64_t MAX_FETCH_TIMEOUT_MS = 60'000;

// A payload that is no object, a missing field and a field of another type all read as empty text,
// so callers need a single test for "missing".
std::string trimmedText(const Json& payload, const char* name)
{
    if (!payload.is_object() || !payload.contains(name) || !payload.at(name).is_string())
        return {};
    return js::jsTrim(payload.at(name).get<std::string>());
}

/// The field read as a number (a numeric text counts); nothing when it is not one.
std::optional<double> numberOf(const Json& payload, const char* name)
{
    if (!payload.is_object() || !payload.contains(name))
        return std::nullopt;
    const Json& value = payload.at(name);
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        try {
            // `stod` stops at the first character it can't use, so the used length is compared
            // with the whole: "12px" uses 2 of 4 characters and is refused. Text without a number,
            // or one out of range, throws and also ends as nothing.
            size_t used = 0;
            const std::string text = value.get<std::string>();
            double parsed = std::stod(text, &used);
            if (used == text.size())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Scales, rounds and scales back: 0.12345 with 3 digits becomes 123.45, then 123, then 0.123.
double rounded(double value, int digits)
{
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

} // namespace

asio::awaitable<Json> runWebSearch(web::WebRetrievalService& service, Json payload, int currentYear,
                                   CancelSignal signal)
{
    if (!service.isSupported())
        co_return Json{{"ok", false}, {"error", "web search is unavailable in this environment"}, {"results", Json::array()}};
    const std::string query = trimmedText(payload, "query");
    if (query.empty())
        co_return Json{{"ok", false}, {"error", "missing query"}, {"results", Json::array()}};
    auto asked = numberOf(payload, "maxResults");
    int maxResults = DEFAULT_MAX_RESULTS;
    // Zero, a non-finite number or no number keeps the default of 8. Others are truncated, then
    // clamped: 0.5 gives 1, -3 gives 1 and 50 gives 20. The clamp comes before the cast because
    // converting a double outside the range of int is undefined.
    if (asked && std::isfinite(*asked) && *asked != 0)
        maxResults = static_cast<int>(std::clamp(std::trunc(*asked), 1.0, static_cast<double>(MAX_RESULTS)));

    const planning::QueryPlan plan = planning::planQueries(query, planning::QueryPlanOptions{currentYear});
    web::SearchLinksRequest request;
    request.query = query;
    request.maxLinks = maxResults;
    // The request holds only a pointer to `plan`. It stays valid because `plan` lives in this
    // coroutine's frame, which waits for the search to finish.
    request.plan = &plan;
    request.similarityFn = research::lexicalSimilarity();
    request.referenceYear = currentYear;
    request.signal = std::move(signal);
    Json results = Json::array();
    try {
        for (const auto& candidate : co_await service.searchLinks(std::move(request)))
            results.push_back(Json{{"url", candidate.url},
                                   {"title", candidate.title},
                                   {"snippet", candidate.snippet},
                                   {"domain", candidate.domain},
                                   {"score", rounded(candidate.finalScore, 3)},
                                   {"authority", rounded(candidate.scores.authority, 2)}});
    } catch (const std::exception& e) {
        // Any exception from the search becomes an error result with an empty list, so a failure
        // never carries partial results.
        co_return Json{{"ok", false}, {"error", std::string(e.what())}, {"results", Json::array()}};
    }
    co_return Json{{"ok", true}, {"results", std::move(results)}};
}

asio::awaitable<Json> runWebFetch(web::WebRetrievalService& service, Json payload, CancelSignal signal)
{
    if (!service.isSupported())
        co_return Json{{"ok", false}, {"error", "web fetch is unavailable in this environment"}};
    const std::string url = trimmedText(payload, "url");
    if (url.empty())
        co_return Json{{"ok", false}, {"error", "missing url"}};
    int64_t timeoutMs = web::CAPTURE_TIMEOUT.count();
    // Unlike `maxResults`, a zero is not taken as "use the default": 0 or 500 becomes 3000 ms and
    // 120000 becomes 60000 ms. Without a finite number the fetcher's own default applies
    // unclamped.
    if (auto asked = numberOf(payload, "timeoutMs"); asked && std::isfinite(*asked))
        timeoutMs = std::clamp(clampedInteger(*asked), MIN_FETCH_TIMEOUT_MS, MAX_FETCH_TIMEOUT_MS);
    web::FetchedPage page = co_await service.fetchOne(url, std::chrono::milliseconds(timeoutMs), std::move(signal));
    // A failed capture takes this same path, with `ok` and `error` copied from the page. The Open
    // Graph title stands in only when the page has no title of its own.
    co_return Json{{"ok", page.ok},
                   {"url", page.url},
                   {"finalUrl", page.finalUrl},
                   {"title", page.title.empty() ? page.ogTitle : page.title},
                   {"canonicalUrl", page.canonicalUrl},
                   {"text", js::jsSlice(page.text, 0, WEB_FETCH_TEXT_LIMIT)},
                   {"textBlock", page.textBlock},
                   {"error", page.error}};
}

void addWebTools(ToolOperations& operations, web::WebRetrievalService& service, Sources sources)
{
    // The captures belong to the closure and not to the coroutine frame, so the table entry must
    // stay in place while a call runs. The payload and the signal are taken by value and live in
    // the frame.
    operations["web_search"] = [&service, sources](Json payload, CancelSignal signal) -> asio::awaitable<gateway::ToolOutput> {
        // The year is worked out at each call, so a process that runs past New Year plans with the
        // new one.
        Json result = co_await runWebSearch(service, std::move(payload), planning::localYear(sources.nowMillis()),
                                            std::move(signal));
        co_return gateway::ToolOutput{std::move(result), std::nullopt};
    };
    operations["web_fetch"] = [&service](Json payload, CancelSignal signal) -> asio::awaitable<gateway::ToolOutput> {
        Json result = co_await runWebFetch(service, std::move(payload), std::move(signal));
        co_return gateway::ToolOutput{std::move(result), std::nullopt};
    };
}

} // namespace zornes::tools
