#include "core/bridge/methods/run_list_index.hpp"

#include "core/bridge/methods/run_summaries.hpp"
#include "core/foundation/js/js_text.hpp"

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

constexpr int64_t LIST_PROMPT_LENGTH = 280;

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace

RunListIndex::RunListIndex(storage::StorageService& storage) : m_index(storage, &RunListIndex::decode) {}

RunListIndex::Entry RunListIndex::decode(const runs::RunRecord& record)
{
    Entry entry;
    entry.summary = runSummary(record, LIST_PROMPT_LENGTH, std::nullopt, false);
    entry.status = record.status;
    entry.mode = entry.summary["mode"].get<std::string>();
    entry.lowerPrompt = js::lowerForMatching(entry.summary["prompt"].get<std::string>());
    entry.lowerName = js::lowerForMatching(record.name);
    return entry;
}

asio::awaitable<Json> RunListIndex::listOnPool(RunListFilter filter, GetLive getLive,
                                               std::function<bool(const std::string&)> isPaused,
                                               core::WorkerPool& parser)
{
    auto listing = m_index.listOnPool(parser, [&](const Entries& entries) {
        return answer(entries, filter, getLive, isPaused);
    });
    co_return co_await std::move(listing);
}

Json RunListIndex::answer(const Entries& entries, const RunListFilter& filter, const GetLive& getLive,
                          const std::function<bool(const std::string&)>& isPaused)
{
    int64_t total = 0;
    Json runs = Json::array();
    for (const auto& [order, entry] : entries) {
        const std::string& id = order.second;
        std::optional<LiveEntry> live = getLive(id);
        if (filter.status && summaryStatus(entry.status, live) != *filter.status)
            continue;
        if (filter.mode && entry.mode != *filter.mode)
            continue;
        if (filter.query && !contains(entry.lowerPrompt, *filter.query) && !contains(entry.lowerName, *filter.query))
            continue;
        if (total++ >= filter.limit)
            continue;
        Json summary = entry.summary;
        overlayLive(summary, live, isPaused(id));
        runs.push_back(std::move(summary));
    }
    return Json{{"total", total}, {"runs", std::move(runs)}};
}

} // namespace zornes::bridge
