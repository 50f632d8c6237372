#pragma once
// `HmemStore`: the memory store over the `memories` records. It makes
// memories (enriched, related to the stored ones, every change in the trust
// ledger), counts accesses, moves layers, deletes, and fills dense vectors in
// the background through the injected embedder (none installed: memories
// keep their sparse vectors only). It holds the decoded records in memory,
// read once and kept current by its own writes; a write to the store that
// did not come through it (an import, the page's storage methods) is seen by
// the store's revision and the records are read again, so a list is never
// stale. The one-time load enriches old records on the worker pool and
// writes them back a batch at a time, so the core answers other callers
// meanwhile; a load that fails is logged and tried again at the next call,
// a few times at most, and the dense fill still starts over what can be read.
// Core thread only.

#include "core/foundation/result.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/wake_list.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/memory/memory_record.hpp"
#include "core/memory/trust_ledger.hpp"
#include "core/planning/angle_planner.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::memory {

/// Grooming passes apply this many changes, then let the core answer other callers.
inline constexpr std::size_t GROOMING_WRITES_PER_TURN = 32;
/// How many times the one-time load is tried before the enrichment back-fill is given up for this process.
inline constexpr int LOAD_ATTEMPTS = 3;

/// What `add` is given; unset fields take the defaults.
struct NewMemory {
    std::string content;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> layer;
    std::optional<int64_t> timestamp;
    std::optional<int64_t> lastAccessed;
    std::optional<int64_t> accessCount;
    std::vector<std::string> tags;
    std::optional<double> confidence;
    std::string source;
    std::vector<std::string> derivedFrom;
};

class HmemStore {
public:
    using Listener = std::function<void()>;

    /// `pool` computes the one-time load's enrichment.
    HmemStore(storage::StorageService& storage, HmemTrust& trust, Sources sources,
              boost::asio::any_io_executor executor, core::WorkerPool& pool, planning::SignatureEmbedder embedder = {});

    /// The one-time load: enrichment back-fill, then the dense backlog fill started in the background.
    /// Callers during the load wait for it to end.
    boost::asio::awaitable<void> ensureLoaded();
    /// Makes, relates, saves and logs a memory, after the one-time load; a failed save throws.
    boost::asio::awaitable<MemoryRecord> add(NewMemory input);
    /// Removes a memory after the one-time load and records it in the ledger as `actor`'s; a missing id
    /// does nothing.
    boost::asio::awaitable<void> remove(std::string id, std::string actor = "user");
    /// Removes a memory whose removal the caller records in the ledger itself (grooming); notifies.
    void removeUnlogged(const std::string& id);
    /// Every stored memory in key order; damaged records are skipped and logged. Valid until the next
    /// write: a caller that writes while it reads them takes a copy.
    const std::vector<MemoryRecord>& records();
    /// The stored memory with that id.
    std::optional<MemoryRecord> get(const std::string& id);
    /// Saves a memory as it is (feedback, grooming); a failed save throws.
    void save(const MemoryRecord& record);
    /// Saves every record in one commit, all or nothing; a failure throws and the store is read again.
    void saveAll(const std::vector<MemoryRecord>& records);
    /// Saves a memory whose content was rewritten (a merge, a synthesis): its sparse vector and
    /// missing enrichment are made from the new content, its dense vector in the background.
    MemoryRecord saveRewritten(MemoryRecord record);
    /// Counts an access.
    void touch(const std::string& id);
    /// Counts an access on a record just read from the store, without reading it again.
    void touchRead(MemoryRecord record);
    /// Counts an access on each memory still stored, in one transaction; a failure is logged.
    void touchAll(const std::vector<std::string>& ids);
    /// Moves a memory to another layer, logging "promote" or "demote".
    void setLayer(const std::string& id, const std::string& layer);
    /// Fills missing dense vectors, 16 at a time, never replacing one already stored.
    boost::asio::awaitable<void> fillSemantic(std::vector<MemoryRecord> memories);
    /// Listeners run after add, delete and layer moves; returns the unsubscribe function.
    std::function<void()> subscribe(Listener listener);

    HmemTrust& trust() { return m_trust; }
    /// The worker that takes the store's heavy work off the core thread.
    core::WorkerPool& pool() { return m_pool; }
    const Sources& sources() const { return m_sources; }
    bool hasEmbedder() const { return static_cast<bool>(m_embedder); }

private:
    /// Writes the record and keeps the list in memory current (or drops it when the store moved past it).
    Result<void> writeRecord(const MemoryRecord& record);
    /// Deletes the record, likewise.
    Result<void> deleteRecord(const std::string& id);
    /// Whether the list in memory was current before this store's own write, which then advanced it by one.
    bool ownWriteKeepsList(uint64_t before);
    /// Enriches and saves every stored record lacking a sparse vector or a domain; gives the number saved.
    boost::asio::awaitable<int> backfillEnrichment();
    void notify();
    void startFill(std::vector<MemoryRecord> memories);
    /// `fillSemantic` with its failure logged as `failureText`.
    boost::asio::awaitable<void> fillLogged(std::vector<MemoryRecord> memories, std::string failureText);
    /// Starts the dense backlog fill over every stored memory unless one runs.
    void startBacklogFill();

    storage::StorageService& m_storage;
    HmemTrust& m_trust;
    Sources m_sources;
    boost::asio::any_io_executor m_executor;
    core::WorkerPool& m_pool;
    planning::SignatureEmbedder m_embedder;
    enum class Load { NotStarted, Running, Done };
    Load m_load = Load::NotStarted;
    int m_loadAttempts = 0;
    WakeList m_loadWaiters;
    /// The decoded records in key order, and the store's revision they reflect; none until first read.
    std::optional<std::vector<MemoryRecord>> m_records;
    uint64_t m_recordsRevision = 0;
    bool m_backlogRunning = false;
    int m_nextListener = 0;
    std::map<int, Listener> m_listeners;
};

} // namespace zornes::memory
