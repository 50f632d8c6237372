#pragma once
// The recorded tasks a stored run keeps (its `taskStates` and `tasks`) and
// `persistPartialRunSnapshot`, which writes a running run's plan and recorded
// tasks into its record without ever overwriting a final status. Each
// write reads and writes the record with no wait in between, so writes of
// one run land in the order they were started. The many snapshots of one
// running run go through `RunSnapshots` (snapshot_writer.hpp). Core thread only.

#include "core/engine/run_types.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/runs/run_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

/// A snapshot taken while the run executes, or the record written at its end:
/// they differ in the defaults of a task without a state.
enum class RecordingPoint { Snapshot, Final };

struct RecordedTasks {
    /// Task id → {status, attempts, assigned_agent_role, error?}.
    Json taskStates = Json::object();
    std::vector<RunTaskEntry> tasks;
};

/// Whether the recorded rows carry their task's description as their prompt (each may hold a whole
/// attachment block), or leave it to `fillTaskPrompts` where the plan's JSON form is at hand.
enum class TaskPrompts { Copied, LeftOut };

/// One entry per plan task, in the plan's order: its state's status, else "done" when the blackboard
/// holds its artifact, else "queued" (snapshot) or "failed" (final).
RecordedTasks buildRecordedTasks(const engine::Plan& plan, const engine::TaskStateMap& states,
                                 const engine::Blackboard& blackboard, RecordingPoint kind, int64_t createdAt,
                                 TaskPrompts prompts = TaskPrompts::Copied);

/// Sets each row's prompt to the description of its task in `plan`, the JSON form of the plan the rows
/// were built from. Any thread.
void fillTaskPrompts(std::vector<RunTaskEntry>& rows, const Json& plan);

/// A snapshot's changes to a record whose plan is already the run's: its recorded tasks (each row created with
/// the run), the prompt when it has none, "executing" unless its status is final, and the time.
void applySnapshotTasks(RunRecord& record, RecordedTasks recorded, const std::string& prompt, int64_t now);

/// `stored` with what a run owns in its record taken from `run`: its plan, recorded tasks, status, forage
/// trace, cost, telemetry and time (and its prompt where the stored record has none).
RunRecord runFieldsOver(const RunRecord& run, RunRecord stored);

/// Writes the plan and the recorded tasks into the stored record; nothing when there is none.
/// A status of "complete", "error" or "cancelled" is kept. Failures are logged.
void persistPartialRunSnapshot(storage::StorageService& storage, const std::string& runId, const engine::Plan& plan,
                               const engine::TaskStateMap& states, const engine::Blackboard& blackboard,
                               const std::string& prompt, int64_t now);

/// The stored record of a run, or nothing (read failures logged under `logPrefix`).
std::optional<RunRecord> readRunRecord(storage::StorageService& storage, const std::string& runId,
                                       const char* logPrefix);

/// The stored record of a run; throws "not_found" (or the read failure) when there is none.
RunRecord requireRunRecord(storage::StorageService& storage, const std::string& runId);

/// Saves a record; false (and logged under `logPrefix`) when the write failed.
bool writeRunRecord(storage::StorageService& storage, const RunRecord& record, const char* logPrefix);

} // namespace zornes::runs
