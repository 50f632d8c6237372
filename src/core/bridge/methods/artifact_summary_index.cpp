#include "core/bridge/methods/artifact_summary_index.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "core/foundation/storage/stored_text.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/runs/workspace/run_report.hpp"

#include <algorithm>
#include <filesystem>

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

ArtifactSummary summaryOf(const Json& stored)
{
    ArtifactSummary summary{runs::artifactRecordFromJson(stored), 0};
    summary.chars = js::jsLength(summary.record.content);
    summary.record.content.clear();
    summary.record.content.shrink_to_fit();
    return summary;
}

/// The summaries of the run's stored texts; damaged ones are left out, as a listing leaves them out.
std::vector<ArtifactSummary> summariesOf(const std::vector<std::string>& texts)
{
    std::vector<ArtifactSummary> summaries;
    summaries.reserve(texts.size());
    for (const std::string& text : texts)
        if (auto stored = storage::parseStoredText(storage::Store::Artifacts, text))
            summaries.push_back(summaryOf(*stored));
    return summaries;
}

/// The told artifacts read from the file and decoded: a summary, or none when the artifact is gone or damaged.
std::vector<std::pair<std::string, std::optional<ArtifactSummary>>>
readDirty(const std::filesystem::path& database, const std::vector<std::string>& ids)
{
    storage::StoreReader reader(database);
    std::vector<std::pair<std::string, std::optional<ArtifactSummary>>> out;
    out.reserve(ids.size());
    for (const std::string& id : ids) {
        auto text = runs::valueOrThrow(reader.text(storage::Store::Artifacts, Json(id)));
        std::optional<Json> stored = text ? storage::parseStoredText(storage::Store::Artifacts, *text) : std::nullopt;
        out.emplace_back(id, stored ? std::optional<ArtifactSummary>(summaryOf(*stored)) : std::nullopt);
    }
    return out;
}

} // namespace

