#pragma once
// The core methods that read and delete stored runs for the main screen and
// its history: "runs.list" (every run's summary, newest first, or one run's alone), "runs.get" (a run with its
// artifacts), "runs.saveUiState" (the view state of a run that is not
// executing) and "runs.delete" (a run with its artifacts, all or nothing;
// through the run lifecycle when one is given, so a run in flight stops
// first). Core thread only; "runs.list" keeps the summaries and re-reads only
// the runs written since its last call, "runs.list", "runs.get" and
// "runs.saveUiState" parse what they read on a worker pool ("runs.get" reads
// the run's artifacts there too, through a connection of its own), and
// "runs.saveUiState" encodes the record there too, writing it only over the
// revision it read.

#include "core/foundation/method_registry.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/run_list_summary.hpp"

#include <functional>
#include <string>

namespace zornes::runs {

/// Deletes a run with its artifacts; the number of artifacts deleted.
using RunDeleter = std::function<Result<int>(const std::string& runId)>;

/// Registers the history methods; `storage`, `summaries` (over `storage`, what "runs.list" answers) and
/// `parser` (which parses the records they read) must outlive the registry. Without `deleteRun`, runs are deleted straight from storage.
void installRunHistoryMethods(core::MethodRegistry& methods, storage::StorageService& storage,
                              RunSummaries& summaries, core::WorkerPool& parser, RunDeleter deleteRun = {});

} // namespace zornes::runs
