/*
 * Joins two sources into one view of unfinished runs: the lifecycle's in-flight set and a map of
 * planning entries kept here. `started` adds an entry, `failed` marks it, and a progress report
 * removes it, after which the lifecycle answers for the run. Reports arrive over the event bus and
 * reach the client only when their done/total/status signature differs from the last one.
 */
#include "core/bridge/methods/live_runs.hpp"

#include "core/runs/run_records.hpp"

namespace zornes::bridge {

namespace {

runs::RunProgress progressFromJson(const Json& json)
{
    runs::RunProgress progress;
    // Missing fields read as a run that has just begun, so an empty object gives 0 of 0,
    // executing.
    progress.done = json.value("done", int64_t{0});
    progress.total = json.value("total", int64_t{0});
    progress.status = json.value("status", std::string(runs::status::EXECUTING));
    if (auto it = json.find("runStatus"); it != json.end() && it->is_string())
        progress.runStatus = it->get<std::string>();
    return progress;
}

bool endsWith(const std::string& text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

LiveRuns::LiveRuns(runs::RunLifecycle& lifecycle, core::EventBus& events, EmitEvent emit)
    : m_lifecycle(lifecycle), m_emit(std::move(emit))
{
    m_unsubscribe = events.subscribe("runs.progress", [this](const std::string&, const Json& data) {
        if (!data.is_object() || !data.contains("runId") || !data["runId"].is_string())
            return;
        progressChanged(data["runId"].get<std::string>(), progressFromJson(data.value("progress", Json::object())));
    });
}

LiveRuns::~LiveRuns()
{
    if (m_unsubscribe)
        m_unsubscribe();
}

std::optional<LiveEntry> LiveRuns::getLive(const std::string& runId) const
{
    // The lifecycle wins over a planning entry for the same run. A run in flight without progress
    // yet reports 0 of 0.
    if (m_lifecycle.runsInFlight().contains(runId)) {
        auto progress = m_lifecycle.progress(runId);
        return LiveEntry{"executing", progress ? progress->done : 0, progress ? progress->total : 0, std::nullopt};
    }
    auto it = m_planning.find(runId);
    if (it == m_planning.end())
        return std::nullopt;
    return LiveEntry{"planning", it->second.done, it->second.total, it->second};
}

std::vector<std::string> LiveRuns::executingRunIds() const
{
    // Both iterators must belong to one container, so this relies on `runsInFlight` handing out a
    // reference and not a fresh copy.
    return {m_lifecycle.runsInFlight().begin(), m_lifecycle.runsInFlight().end()};
}

std::vector<std::string> LiveRuns::planningRunIds() const
{
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m_planning)
        if (!entry.error)
            ids.push_back(id);
    return ids;
}

void LiveRuns::started(const std::string& runId, const std::string& prompt, const std::string& mode, int64_t now)
{
    m_planning[runId] = PlanningRunEntry{0, 0, prompt, mode, now, std::nullopt};
    m_emit("run.started", Json{{"runId", runId}, {"mode", mode}});
}

void LiveRuns::failed(const std::string& runId, const std::string& error)
{
    m_planning[runId].error = error; // a missing entry starts as {0, 0}
    m_emit("run.finished", Json{{"runId", runId}, {"status", "error"}, {"error", error}});
}

void LiveRuns::progressChanged(const std::string& runId, const runs::RunProgress& progress)
{
    // Done before the duplicate check, so even a repeated report clears the planning entry.
    m_planning.erase(runId);
    std::string signature = std::to_string(progress.done) + "/" + std::to_string(progress.total) + "/" + progress.status;
    auto previous = m_signatures.find(runId);
    if (previous != m_signatures.end() && previous->second == signature)
        return;
    // A finish is told only for a run seen open before. "3/7/executing" then "7/7/complete" emits
    // "run.finished"; a first report that is already complete, or a second complete one with other
    // counts, only updates the signature. A continued run opens it again with its next unfinished
    // report.
    const bool hadOpenSignature = previous != m_signatures.end() && !endsWith(previous->second, "/complete");
    m_signatures[runId] = signature;
    if (progress.status != runs::status::COMPLETE) {
        m_emit("run.progress", Json{{"runId", runId}, {"done", progress.done}, {"total", progress.total},
                                    {"status", progress.status}});
        return;
    }
    if (!hadOpenSignature)
        return;
    // The status its record says as it left the flight; "complete" when no record is stored.
    m_emit("run.finished", Json{{"runId", runId},
                                {"status", progress.runStatus.value_or(std::string(runs::status::COMPLETE))},
                                {"done", progress.done},
                                {"total", progress.total}});
}

} // namespace zornes::bridge
