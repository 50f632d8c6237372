// The runs and artifacts methods of the bridge: listing, reading, reporting
// and the artifacts of stored runs, and pause, resume and steering of the run
// that executes. The reads take the stored texts from the file, decode them,
// cut windows and write reports on the bridge's readers; the artifacts paged
// last stay decoded (artifact_window_cache.hpp).
#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/bridge_params.hpp"
#include "core/bridge/methods/bridge_text.hpp"
#include "core/bridge/methods/artifact_summary_index.hpp"
#include "core/bridge/methods/artifact_window_cache.hpp"
#include "core/bridge/methods/method_groups.hpp"
#include "core/bridge/methods/run_list_index.hpp"
#include "core/bridge/methods/run_summaries.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/storage/store_reader.hpp"
#include "core/foundation/storage/stored_text.hpp"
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

using SharedDeps = std::shared_ptr<AgentBridgeMethodDeps>;

/// The stored run read and decoded on the bridge's readers; nothing when it is not stored or its text is damaged.
asio::awaitable<std::optional<runs::RunRecord>> storedRunOnPool(const AgentBridgeMethodDeps& deps,
                                                                const std::string& runId)
{
    auto decoding = deps.readers->run([run = runs::valueOrThrow(deps.storage.runToRead(Json(runId))),
                                       database = runs::valueOrThrow(deps.storage.fileToRead())]() mutable
                                      -> std::optional<runs::RunRecord> {
        auto stored = runs::valueOrThrow(storage::StoreReader(database).run(std::move(run)));
        auto parsed = stored ? storage::parseStoredRecord(storage::Store::Runs, std::move(*stored)) : std::nullopt;
        if (!parsed)
            return std::nullopt;
        return runs::runRecordFromJson(*parsed);
    });
    co_return co_await std::move(decoding);
}

asio::awaitable<Json> listRuns(SharedDeps deps, std::shared_ptr<RunListIndex> index, Json params)
{
    RunListFilter filter;
    filter.limit = intParam(params, "limit", 1, 500, 20);
    filter.status = readEnumParam(params, "status", RUN_STATUSES);
    filter.mode = readEnumParam(params, "mode", RUN_MODES);
    if (auto query = readStringParam(params, "query"))
        filter.query = js::lowerForMatching(*query);
    auto listing = index->listOnPool(
        std::move(filter), deps->getLive, [deps](const std::string& runId) { return deps->runControl.isPaused(runId); },
        *deps->readers);
    co_return co_await std::move(listing);
}

asio::awaitable<Json> getRun(SharedDeps deps, std::shared_ptr<ArtifactSummaryIndex> artifacts, Json params)
{
    const std::string runId = requireRunId(params);
    auto decoding = storedRunOnPool(*deps, runId);
    std::optional<runs::RunRecord> record = co_await std::move(decoding);
    RunArtifactSummaries summaries;
    if (record) {
        auto reading = artifacts->ofRunOnPool(runId, *deps->readers);
        summaries = co_await std::move(reading);
    }
    auto live = deps->getLive(runId);
    if (!record) {
        if (!live || !live->planning)
            throw notFound("Run", runId);
        Json summary = planningSummary(runId, *live->planning, deps->sources.nowMillis());
        summary["tasks"] = Json::array();
        summary["artifactCount"] = 0;
        co_return summary;
    }
    co_return fullRunSummary(*record, *summaries, live, deps->runControl.isPaused(runId),
                             directiveTexts(deps->runControl, runId));
}

asio::awaitable<Json> reportRun(SharedDeps deps, std::shared_ptr<ArtifactSummaryIndex> artifacts, Json params)
{
    const std::string runId = requireRunId(params);
    auto decoding = storedRunOnPool(*deps, runId);
    std::optional<runs::RunRecord> record = co_await std::move(decoding);
    if (!record)
        throw notFound("Run", runId);
    auto reading = artifacts->ofRunOnPool(runId, *deps->readers);
    RunArtifactSummaries summaries = co_await std::move(reading);
    auto writing = deps->readers->run([record = std::move(*record), summaries]() {
        return std::make_pair(record.status, runs::buildRunReport(record, recordsOf(*summaries)));
    });
    auto [storedStatus, markdown] = co_await std::move(writing);
    co_return Json{{"runId", runId},
                   {"status", summaryStatus(storedStatus, deps->getLive(runId))},
                   {"markdown", std::move(markdown)}};
}

