#pragma once
// `RunListIndex`: the stored half of every run's list summary, kept for
// "run.list" so that a call does not read and decode every stored run. The
// storage service tells it which runs changed; it re-reads only those, at the
// next list, and reads all of them once at the first list and after an
// import. The texts are read on the core thread and decoded on a worker
// pool. The live half (status while executing,
// progress, paused) is laid over at each list, so it is always the moment's.
// Core thread only.

#include "core/bridge/methods/live_runs.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "net_server/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zornes::bridge {

/// What "run.list" keeps.
struct RunListFilter {
    std::optional<std::string> status;
    std::optional<std::string> mode;
    /// Lower-cased; matched against the lower-cased shortened prompt and the lower-cased name.
    std::optional<std::string> query;
    int64_t limit = 20;
};

class RunListIndex {
public:
    /// Listens to `storage`'s run writes while it lives.
    explicit RunListIndex(storage::StorageService& storage);
    ~RunListIndex();
    RunListIndex(const RunListIndex&) = delete;
    RunListIndex& operator=(const RunListIndex&) = delete;

    /// {total, runs}: the kept runs' summaries, newest `createdAt` first, the first `limit` of them, with
    /// the runs to read again decoded on `parser`; a list that comes while they decode waits for them, and
    /// the core thread answers other calls meanwhile. Throws CoreError when storage fails (the index then
    /// retries at the next call).
    boost::asio::awaitable<Json> listOnPool(RunListFilter filter, GetLive getLive,
                                            std::function<bool(const std::string&)> isPaused, core::WorkerPool& parser);

private:
    struct Entry {
        /// `RunSummary` without a live entry, prompt shortened for the list.
        Json summary;
        std::string status;
        std::string mode;
        std::string lowerPrompt;
        std::string lowerName;
    };
    /// {createdAt, id}.
    using Order = std::pair<int64_t, std::string>;
    /// Newest first; equal times in id order.
    struct NewestFirst {
        bool operator()(const Order& a, const Order& b) const
        {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        }
    };

    /// A stored run decoded into its entry.
    struct Decoded {
        Order order;
        Entry entry;
    };
    /// The runs to read again with their stored texts (none when gone), and whether they are all of them.
    struct ToRead {
        bool all = false;
        std::vector<std::pair<std::string, std::optional<storage::StoredRecord>>> runs;
    };

    ToRead readChanged();
    static std::vector<std::pair<std::string, std::optional<Decoded>>> decode(ToRead read);
    void apply(bool all, std::vector<std::pair<std::string, std::optional<Decoded>>> decoded);
    Json answer(const RunListFilter& filter, const GetLive& getLive,
                const std::function<bool(const std::string&)>& isPaused) const;
    void put(Decoded decoded);
    void erase(const std::string& id);

    storage::StorageService& m_storage;
    std::function<void()> m_unsubscribe;
    bool m_stale = true;
    std::set<std::string> m_dirty;
    std::map<Order, Entry, NewestFirst> m_entries;
    std::map<std::string, int64_t> m_createdAt;
    /// One read on the pool at a time, so changes apply in the order they were told.
    net_server::AsyncMutex m_turn;
};

} // namespace zornes::bridge
