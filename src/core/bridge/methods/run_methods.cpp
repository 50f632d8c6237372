// The runs and artifacts methods of the bridge: listing, reading, reporting
// and the artifacts of stored runs, and pause, resume and steering of the run
// that executes.
#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/bridge_params.hpp"
#include "core/bridge/methods/bridge_text.hpp"
#include "core/bridge/methods/artifact_summary_index.hpp"
#include "core/bridge/methods/method_groups.hpp"
#include "core/bridge/methods/run_list_index.hpp"
#include "core/bridge/methods/run_summaries.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/runs/value_or_throw.hpp"
#include "core/runs/workspace/run_report.hpp"

#include <algorithm>

namespace zornes::bridge {

namespace asio = boost::asio;

namespace {

const std::vector<std::string> RUN_STATUSES = {"planning", "executing", "complete", "error", "cancelled"};
const std::vector<std::string> RUN_MODES = {"create", "research", "writer"};

std::string requireRunId(const Json& params)
{
    return *readStringParam(params, "runId", {.required = true});
}

int64_t intParam(const Json& params, const std::string& key, double min, std::optional<double> max, int64_t fallback)
{
    auto value = readNumberParam(params, key, {.integer = true, .min = min, .max = max});
    return value ? clampedInteger(*value) : fallback;
}

std::optional<runs::RunRecord> storedRun(storage::StorageService& storage, const std::string& runId)
{
    auto record = runs::valueOrThrow(storage.getRun(Json(runId)));
    if (!record)
        return std::nullopt;
    return runs::runRecordFromJson(*record);
}

/// The live entry of a run that pause, resume and steering may act on, else "rejected".
void requireExecuting(const AgentBridgeMethodDeps& deps, const std::string& runId, const std::string& verb)
{
    auto live = deps.getLive(runId);
    if (!live || (live->planning && live->planning->error))
        throw AgentBridgeError("rejected", "Can't " + verb + " run " + backquoted(runId) + ": it isn't executing.");
}

std::vector<std::string> directiveTexts(const engine::RunControl& control, const std::string& runId)
{
    std::vector<std::string> texts;
    for (const auto& directive : control.getDirectives(runId))
        texts.push_back(directive.text);
    return texts;
}

Json listRuns(const AgentBridgeMethodDeps& deps, RunListIndex& index, const Json& params)
{
    RunListFilter filter;
    filter.limit = intParam(params, "limit", 1, 500, 20);
    filter.status = readEnumParam(params, "status", RUN_STATUSES);
    filter.mode = readEnumParam(params, "mode", RUN_MODES);
    if (auto query = readStringParam(params, "query"))
        filter.query = js::lowerForMatching(*query);
    return index.list(filter, deps.getLive, [&deps](const std::string& runId) { return deps.runControl.isPaused(runId); });
}

Json getRun(const AgentBridgeMethodDeps& deps, ArtifactSummaryIndex& artifacts, const Json& params)
{
    const std::string runId = requireRunId(params);
    auto live = deps.getLive(runId);
    auto record = storedRun(deps.storage, runId);
    if (!record) {
        if (!live || !live->planning)
            throw notFound("Run", runId);
        Json summary = planningSummary(runId, *live->planning, deps.sources.nowMillis());
        summary["tasks"] = Json::array();
        summary["artifactCount"] = 0;
        return summary;
    }
    return fullRunSummary(*record, artifacts.ofRun(runId), live, deps.runControl.isPaused(runId),
                          directiveTexts(deps.runControl, runId));
}

Json reportRun(const AgentBridgeMethodDeps& deps, ArtifactSummaryIndex& artifacts, const Json& params)
{
    const std::string runId = requireRunId(params);
    auto record = storedRun(deps.storage, runId);
    if (!record)
        throw notFound("Run", runId);
    return Json{{"runId", runId},
                {"status", summaryStatus(*record, deps.getLive(runId))},
                {"markdown", runs::buildRunReport(*record, recordsOf(artifacts.ofRun(runId)))}};
}

Json runArtifacts(const AgentBridgeMethodDeps& deps, ArtifactSummaryIndex& artifacts, const Json& params)
{
    const std::string runId = requireRunId(params);
    const bool includeContent = readBooleanParam(params, "includeContent").value_or(false);
    const int64_t maxChars = intParam(params, "maxChars", 100, 2'000'000, 20'000);
    const int64_t limit = intParam(params, "limit", 1, 1'000, 100);
    if (!storedRun(deps.storage, runId) && !deps.getLive(runId))
        throw notFound("Run", runId);
    std::vector<const ArtifactSummary*> ranked = rankSummaries(artifacts.ofRun(runId));
    // Only the artifacts answered with their content are read whole.
    Json list = Json::array();
    for (std::size_t i = 0; i < ranked.size() && static_cast<int64_t>(i) < limit; ++i) {
        const ArtifactSummary& artifact = *ranked[i];
        Json summary = runs::summarizeArtifact(artifact.record, static_cast<int64_t>(i) + 1, artifact.chars);
        if (includeContent) {
            auto stored = runs::valueOrThrow(deps.storage.getArtifact(Json(artifact.record.id)));
            const std::string content = stored ? runs::artifactRecordFromJson(*stored).content : std::string();
            summary["content"] = js::jsSlice(content, 0, maxChars);
            summary["truncated"] = js::jsLength(content) > maxChars;
        }
        list.push_back(std::move(summary));
    }
    return Json{{"runId", runId}, {"total", ranked.size()}, {"artifacts", std::move(list)}};
}

Json getArtifact(const AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string artifactId = *readStringParam(params, "artifactId", {.required = true});
    const int64_t offset = intParam(params, "offset", 0, std::nullopt, 0);
    const int64_t maxChars = intParam(params, "maxChars", 100, 5'000'000, 200'000);
    auto stored = runs::valueOrThrow(deps.storage.getArtifact(Json(artifactId)));
    if (!stored)
        throw notFound("Artifact", artifactId);
    runs::ArtifactRecord artifact = runs::artifactRecordFromJson(*stored);
    const int64_t totalChars = js::jsLength(artifact.content);
    std::string window = offset >= totalChars ? std::string() : js::jsSlice(artifact.content, offset, offset + maxChars);
    const int64_t returned = js::jsLength(window);
    Json out = runs::summarizeArtifact(artifact, 0);
    const Json& runId = artifact.metadata.is_object() ? artifact.metadata.value("runId", Json(nullptr)) : Json(nullptr);
    out["runId"] = runId.is_string() ? runId : Json(nullptr);
    out["content"] = std::move(window);
    out["offset"] = offset;
    out["totalChars"] = totalChars;
    out["truncated"] = offset + returned < totalChars;
    return out;
}

Json pauseRun(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string runId = requireRunId(params);
    requireExecuting(deps, runId, "pause");
    deps.runControl.pause(runId);
    return Json{{"runId", runId}, {"paused", true}, {"note", "Running tasks finish; no new tasks start until resumed."}};
}

Json resumeRun(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string runId = requireRunId(params);
    requireExecuting(deps, runId, "resume");
    deps.runControl.resume(runId);
    return Json{{"runId", runId}, {"paused", false}};
}

Json steerRun(AgentBridgeMethodDeps& deps, const Json& params)
{
    const std::string runId = requireRunId(params);
    const std::string directive = *readStringParam(params, "directive", {.required = true, .max = 2000});
    requireExecuting(deps, runId, "steer");
    deps.runControl.injectDirective(runId, directive);
    const bool paused = deps.runControl.isPaused(runId);
    return Json{{"runId", runId},
                {"directives", directiveTexts(deps.runControl, runId)},
                {"paused", paused},
                {"note", paused ? "Queued \xE2\x80\x94 applies when the run is resumed."
                                : "Applies to every task claimed from now on; in-flight tasks finish untouched."}};
}

} // namespace

void addRunMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps)
{
    auto add = [&](const std::string& name, ImmediateMethod body) { addImmediate(table, deps, name, body); };
    auto index = std::make_shared<RunListIndex>(deps->storage);
    table["run.list"] = [deps, index](Json params) -> asio::awaitable<Json> { co_return listRuns(*deps, *index, params); };
    auto artifacts = std::make_shared<ArtifactSummaryIndex>(deps->storage);
    table["run.get"] = [deps, artifacts](Json params) -> asio::awaitable<Json> { co_return getRun(*deps, *artifacts, params); };
    table["run.report"] = [deps, artifacts](Json params) -> asio::awaitable<Json> {
        co_return reportRun(*deps, *artifacts, params);
    };
    table["run.artifacts"] = [deps, artifacts](Json params) -> asio::awaitable<Json> {
        co_return runArtifacts(*deps, *artifacts, params);
    };
    add("artifact.get", [](AgentBridgeMethodDeps& d, const Json& p) { return getArtifact(d, p); });
    add("run.pause", pauseRun);
    add("run.resume", resumeRun);
    add("run.steer", steerRun);
}

} // namespace zornes::bridge
