#pragma once
// The operations on one task of a stored run: reset it to standby, reset
// everything downstream of it, change its model; and pinning an artifact.
// They change the stored records directly (a run in flight writes its own
// picture over them, so they are refused on one, except for the running
// task's own refusal text). Refusals throw `CoreError` with the person's
// text. Core thread (storage).

#include "core/engine/zorne_service.hpp"
#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

inline constexpr const char* DEFAULT_RESET_ROLE = "Creative Designer";

/// Runs the task again, dispatched as its run dispatches it, with the run's stored prompt and picture
/// and under `signal`; stores its artifact (score 0.85, `retried`) in place of the task's others and
/// writes the snapshot with the task done over the run as stored when the task ended. Gives
/// {artifact, deletedArtifactIds}; a failed or cancelled run of the task throws its error and changes nothing.
boost::asio::awaitable<Json> retryTask(storage::StorageService& storage, engine::ZorneService& service,
                                       Sources sources, std::string runId, std::string taskId, bool runInFlight,
                                       CancelSignal signal);

/// Resets the task to "queued" with 0 attempts, deletes its stored artifacts and writes the snapshot.
/// Gives the ids of the deleted artifacts.
std::vector<std::string> resetTask(storage::StorageService& storage, const std::string& runId,
                                   const std::string& taskId, bool runInFlight, int64_t now);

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
std::string resetDownstream(storage::StorageService& storage, const std::string& runId, const std::string& anchor,
                            bool runInFlight, int64_t now);

/// Sets (or, with nothing, removes) the task's `model_override` in the stored plan.
void changeTaskModel(storage::StorageService& storage, const std::string& runId, const std::string& taskId,
                     const std::optional<std::string>& modelId, bool runInFlight);

/// Flips the artifact's `pinned` and saves it; gives the saved record.
Json togglePin(storage::StorageService& storage, const std::string& artifactId, int64_t now);

} // namespace zornes::runs
