#pragma once
// The task picture a stored run keeps (its `taskStates` and `tasks`) and
// `persistPartialRunSnapshot`, which writes a running run's plan and task
// picture into its record without ever overwriting a final status. Each
// write reads and writes the record with no wait in between, so writes of
// one run land in the order they were started. `RunSnapshots` does the same
// for the many snapshots of one running run and for its final record,
// keeping the record it wrote so that neither a snapshot nor the run's end
// parses it again; the run's last snapshot is taken in memory under its final
// record, so the end writes the record once. Core thread only.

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
enum class PictureKind { Snapshot, Final };

struct TaskPicture {
    /// Task id → {status, attempts, assigned_agent_role, error?}.
    Json taskStates = Json::object();
    std::vector<RunTaskEntry> tasks;
};

/// One entry per plan task: its state's status, else "done" when the blackboard holds its
/// artifact, else "queued" (snapshot) or "failed" (final).
TaskPicture buildTaskPicture(const engine::Plan& plan, const engine::TaskStateMap& states,
                             const engine::Blackboard& blackboard, PictureKind kind, int64_t createdAt);

/// Writes the plan and the task picture into the stored record; nothing when there is none.
/// A status of "complete", "error" or "cancelled" is kept. Failures are logged.
void persistPartialRunSnapshot(storage::StorageService& storage, const std::string& runId, const engine::Plan& plan,
                               const engine::TaskStateMap& states, const engine::Blackboard& blackboard,
                               const std::string& prompt, int64_t now);

/// persistPartialRunSnapshot for one run's repeated snapshots: the record as last written stands for the
/// stored one while no other write reached the stored runs, and the plan is converted again only when
/// its revision moved (a revision of 0 always converts it).
class RunSnapshots {
public:
    void persist(storage::StorageService& storage, const std::string& runId, const engine::Plan& plan,
                 uint64_t planRevision, const engine::TaskStateMap& states, const engine::Blackboard& blackboard,
                 const std::string& prompt, int64_t now);
    /// The last snapshot applied to the record as last written here (else as stored), in memory and without
    /// the plan, which the final record sets: what the final record is made from. Nothing when no record is stored.
    std::optional<RunRecord> takeLastSnapshot(storage::StorageService& storage, const std::string& runId,
                                              const engine::Plan& plan, const engine::TaskStateMap& states,
                                              const engine::Blackboard& blackboard, const std::string& prompt,
                                              int64_t now, const char* logPrefix);
    /// Saves the run's final record and keeps it as the written one; throws when the save failed.
    void saveFinal(storage::StorageService& storage, RunRecord record);
    /// The record as last written here while no other write reached the stored runs, else as stored
    /// (read failures logged under `logPrefix`).
    std::optional<RunRecord> latest(storage::StorageService& storage, const std::string& runId,
                                    const char* logPrefix) const;

private:
    std::optional<RunRecord> m_written;
    uint64_t m_runsRevision = 0;
    uint64_t m_planRevision = 0;
};

/// The stored record of a run, or nothing (read failures logged under `logPrefix`).
std::optional<RunRecord> readRunRecord(storage::StorageService& storage, const std::string& runId,
                                       const char* logPrefix);

/// The stored record of a run; throws "not_found" (or the read failure) when there is none.
RunRecord requireRunRecord(storage::StorageService& storage, const std::string& runId);

/// Saves a record; false (and logged under `logPrefix`) when the write failed.
bool writeRunRecord(storage::StorageService& storage, const RunRecord& record, const char* logPrefix);

} // namespace zornes::runs
