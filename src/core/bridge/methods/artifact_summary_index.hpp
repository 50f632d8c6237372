#pragma once
// `ArtifactSummaryIndex`: the stored artifacts of the runs the bridge reads,
// kept without their content (only its length), so that "run.get",
// "run.report" and "run.artifacts", which agents poll, do not read and
// decode every artifact of a run at each call. The storage service tells it
// every change: an artifact saved or deleted is read again, a deleted run is
// dropped, and an import drops every kept run. It keeps the 32 runs read
// last. A run not kept, and the artifacts told changed, are read and decoded
// on a worker pool, through a connection of its own. Core thread only.

#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_subscription.hpp"
#include "core/foundation/worker_pool.hpp"
#include "net_server/async_mutex.hpp"
#include "core/runs/artifact_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zornes::bridge {

/// A stored artifact without its content.
struct ArtifactSummary {
    /// The record with its content left empty.
    runs::ArtifactRecord record;
    /// The content's length in UTF-16 code units.
    int64_t chars = 0;
};

/// A run's summaries in key order; never changed once handed out, so a worker may read them.
using RunArtifactSummaries = std::shared_ptr<const std::vector<ArtifactSummary>>;

class ArtifactSummaryIndex {
public:
    /// Runs kept at once; the one read longest ago goes first.
    static constexpr std::size_t KEPT_RUNS = 32;

    /// Listens to `storage`'s artifact writes while it lives.
    explicit ArtifactSummaryIndex(storage::StorageService& storage);
    ArtifactSummaryIndex(const ArtifactSummaryIndex&) = delete;
    ArtifactSummaryIndex& operator=(const ArtifactSummaryIndex&) = delete;

    /// The run's stored artifacts in key order, a run not kept decoded on `parser`; the core thread answers
    /// other calls meanwhile. Throws CoreError when storage fails.
    boost::asio::awaitable<RunArtifactSummaries> ofRunOnPool(std::string runId, core::WorkerPool& parser);

    /// Whether the run's summaries are kept (for tests of the eviction order).
    bool keeps(const std::string& runId) const { return m_runs.contains(runId); }

private:
    struct Kept {
        std::shared_ptr<std::vector<ArtifactSummary>> summaries;
        uint64_t lastRead = 0;
    };

    void told(const Json& key);
    /// The told artifacts' keys, which leave the dirty set.
    std::vector<std::string> takeDirty();
    void apply(const std::vector<std::pair<std::string, std::optional<ArtifactSummary>>>& changed);
    void forget(const std::string& artifactId);
    /// The kept run's summaries for a change: a copy first when a reader still holds them.
    std::vector<ArtifactSummary>& changing(Kept& kept);
    RunArtifactSummaries keep(const std::string& runId, std::vector<ArtifactSummary> summaries);
    const Kept* find(const std::string& runId);

    storage::StorageService& m_storage;
    storage::StorageSubscription m_subscription;
    /// Counts the runs dropped, so a read that awaited its decoding knows whether it may keep what it read.
    uint64_t m_drops = 0;
    uint64_t m_reads = 0;
    /// One read on the pool at a time, so told changes are applied in the order they were told.
    net_server::AsyncMutex m_turn;
    /// Told changes are being decoded: a kept run may miss them until they apply.
    bool m_catchingUp = false;
    std::set<std::string> m_dirty;
    std::map<std::string, Kept> m_runs;
};

/// The summaries best first by `rankArtifact`; ties keep their order.
std::vector<const ArtifactSummary*> rankSummaries(const std::vector<ArtifactSummary>& summaries);

/// The artifact's `metadata.runId`, else empty.
std::string artifactRunId(const runs::ArtifactRecord& record);

/// The records of the summaries (content empty), in their order.
std::vector<runs::ArtifactRecord> recordsOf(const std::vector<ArtifactSummary>& summaries);

} // namespace zornes::bridge
