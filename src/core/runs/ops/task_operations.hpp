#pragma once
// The operations on one task of a run: retry it, reset it to standby, reset
// everything downstream of it, change its model; and pinning an artifact.
// On a stored run they change the stored records directly; on the run in
// flight they change the engine's own state of it (which its next live view
// and snapshot carry) and write the snapshot at once. Only the task that is
// running itself is refused: on a stored run, a task being retried. Refusals
// throw `CoreError` with the person's text. Core thread (storage).

#include "core/engine/zorne_service.hpp"
#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/ops/stored_run_retries.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

inline constexpr const char* DEFAULT_RESET_ROLE = "Creative Designer";

/// What a task operation acts through.
struct TaskOperationScope {
    storage::StorageService& storage;
    engine::ZorneService& service;
    /// The retries of tasks of stored runs running now: such a task counts as running.
    StoredRunRetries& storedRetries;
    /// The main screen runs the run now: it is acted on in the engine, refused while the engine does not hold it.
    bool runInFlight = false;
    /// The driver of the run in flight keeps an artifact record the operation saved, and forgets deleted ones.
    std::function<void(const ArtifactRecord&)> keepRecord;
    std::function<void(const std::vector<std::string>&)> forgetRecords;
};

/// The plan and task states an operation sees: the engine's for the run in flight, else the stored ones.
struct TaskOperationView {
    Json plan;
    Json taskStates;
};
TaskOperationView taskOperationView(const TaskOperationScope& scope, const std::string& runId);

/// Runs the task again, dispatched as its run dispatches it, with the run's stored prompt, under its own
/// child of the run's cancel source (of the stored run's retries' source for a stored run); stores its
/// artifact (score 0.85, `retried`) in place of the task's others and writes the snapshot with the task done.
/// Gives {artifact, deletedArtifactIds}; a failed or cancelled run of the task throws its error and changes nothing.
boost::asio::awaitable<Json> retryTask(TaskOperationScope scope, Sources sources, std::string runId, std::string taskId);

/// Resets the task to "queued" with 0 attempts, deletes its stored artifacts and writes the snapshot.
/// Gives the ids of the deleted artifacts.
std::vector<std::string> resetTask(const TaskOperationScope& scope, const std::string& runId,
                                   const std::string& taskId, int64_t now);

/// The tasks reachable from the anchor over the plan's edges, in the walk's order.
std::vector<std::string> downstreamTasks(const engine::Plan& plan, const std::string& anchor);

/// What resetting downstream of an anchor would do: a banner that refuses it, or the tasks and the question.
struct DownstreamReset {
    std::optional<std::string> banner;
    std::vector<std::string> taskIds;
    std::string question;
};
DownstreamReset planDownstreamReset(const Json& plan, const Json& storedStates, const std::string& anchor);

/// Resets every downstream task; gives the notice ("Reset 3 downstream tasks to standby.").
std::string resetDownstream(const TaskOperationScope& scope, const std::string& runId, const std::string& anchor,
                            int64_t now);

/// Sets (or, with nothing, removes) the task's `model_override` in the plan.
void changeTaskModel(const TaskOperationScope& scope, const std::string& runId, const std::string& taskId,
                     const std::optional<std::string>& modelId, int64_t now);

/// Flips the artifact's `pinned` and saves it; gives the saved record.
Json togglePin(storage::StorageService& storage, const std::string& artifactId, int64_t now);

} // namespace zornes::runs
