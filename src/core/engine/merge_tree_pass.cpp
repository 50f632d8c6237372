// The merge tree of a run: the leaves graded first so that the judge's ranks
// weigh the grouping, then level by level a synthesis task per group runs as a
// pass of its own until one node is left or the depth runs out. Core thread only.

#include "core/engine/zorne_service.hpp"

#include "core/engine/agent_prompts.hpp"
#include "core/engine/graded_artifacts.hpp"
#include "core/engine/judge_tie_break.hpp"
#include "core/engine/merge_tree.hpp"
#include "core/engine/zorne_run_state.hpp"
#include "core/foundation/logger.hpp"

namespace zornes::engine {

namespace asio = boost::asio;

// Collects the merge leaves that carry no fitness verdict yet, has the verifier grade them as one
// population, stamps each verdict into its artifact's metadata and hands the stamped ones to the
// judge's tie-break. An exception from these steps ends here in a log line, so a failed grading
// costs the weighting and not the merge.
asio::awaitable<void> ZorneService::gradeLeavesForMerge(RunState& state)
{
    const ZorneSettings settings = m_deps.settings();
    if (!m_deps.verifier || !settings.fitnessEnabled || !settings.bracketMergeEnabled)
        co_return;
    std::vector<std::string> keys;
    // meta() gives null for an absent key, so the last test picks leaves without a verdict and
    // leaves earlier verdicts untouched.
    for (const auto& [key, artifact] : state.blackboard)
        if (!reserved::isReservedKey(key) && isMergeLeaf(artifact) && artifact.meta("fitness").is_null())
            keys.push_back(key);
    // The count is of ungraded leaves, not of all leaves: with three leaves of which two carry a
    // verdict, keys holds one and nothing is graded.
    if (keys.size() < 2)
        co_return;
    try {
        // Taken before the co_await because the blackboard can change while this coroutine is
        // suspended. Afterwards stillGraded decides per task whether the verdict may be stamped,
        // and a null result drops it.
        const GradedArtifacts graded(state.blackboard, keys);
        auto outcome = co_await m_deps.verifier->verify(keys, state.plan, state.blackboard, state.signal, state.fitnessGenerate);
        std::vector<std::pair<std::string, Json>> stamped;
        for (const auto& [taskId, verdict] : outcome.verdictsByTask)
            if (Artifact* artifact = graded.stillGraded(state.blackboard, taskId)) {
                artifact->mutableMetadata()["fitness"] = verdict;
                stamped.emplace_back(taskId, verdict);
            }
        log::info(ZORNE_SERVICE_LOG, "Pre-merge leaf grading — {}", outcome.summaryLine);
        state.emitNow();
        // Only verdicts that were really stamped reach the tie-break, so it does not rank an
        // artifact whose verdict was dropped above.
        co_await runJudgeTieBreak(std::move(stamped), state.blackboard, state.userPrompt, state.fitnessGenerate,
            m_deps.models.resolveMixedRotation("mix:premium"), state.signal);
        state.emitNow();
    } catch (const std::exception& e) {
        // Stamps written before the throw stay: if the tie-break fails, the leaves keep their
        // fitness and lack only what it would have added.
        log::warn(ZORNE_SERVICE_LOG, "pre-merge leaf grading failed; synthesizing unweighted. ({})", e.what());
    }
}

// Each turn of the loop groups the current nodes, appends one synthesis task per group, runs them
// to the end and makes their results the nodes of the next level. The shared pointer is taken by
// value so that the coroutine itself keeps the run state alive across its suspensions.
asio::awaitable<void> ZorneService::runMergeTree(std::shared_ptr<RunState> state)
{
    const ZorneSettings settings = m_deps.settings();
    if (!settings.bracketMergeEnabled || !state->spawnOptions.allowDynamicSpawn)
        co_return;
    std::vector<std::string> current;
    for (const auto& [key, artifact] : state->blackboard)
        if (!reserved::isReservedKey(key) && isMergeLeaf(artifact))
            current.push_back(key);
    if (current.size() < 2)
        co_return;
    BracketMergeTelemetry record;
    // The leaf count goes in as the first entry, so levels holds one number more than the levels
    // merged.
    record.levels.push_back(static_cast<int64_t>(current.size()));
    int64_t levelsDone = 0;
    const std::string role = mergeTreeRole(state->plan, current);
    const int64_t cap = state->spawnOptions.spawnCap();

    // Cancellation is looked at here between levels; within a level it is left to the execution
    // loop.
    while (current.size() > 1 && levelsDone < settings.mergeMaxDepth && !isCancelled(state->signal)) {
        std::vector<MergeLeafEntry> entries;
        for (const auto& id : current)
            if (const Artifact* artifact = state->blackboard.get(id))
                entries.push_back(mergeLeafEntry(id, *artifact));
        GroupingResult grouping = groupBracketLeaves(entries, settings.mergeGroupSize);
        // Leaves the loop before the plan is touched, so the nodes of the last finished level
        // remain in current for the closing synthesis.
        if (grouping.groups.empty())
            break;
        const int64_t level = levelsDone + 1;
        std::vector<Json> requests;
        for (const auto& group : grouping.groups) {
            // Only finished members are dependencies; a failed member's fallback node stays an input.
            std::vector<std::string> deps;
            for (const auto& member : group.memberIds)
                if (const TaskState* s = state->scheduler->getTaskState(member); s && s->status == TaskStatus::Done)
                    deps.push_back(member);
            requests.push_back(toJson(buildBracketSynthesisRequest(group, role, level, settings.mergerPromptEnabled, deps)));
        }
        const auto n = static_cast<int64_t>(requests.size());
        // Raises the ceiling by the new tasks as well as the spawn cap, so synthesis does not eat
        // into the room for dynamic spawns. With 12 tasks, 3 groups and a cap of 4 it becomes 19;
        // after the append there are 15 tasks and still room for 4.
        state->plan.constraints.max_agents = static_cast<int64_t>(state->plan.tasks.size()) + n + cap;
        state->planChanged();
        auto appended = appendTasks(state->plan, requests, AppendCaps{state->plan.constraints.max_agents, 0, n});
        if (appended.error) {
            log::warn(ZORNE_SERVICE_LOG, "bracket merge level {} append skipped: {}", level, *appended.error);
            break;
        }
        // Stamped before the specs are adopted, so the level is already on them when the run takes
        // them over.
        for (const auto& spec : appended.addedSpecs)
            spec->extra[MERGE_TREE_LEVEL_KEY] = level;
        adoptAppended(*state, appended);
        recordSpawns(*state, appended.addedSpecs, requests, "bm", level);
        co_await runExecutionLoop(state, PassOptions{PassDeadline::Ignored, PassStreaming::Off});
        record.synthesisCalls += n;

        // Pairs specs and groups by index, which relies on appendTasks returning its specs in the
        // order of the requests.
        for (size_t i = 0; i < appended.addedSpecs.size(); ++i) {
            const std::string& taskId = appended.addedSpecs[i]->task_id;
            const MergeGroup& group = grouping.groups[i];
            Artifact* node = state->blackboard.find(taskId);
            const TaskState* taskState = state->scheduler->getTaskState(taskId);
            if (node && taskState && taskState->status == TaskStatus::Done) {
                RationaleSplit split = splitMergeRationale(node->content);
                node->content = split.content;
                Json& meta = node->mutableMetadata();
                meta["bracketNode"] = true;
                meta["mergeLevel"] = level;
                meta["mergeGroupMembers"] = group.memberIds;
                if (split.rationale)
                    meta["mergeRationale"] = *split.rationale;
                // A node without a judge entry of its own inherits the best, meaning lowest, rank
                // among its members, so that later grouping still has a rank to go by. Ranks 4, 2
                // and none give 2; if no member has a rank, no entry is written.
                if (!meta.contains("judge")) {
                    std::optional<int64_t> best;
                    for (const auto& member : group.memberIds)
                        if (const Artifact* m = state->blackboard.get(member))
                            if (auto rank = mergeLeafEntry(member, *m).judgeRank; rank && (!best || *rank < *best))
                                best = rank;
                    if (best)
                        meta["judge"] = Json{{"kind", group.kind}, {"rank", *best}, {"isWinner", false}, {"panel", "inherited"}};
                }
            } else {
                // The fallback is stored under the task's own id, so the next level finds an entry
                // for this group although its synthesis did not finish.
                state->blackboard.set(taskId, bracketFallbackNode(taskId, group, level, state->blackboard, m_deps.sources.nowMillis()));
            }
        }
        // New nodes come first and the ungrouped ones follow: two groups and one passthrough give
        // three nodes for the next level.
        std::vector<std::string> next = appended.addedTaskIds;
        next.insert(next.end(), grouping.passthrough.begin(), grouping.passthrough.end());
        current = std::move(next);
        record.levels.push_back(static_cast<int64_t>(current.size()));
        ++levelsDone;
        state->requestUpdate();
    }
    // No pass was run, so neither a synthesis entry nor telemetry is written.
    if (record.synthesisCalls == 0)
        co_return;
    if (auto synthesis = buildSynthesis(current, state->blackboard, m_deps.sources.nowMillis()))
        state->blackboard.set(std::string(reserved::SYNTHESIS_KEY), std::move(*synthesis));
    std::string levels;
    for (size_t i = 0; i < record.levels.size(); ++i)
        levels += (i ? " → " : "") + std::to_string(record.levels[i]);
    // Counts merge steps, not entries: "9 → 3 → 1" has three entries and stands for two levels.
    size_t s = record.levels.size() - 1;
    log::info(ZORNE_SERVICE_LOG, "Bracket merge: {} over {} level{} ({} synthesis call{}).", levels, s, s == 1 ? "" : "s",
        record.synthesisCalls, record.synthesisCalls == 1 ? "" : "s");
    // Moved only now because the log line above still reads the record.
    state->telemetry.bracket_merge = std::move(record);
    state->emitNow();
}

} // namespace zornes::engine
