#pragma once
// `RunListIndex`: the stored half of every run's list summary, kept for
// "run.list" in a `StoredRunIndex`, so that a call does not read and decode
// every stored run. The live half (status while executing, progress, paused)
// is laid over at each list, so it is always the moment's. Core thread only.

#include "core/bridge/methods/live_runs.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/stored_run_index.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
    using Entries = runs::StoredRunIndex<Entry>::Entries;

    static Entry decode(const runs::RunRecord& record);
    static Json answer(const Entries& entries, const RunListFilter& filter, const GetLive& getLive,
                       const std::function<bool(const std::string&)>& isPaused);

    runs::StoredRunIndex<Entry> m_index;
};

} // namespace zornes::bridge
