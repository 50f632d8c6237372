#include "core/bridge/methods/artifact_summary_index.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/runs/workspace/run_report.hpp"

#include <algorithm>

namespace zornes::bridge {

namespace {

/// Runs kept at once; the oldest kept goes first.
constexpr std::size_t KEPT_RUNS = 32;

ArtifactSummary summaryOf(const Json& stored)
{
    ArtifactSummary summary{runs::artifactRecordFromJson(stored), 0};
    summary.chars = js::jsLength(summary.record.content);
    summary.record.content.clear();
    summary.record.content.shrink_to_fit();
    return summary;
}

std::string runIdOf(const runs::ArtifactRecord& record)
{
    auto found = record.metadata.is_object() ? record.metadata.find("runId") : record.metadata.end();
    return found != record.metadata.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

ArtifactSummaryIndex::ArtifactSummaryIndex(storage::StorageService& storage)
    : m_storage(storage), m_revision(storage.revision(storage::Store::Artifacts))
{
    m_unsubscribe = m_storage.onArtifactsChanged([this](const Json& key) {
        const uint64_t now = m_storage.revision(storage::Store::Artifacts);
        // Only a write that is the one change since the last is known by its key.
        if (key.is_string() && now == m_revision + 1) {
            m_dirty.insert(key.get<std::string>());
            m_revision = now;
        }
    });
}

ArtifactSummaryIndex::~ArtifactSummaryIndex()
{
    if (m_unsubscribe)
        m_unsubscribe();
}

void ArtifactSummaryIndex::forget(const std::string& artifactId)
{
    for (auto& [runId, summaries] : m_runs)
        std::erase_if(summaries, [&](const ArtifactSummary& s) { return s.record.id == artifactId; });
}

void ArtifactSummaryIndex::catchUp()
{
    const uint64_t now = m_storage.revision(storage::Store::Artifacts);
    if (now != m_revision) {
        m_runs.clear();
        m_dirty.clear();
        m_revision = now;
        return;
    }
    while (!m_dirty.empty()) {
        const std::string id = *m_dirty.begin();
        forget(id);
        if (auto stored = runs::valueOrThrow(m_storage.getArtifact(Json(id)))) {
            ArtifactSummary summary = summaryOf(*stored);
            auto run = m_runs.find(runIdOf(summary.record));
            if (run != m_runs.end()) {
                auto& summaries = run->second;
                auto at = std::lower_bound(summaries.begin(), summaries.end(), id,
                                           [](const ArtifactSummary& s, const std::string& key) { return s.record.id < key; });
                summaries.insert(at, std::move(summary));
            }
        }
        m_dirty.erase(id);
    }
}

const std::vector<ArtifactSummary>& ArtifactSummaryIndex::ofRun(const std::string& runId)
{
    catchUp();
    if (auto kept = m_runs.find(runId); kept != m_runs.end())
        return kept->second;
    std::vector<ArtifactSummary> summaries;
    for (const Json& stored : runs::valueOrThrow(m_storage.getArtifactsByRun(runId)))
        summaries.push_back(summaryOf(stored));
    if (m_runs.size() >= KEPT_RUNS)
        m_runs.erase(m_runs.begin());
    return m_runs[runId] = std::move(summaries);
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
