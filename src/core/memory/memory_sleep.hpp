#pragma once
// `hmemSleep`: the sleep cycle. Its preview lists the idle short-term
// memories to consolidate, the stale unreferenced ones to archive and the
// groups of near-duplicates to synthesise into one; its run writes a
// restorable backup first (no backup, no change; nothing to change, no new
// backup), then carries out the preview, every change in the trust ledger. The preview and the backup are
// made on the worker pool over a snapshot; the changes are applied on the
// core thread. A restore parses the backup on the pool. Core thread only.

#include "core/foundation/key_value_store.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/memory/memory_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace zornes::memory {

inline constexpr const char* SLEEP_BACKUP_KEY = "hmem_sleep_backup_v1";
inline constexpr const char* SLEEP_BACKUP_FAILED_TEXT =
    "Sleep cycle aborted: the safety backup could not be written (storage full?). No memories were changed. Free up "
    "storage and try again.";

struct SleepPlan {
    std::vector<MemoryRecord> toConsolidate;
    std::vector<MemoryRecord> toArchive;
    std::vector<std::vector<MemoryRecord>> toSynthesize;
    std::size_t totalScanned = 0;
};

struct SleepResult {
    int promoted = 0;
    int archived = 0;
    int synthesized = 0;
    std::string backupId;
};

/// The plan over the memories in the store's order, at time `now`. Pure; any thread.
SleepPlan sleepPreview(const std::vector<MemoryRecord>& memories, int64_t now);

Json toJson(const SleepPlan& plan);
Json toJson(const SleepResult& result);

class HmemSleep {
public:
    HmemSleep(HmemStore& store, KeyValueStore& kv, core::WorkerPool& pool) : m_store(store), m_kv(kv), m_pool(pool) {}

    boost::asio::awaitable<SleepPlan> preview();
    /// Throws the backup failure text when the backup cannot be written. A memory changed or deleted while
    /// the plan was made is left as it is now. A sleep that has nothing to change writes no backup: the one
    /// kept (its id in the result, empty when there is none) still restores what an earlier sleep changed.
    boost::asio::awaitable<SleepResult> run();
    /// Saves every memory of the backup, parsed on the pool and saved a batch per commit; gives how many
    /// (0 without a backup or on failure, the batches saved before a failure kept).
    boost::asio::awaitable<int> restore();
    bool hasBackup();

private:
    /// The id of the backup in storage, empty without a readable one.
    boost::asio::awaitable<std::string> keptBackupId();

    HmemStore& m_store;
    KeyValueStore& m_kv;
    core::WorkerPool& m_pool;
};

} // namespace zornes::memory
