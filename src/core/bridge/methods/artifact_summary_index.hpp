#pragma once
// `ArtifactSummaryIndex`: the stored artifacts of the runs the bridge reads,
// kept without their content (only its length), so that "run.get",
// "run.report" and "run.artifacts", which agents poll, do not read and
// decode every artifact of a run at each call. The storage service tells it
// which artifacts were saved or deleted; it re-reads only those. A write it
// was not told of (a run's deletion, an import, a refused save) moves the
// store's revision, and the index then reads each run afresh when asked.
// Core thread only.

#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/artifact_records.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zornes::bridge {

/// A stored artifact without its content.
struct ArtifactSummary {
    /// The record with its content left empty.
    runs::ArtifactRecord record;
    /// The content's length in UTF-16 code units.
    int64_t chars = 0;
};

class ArtifactSummaryIndex {
public:
    /// Listens to `storage`'s artifact writes while it lives.
    explicit ArtifactSummaryIndex(storage::StorageService& storage);
    ~ArtifactSummaryIndex();
    ArtifactSummaryIndex(const ArtifactSummaryIndex&) = delete;
    ArtifactSummaryIndex& operator=(const ArtifactSummaryIndex&) = delete;

    /// The run's stored artifacts in key order. Throws CoreError when storage fails.
    const std::vector<ArtifactSummary>& ofRun(const std::string& runId);

private:
    void catchUp();
    void forget(const std::string& artifactId);

    storage::StorageService& m_storage;
    std::function<void()> m_unsubscribe;
    /// The store's revision that the kept runs reflect, once the told artifacts are read again.
    uint64_t m_revision = 0;
    std::set<std::string> m_dirty;
    std::map<std::string, std::vector<ArtifactSummary>> m_runs;
};

/// The summaries best first by `rankArtifact`; ties keep their order.
std::vector<const ArtifactSummary*> rankSummaries(const std::vector<ArtifactSummary>& summaries);

/// The records of the summaries (content empty), in their order.
std::vector<runs::ArtifactRecord> recordsOf(const std::vector<ArtifactSummary>& summaries);

} // namespace zornes::bridge
