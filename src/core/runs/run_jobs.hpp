#pragma once
// What the run driver and the tool execution path keep for one run while it
// goes on. Private to the run lifecycle's pieces. Core thread only.

#include "core/engine/blackboard_changes.hpp"
#include "core/engine/live_view_feed.hpp"
#include "core/engine/run_types.hpp"
#include "core/engine/zorne_service.hpp"
#include "core/planning/output_formats.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/attachment_resolver.hpp"
#include "core/runs/run_artifact_writer.hpp"
#include "core/runs/run_lifecycle.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/snapshot_writer.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zornes::runs {

struct RunLifecycle::RunJob {
    std::string runId;
    /// The prompt the driver was given (the expanded prompt of a new run).
    std::string prompt;
    engine::Plan plan;
    engine::RunSpawnOptions spawn;
    /// A continued run's finished work: its task states and blackboard.
    std::optional<engine::ResumeState> resume;
    CancelSignal signal;
    /// Judged on the plan as given; tasks appended later do not change it.
    bool pureFanOut = false;
    std::string mode = "create";
    std::set<std::string> plannedTaskIds;
    /// Set when the run is a mission.
    std::optional<MissionArm> mission;
    /// Carries the live view to the page, a frame at a time, as changes.
    std::unique_ptr<engine::LiveViewFeed> feed;
    /// Which blackboard entries changed since the update before: only those can need a save.
    engine::BlackboardChanges boardChanges;
    /// Artifact id → length ":" last 32 characters of the content last saved.
    std::map<std::string, std::string> signatures;
    /// Every save of the run's artifacts, merged over what the person saved meanwhile.
    RunArtifactWriter artifacts;
    int64_t lastSnapshotAt = 0;
    RunSnapshots snapshots;
};

/// Length ":" last 32 characters: what the driver compares to skip saving an unchanged artifact.
std::string contentSignature(const std::string& content);

struct RunLifecycle::ToolJob {
    std::string runId;
    /// The expanded prompt.
    std::string prompt;
    std::vector<const planning::OutputFormat*> formats;
    /// The files attached to the request, which tool calls name.
    std::vector<RunAttachment> attachments;
    /// The run's one execution task (`toolRunPlan`); only the live view shows it.
    engine::Plan plan;
    engine::TaskStateMap states;
    CancelSignal signal;
    int64_t createdAt = 0;
};

} // namespace zornes::runs