/// "run.artifacts"' list of the ranked summaries; `texts` holds the stored texts of those answered with their
/// content. Any thread.
Json artifactList(const std::vector<const ArtifactSummary*>& ranked, int64_t limit, bool includeContent, int64_t maxChars,
                  const std::vector<std::optional<std::string>>& texts)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < ranked.size() && static_cast<int64_t>(i) < limit; ++i) {
        const ArtifactSummary& artifact = *ranked[i];
        Json summary = runs::summarizeArtifact(artifact.record, static_cast<int64_t>(i) + 1, artifact.chars);
        if (includeContent) {
            auto stored = texts[i] ? storage::parseStoredText(storage::Store::Artifacts, *texts[i]) : std::nullopt;
            const std::string content = stored ? runs::artifactRecordFromJson(*stored).content : std::string();
            summary["content"] = js::jsSlice(content, 0, maxChars);
            summary["truncated"] = js::jsLength(content) > maxChars;
        }
        list.push_back(std::move(summary));
    }
    return list;
}

asio::awaitable<Json> runArtifacts(SharedDeps deps, std::shared_ptr<ArtifactSummaryIndex> artifacts, Json params)
{
    const std::string runId = requireRunId(params);
    const bool includeContent = readBooleanParam(params, "includeContent").value_or(false);
    const int64_t maxChars = intParam(params, "maxChars", 100, 2'000'000, 20'000);
    const int64_t limit = intParam(params, "limit", 1, 1'000, 100);
    auto decoding = storedRunOnPool(*deps, runId);
    if (!(co_await std::move(decoding)) && !deps->getLive(runId))
        throw notFound("Run", runId);
    auto reading = artifacts->ofRunOnPool(runId, *deps->readers);
    RunArtifactSummaries summaries = co_await std::move(reading);
    std::vector<const ArtifactSummary*> ranked = rankSummaries(*summaries);
    const std::size_t total = ranked.size();
    // Only the artifacts answered with their content are read whole; they are read and decoded on the readers.
    auto listing = deps->readers->run([summaries, ranked = std::move(ranked), limit, includeContent, maxChars,
                                       database = runs::valueOrThrow(deps->storage.fileToRead())] {
        std::vector<std::optional<std::string>> texts;
        if (includeContent) {
            storage::StoreReader reader(database);
            for (std::size_t i = 0; i < ranked.size() && static_cast<int64_t>(i) < limit; ++i)
                texts.push_back(runs::valueOrThrow(reader.text(storage::Store::Artifacts, Json(ranked[i]->record.id))));
        }
        return artifactList(ranked, limit, includeContent, maxChars, texts);
    });
    Json list = co_await std::move(listing);
    co_return Json{{"runId", runId}, {"total", total}, {"artifacts", std::move(list)}};
}

/// "artifact.get"'s answer: the window of the decoded artifact. Any thread.
Json artifactWindow(const DecodedArtifact& artifact, int64_t offset, int64_t maxChars)
{
    const int64_t totalChars = artifact.content.length();
    std::string window = offset >= totalChars ? std::string() : artifact.content.slice(offset, offset + maxChars);
    const int64_t returned = js::jsLength(window);
    Json out = runs::summarizeArtifact(artifact.record, 0, totalChars);
    const Json& meta = artifact.record.metadata;
    const Json& runId = meta.is_object() ? meta.value("runId", Json(nullptr)) : Json(nullptr);
    out["runId"] = runId.is_string() ? runId : Json(nullptr);
    out["content"] = std::move(window);
    out["offset"] = offset;
    out["totalChars"] = totalChars;
    out["truncated"] = offset + returned < totalChars;
    return out;
}

asio::awaitable<Json> getArtifact(SharedDeps deps, std::shared_ptr<ArtifactWindowCache> windows, Json params)
{
    const std::string artifactId = *readStringParam(params, "artifactId", {.required = true});
    const int64_t offset = intParam(params, "offset", 0, std::nullopt, 0);
    const int64_t maxChars = intParam(params, "maxChars", 100, 5'000'000, 200'000);
    auto decoding = windows->decoded(artifactId, *deps->readers);
    SharedDecodedArtifact artifact = co_await std::move(decoding);
    if (!artifact)
        throw notFound("Artifact", artifactId);
    auto cutting = deps->readers->run(
        [artifact = std::move(artifact), offset, maxChars] { return artifactWindow(*artifact, offset, maxChars); });
    co_return co_await std::move(cutting);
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
    auto artifacts = std::make_shared<ArtifactSummaryIndex>(deps->storage);
    table["run.list"] = [deps, index](Json params) { return listRuns(deps, index, std::move(params)); };
    table["run.get"] = [deps, artifacts](Json params) { return getRun(deps, artifacts, std::move(params)); };
    table["run.report"] = [deps, artifacts](Json params) { return reportRun(deps, artifacts, std::move(params)); };
    table["run.artifacts"] = [deps, artifacts](Json params) { return runArtifacts(deps, artifacts, std::move(params)); };
    auto windows = std::make_shared<ArtifactWindowCache>(deps->storage);
    table["artifact.get"] = [deps, windows](Json params) { return getArtifact(deps, windows, std::move(params)); };
    add("run.pause", pauseRun);
    add("run.resume", resumeRun);
    add("run.steer", steerRun);
}

} // namespace zornes::bridge
