#include "core/bridge/methods/run_list_index.hpp"

#include "core/bridge/methods/run_summaries.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/storage/stored_text.hpp"
#include "core/runs/value_or_throw.hpp"


namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

constexpr int64_t LIST_PROMPT_LENGTH = 280;

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace

RunListIndex::RunListIndex(storage::StorageService& storage) : m_storage(storage)
{
    m_unsubscribe = m_storage.onRunsChanged([this](const Json& key) {
        if (key.is_string())
            m_dirty.insert(key.get<std::string>());
        else
            m_stale = true;
    });
}

RunListIndex::~RunListIndex()
{
    if (m_unsubscribe)
        m_unsubscribe();
}

void RunListIndex::erase(const std::string& id)
{
    auto it = m_createdAt.find(id);
    if (it == m_createdAt.end())
        return;
    m_entries.erase(Order{it->second, id});
    m_createdAt.erase(it);
}

void RunListIndex::put(Decoded decoded)
{
    const std::string& id = decoded.order.second;
    erase(id);
    m_createdAt[id] = decoded.order.first;
    m_entries.emplace(std::move(decoded.order), std::move(decoded.entry));
}

RunListIndex::ToRead RunListIndex::readChanged()
{
    ToRead read;
    if (m_stale) {
        read.all = true;
        for (storage::StoredRecord& stored : runs::valueOrThrow(m_storage.getStoredRuns()))
            read.runs.emplace_back(std::string(), std::move(stored));
        // Writes told while these are decoded land in the dirty set and are read at the next call.
        m_dirty.clear();
        m_stale = false;
        return read;
    }
    for (const std::string& id : m_dirty)
        read.runs.emplace_back(id, runs::valueOrThrow(m_storage.getStoredRun(Json(id))));
    m_dirty.clear();
    return read;
}

std::vector<std::pair<std::string, std::optional<RunListIndex::Decoded>>> RunListIndex::decode(ToRead read)
{
    std::vector<std::pair<std::string, std::optional<Decoded>>> out;
    out.reserve(read.runs.size());
    for (auto& [id, stored] : read.runs) {
        std::optional<Json> parsed = stored ? storage::parseStoredRecord(storage::Store::Runs, std::move(*stored))
                                            : std::nullopt;
        if (!parsed) {
            // Every run is read again: a damaged one is left out, as the listing leaves it out.
            if (!read.all)
                out.emplace_back(id, std::nullopt);
            continue;
        }
        runs::RunRecord record = runs::runRecordFromJson(*parsed);
        Entry entry;
        entry.summary = runSummary(record, LIST_PROMPT_LENGTH, std::nullopt, false);
        entry.status = record.status;
        entry.mode = entry.summary["mode"].get<std::string>();
        entry.lowerPrompt = js::lowerForMatching(entry.summary["prompt"].get<std::string>());
        entry.lowerName = js::lowerForMatching(record.name);
        std::string key = record.id;
        out.emplace_back(std::move(key), Decoded{Order{record.createdAt, record.id}, std::move(entry)});
    }
    return out;
}

void RunListIndex::apply(bool all, std::vector<std::pair<std::string, std::optional<Decoded>>> decoded)
{
    if (all) {
        m_entries.clear();
        m_createdAt.clear();
    }
    for (auto& [id, run] : decoded) {
        if (run)
            put(std::move(*run));
        else
            erase(id);
    }
}

asio::awaitable<Json> RunListIndex::listOnPool(RunListFilter filter, GetLive getLive,
                                               std::function<bool(const std::string&)> isPaused,
                                               core::WorkerPool& parser)
{
    // A list that comes while another reads waits for it, so it never answers from a half-read index.
    auto locking = m_turn.lock();
    auto turn = co_await std::move(locking);
    if (m_stale || !m_dirty.empty()) {
        try {
            ToRead read = readChanged();
            const bool all = read.all;
            auto decoding = parser.run([read = std::move(read)]() mutable { return decode(std::move(read)); });
            apply(all, co_await std::move(decoding));
        } catch (...) {
            // Read everything again at the next call.
            m_stale = true;
            throw;
        }
    }
    co_return answer(filter, getLive, isPaused);
}

Json RunListIndex::answer(const RunListFilter& filter, const GetLive& getLive,
                          const std::function<bool(const std::string&)>& isPaused) const
{
    int64_t total = 0;
    Json runs = Json::array();
    for (const auto& [order, entry] : m_entries) {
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
