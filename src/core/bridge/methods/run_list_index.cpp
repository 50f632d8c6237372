#include "core/bridge/methods/run_list_index.hpp"

#include "core/bridge/methods/run_summaries.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/runs/value_or_throw.hpp"

namespace zornes::bridge {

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

void RunListIndex::put(const Json& stored)
{
    runs::RunRecord record = runs::runRecordFromJson(stored);
    erase(record.id);
    Entry entry;
    entry.summary = runSummary(record, LIST_PROMPT_LENGTH, std::nullopt, false);
    entry.status = record.status;
    entry.mode = entry.summary["mode"].get<std::string>();
    entry.lowerPrompt = js::lowerForMatching(entry.summary["prompt"].get<std::string>());
    entry.lowerName = js::lowerForMatching(record.name);
    m_createdAt[record.id] = record.createdAt;
    m_entries.emplace(Order{record.createdAt, record.id}, std::move(entry));
}

void RunListIndex::refresh()
{
    if (m_stale) {
        // Writes told while reading land in the dirty set and are read at the next call.
        m_dirty.clear();
        storage::Records all = runs::valueOrThrow(m_storage.getRuns());
        m_entries.clear();
        m_createdAt.clear();
        for (const Json& stored : all)
            put(stored);
        m_stale = false;
        return;
    }
    while (!m_dirty.empty()) {
        const std::string id = *m_dirty.begin();
        storage::MaybeRecord stored = runs::valueOrThrow(m_storage.getRun(Json(id)));
        if (stored)
            put(*stored);
        else
            erase(id);
        m_dirty.erase(id);
    }
}

Json RunListIndex::list(const RunListFilter& filter, const GetLive& getLive,
                        const std::function<bool(const std::string&)>& isPaused)
{
    refresh();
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
