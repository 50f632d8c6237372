#pragma once
// The records through which the main screen keeps runs: the stored run
// (`RunRecord`, store "runs") with its task list, cost and view state, and
// the per-run progress counters. Codecs keep the stored key order and every
// key they do not know, and the open parts (plan, task states, telemetry,
// forage trace) stay JSON, so a stored record round-trips unchanged. Plain
// values; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runs {

namespace status {
inline constexpr std::string_view EXECUTING = "executing";
inline constexpr std::string_view PLANNING = "planning";
inline constexpr std::string_view COMPLETE = "complete";
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view CANCELLED = "cancelled";

/// "complete", "error" or "cancelled": a status no snapshot may overwrite.
bool isTerminal(std::string_view value);
/// "executing", or "planning", which is treated like it.
bool isExecuting(std::string_view value);
} // namespace status

/// One entry of a record's `tasks`.
struct RunTaskEntry {
    std::string id;
    std::string prompt;
    std::string status;
    std::vector<std::string> artifacts;
    int64_t createdAt = 0;
    std::optional<std::string> error;
    std::optional<int64_t> attempts;
    Json extra = Json::object();
};

struct RunUiState {
    std::optional<std::string> selectedArtifactId;
    /// Absent from the stored form when empty.
    std::vector<std::string> compareIds;
    /// Absent from the stored form when off.
    bool pinFilterActive = false;
};

struct RunRecord {
    std::string id;
    std::string name;
    std::string prompt;
    std::string status{status::EXECUTING};
    std::optional<std::string> workflowMode;
    std::vector<RunTaskEntry> tasks;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    /// The Plan's JSON, or null when absent.
    Json plan = nullptr;
    /// Task id → TaskState JSON, or null when absent.
    Json taskStates = nullptr;
    /// `RunCost` {costUsd, inputTokens, outputTokens, calls, estimatedCalls}, or null.
    Json cost = nullptr;
    /// `StoredRunTelemetry`, or null.
    Json telemetry = nullptr;
    Json forageTrace = nullptr;
    std::optional<RunUiState> uiState;
    std::optional<std::string> scheduled_from_id;
    std::optional<std::string> scheduled_source_run_id;
    std::optional<int64_t> scheduled_occurrence_at;
    /// The stored revision this record was read at (0: new); the storage service sets it.
    int64_t revision = 0;
    /// Keys this codec does not know.
    Json extra = Json::object();
};

/// A run's entry in the progress map.
struct RunProgress {
    int64_t done = 0;
    int64_t total = 0;
    /// "executing" or "complete".
    std::string status{status::EXECUTING};
    /// Once the run left the flight, the status its record says ("complete", "error", "cancelled", ...);
    /// none before, or when no record is stored.
    std::optional<std::string> runStatus;
};

Json toJson(const RunTaskEntry& entry);
RunTaskEntry runTaskEntryFromJson(const Json& json);
Json toJson(const RunUiState& state);
RunUiState runUiStateFromJson(const Json& json);
Json toJson(const RunRecord& record);
/// Lenient: a missing or ill-typed field reads as not set.
RunRecord runRecordFromJson(const Json& json);
Json toJson(const RunProgress& progress);

/// `RunCost` from a cost-ledger frame's JSON; null when it is not an object.
Json runCostFromLedgerFrame(const Json& frame);

} // namespace zornes::runs