std::string artifactRunId(const runs::ArtifactRecord& record)
{
    auto found = record.metadata.is_object() ? record.metadata.find("runId") : record.metadata.end();
    return found != record.metadata.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ArtifactSummaryIndex::ArtifactSummaryIndex(storage::StorageService& storage)
    : m_storage(storage), m_subscription(m_storage.onArtifactsChanged([this](const Json& key) { told(key); }))
{
}

void ArtifactSummaryIndex::told(const Json& key)
{
    if (key.is_string()) {
        m_dirty.insert(key.get<std::string>());
        return;
    }
    ++m_drops;
    if (key.is_object() && key.contains("runId") && key["runId"].is_string()) {
        // Only the deleted run's artifacts went with it.
        m_runs.erase(key["runId"].get<std::string>());
        return;
    }
    m_runs.clear();
    m_dirty.clear();
}

std::vector<ArtifactSummary>& ArtifactSummaryIndex::changing(Kept& kept)
{
    if (kept.summaries.use_count() > 1)
        kept.summaries = std::make_shared<std::vector<ArtifactSummary>>(*kept.summaries);
    return *kept.summaries;
}

void ArtifactSummaryIndex::forget(const std::string& artifactId)
{
    for (auto& [runId, kept] : m_runs) {
        auto has = [&](const ArtifactSummary& s) { return s.record.id == artifactId; };
        if (std::any_of(kept.summaries->begin(), kept.summaries->end(), has))
            std::erase_if(changing(kept), has);
    }
}

std::vector<std::string> ArtifactSummaryIndex::takeDirty()
{
    std::vector<std::string> ids(m_dirty.begin(), m_dirty.end());
    m_dirty.clear();
    return ids;
}

void ArtifactSummaryIndex::apply(const std::vector<std::pair<std::string, std::optional<ArtifactSummary>>>& changed)
{
    for (const auto& [id, summary] : changed) {
        forget(id);
        if (!summary)
            continue;
        auto run = m_runs.find(artifactRunId(summary->record));
        if (run == m_runs.end())
            continue;
        auto& summaries = changing(run->second);
        auto at = std::lower_bound(summaries.begin(), summaries.end(), id,
                                   [](const ArtifactSummary& s, const std::string& key) { return s.record.id < key; });
        summaries.insert(at, *summary);
    }
}

const ArtifactSummaryIndex::Kept* ArtifactSummaryIndex::find(const std::string& runId)
{
    auto kept = m_runs.find(runId);
    if (kept == m_runs.end())
        return nullptr;
    kept->second.lastRead = ++m_reads;
    return &kept->second;
}

RunArtifactSummaries ArtifactSummaryIndex::keep(const std::string& runId, std::vector<ArtifactSummary> summaries)
{
    if (m_runs.size() >= KEPT_RUNS) {
        auto oldest = std::min_element(m_runs.begin(), m_runs.end(), [](const auto& a, const auto& b) {
            return a.second.lastRead < b.second.lastRead;
        });
        m_runs.erase(oldest);
    }
    Kept& kept = m_runs[runId];
    kept.summaries = std::make_shared<std::vector<ArtifactSummary>>(std::move(summaries));
    kept.lastRead = ++m_reads;
    return kept.summaries;
}

asio::awaitable<RunArtifactSummaries> ArtifactSummaryIndex::ofRunOnPool(std::string runId, core::WorkerPool& parser)
{
    // A kept run answers at once unless a change told before this call is still to apply.
    if (m_dirty.empty() && !m_catchingUp)
        if (const Kept* kept = find(runId))
            co_return kept->summaries;
    auto locking = m_turn.lock();
    auto turn = co_await std::move(locking);
    // Before the dirty set is taken, so that a refused file leaves it for the next call.
    const std::filesystem::path database = runs::valueOrThrow(m_storage.fileToRead());
    if (!m_dirty.empty()) {
        // Changes told while these decode stay in the dirty set for the next read.
        m_catchingUp = true;
        struct CaughtUp {
            bool& flag;
            ~CaughtUp() { flag = false; }
        } caughtUp{m_catchingUp};
        std::vector<std::string> ids = takeDirty();
        auto decoding = parser.run([ids, database] { return readDirty(database, ids); });
        try {
            apply(co_await std::move(decoding));
        } catch (...) {
            // Read again at the next call.
            m_dirty.insert(ids.begin(), ids.end());
            throw;
        }
    }
    if (const Kept* kept = find(runId))
        co_return kept->summaries;
    const uint64_t drops = m_drops;
    // A run's artifacts may hold tens of megabytes: they are read, as well as decoded, on the pool.
    auto decoding = parser.run([database, runId] {
        return summariesOf(runs::valueOrThrow(storage::StoreReader(database).artifactTextsOfRun(runId)));
    });
    std::vector<ArtifactSummary> summaries = co_await std::move(decoding);
    // Saves told meanwhile wait in the dirty set and apply over what was read; a dropped run is read again.
    if (m_drops != drops)
        co_return std::make_shared<const std::vector<ArtifactSummary>>(std::move(summaries));
    co_return keep(runId, std::move(summaries));
}

std::vector<const ArtifactSummary*> rankSummaries(const std::vector<ArtifactSummary>& summaries)
{
    std::vector<std::pair<double, const ArtifactSummary*>> scored;
    scored.reserve(summaries.size());
    for (const auto& summary : summaries)
        scored.emplace_back(runs::rankArtifact(summary.record), &summary);
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const ArtifactSummary*> out;
    out.reserve(scored.size());
    for (const auto& [score, summary] : scored)
        out.push_back(summary);
    return out;
}

std::vector<runs::ArtifactRecord> recordsOf(const std::vector<ArtifactSummary>& summaries)
{
    std::vector<runs::ArtifactRecord> out;
    out.reserve(summaries.size());
    for (const auto& summary : summaries)
        out.push_back(summary.record);
    return out;
}

} // namespace zornes::bridge
