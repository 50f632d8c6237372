// The first merge of a run's artifacts and, when the merger reports a
// conflict, the reviewers spawned for it, run and merged once more. Core thread only.

#include "core/engine/zorne_service.hpp"

#include "core/engine/zorne_run_state.hpp"

namespace zornes::engine {

namespace asio = boost::asio;

asio::awaitable<void> ZorneService::firstMerge(std::shared_ptr<RunState> state)
{
    std::vector<const Artifact*> artifacts;
    for (const auto& [key, artifact] : state->blackboard)
        if (key != reserved::BASELINE_KEY && key != reserved::MERGE_KEY && key != reserved::SYNTHESIS_KEY)
            artifacts.push_back(&artifact);
    MergeResult merged = co_await m_merger.merge(artifacts);
    state->blackboard.set(std::string(reserved::MERGE_KEY),
        Artifact{std::string(reserved::MERGE_ARTIFACT_ID), std::string(reserved::MERGE_TASK_ID), "markdown", merged.content,
            std::nullopt, m_deps.sources.nowMillis()});
    state->requestUpdate();
    if (merged.conflictReport && state->spawnOptions.allowDynamicSpawn && m_deps.spawnEngine)
        co_await conflictSpawn(state, *merged.conflictReport);
}

asio::awaitable<void> ZorneService::conflictSpawn(std::shared_ptr<RunState> state, const ConflictReport& report)
{
    SpawnContext context = spawnContext(*state);
    context.mergeConflictReport = report;
    auto requests = co_await m_deps.spawnEngine->decide(context);
    if (requests.empty())
        co_return;
    auto appended = appendReviewers(*state, requests);
    if (appended.error)
        co_return;
    const auto n = static_cast<int64_t>(requests.size());
    adoptAppended(*state, appended);
    state->spawnCount += n;
    co_await runExecutionLoop(state, PassOptions{PassDeadline::Enforced, PassStreaming::Tokens});
    std::vector<const Artifact*> artifacts;
    for (const auto& [key, artifact] : state->blackboard)
        if (key != reserved::MERGE_KEY && key != reserved::BASELINE_KEY)
            artifacts.push_back(&artifact);
    MergeResult merged = co_await m_merger.merge(artifacts);
    state->blackboard.find(reserved::MERGE_KEY)->content = merged.content;
}

} // namespace zornes::engine
