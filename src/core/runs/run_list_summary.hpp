#pragma once
// The summary of a stored run that "runs.list" answers: what the run list,
// the tabs and the header show of a run that is not open (the open run is
// read whole through "runs.get"). `runListSummary` is pure (any thread);
// `RunSummaries` keeps one per stored run (core thread only).

#include "core/foundation/json.hpp"
#include "core/runs/run_records.hpp"
#include "core/runs/stored_run_index.hpp"

namespace zornes::runs {

/// {id, name, prompt, status, createdAt, updatedAt, spentUsd, failedTasks, scheduled_from_id when set}.
Json runListSummary(const RunRecord& record);

/// Every stored run's `runListSummary`, newest first.
class RunSummaries : public StoredRunIndex<Json> {
public:
    explicit RunSummaries(storage::StorageService& storage) : StoredRunIndex<Json>(storage, &runListSummary) {}
};

} // namespace zornes::runs
