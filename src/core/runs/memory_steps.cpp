#include "core/runs/memory_steps.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/memory/memory_credit.hpp"

#include <boost/asio/co_spawn.hpp>

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

constexpr int64_t RESULT_MINED = 4000;

asio::awaitable<void> mineInOrder(memory::HmemService& memory, std::vector<memory::InteractionEvent> events)
{
    for (auto& event : events)
        co_await memory.observeInteraction(std::move(event));
}

} // namespace

asio::awaitable<RetrievedMemory> retrieveMemoryContext(memory::HmemService* memory, std::string prompt,
                                                      CancelSignal signal)
{
    RetrievedMemory retrieved;
    if (!memory)
        co_return retrieved;
    try {
        memory::RetrievalResult result = co_await memory->composeAndRetrieve(std::move(prompt), {}, std::move(signal));
        for (const auto& pick : result.ranked)
            retrieved.injectedIds.push_back(pick.memory.id);
        if (!result.context.text.empty()) {
            retrieved.contextText = std::move(result.context.text);
            log::info("[R-UDU]", "{}", memory::injectionLogText(result.context));
        }
    } catch (const std::exception& e) {
        log::warn("[R-UDU]", "retrieval failed, the prompt goes without memory: {}", e.what());
        retrieved = {};
    }
    co_return retrieved;
}

void recordMentionedMemories(memory::HmemService* memory, const std::vector<std::string>& ids)
{
    if (memory)
        memory->store().touchAll(ids);
}

void observeSentPrompt(memory::HmemService* memory, const std::string& prompt)
{
    if (memory)
        memory->observeInBackground({"chat_message", prompt, Json::object()});
}

std::size_t creditRunMemories(memory::HmemService* memory, const engine::RunResult& result)
{
    if (!memory)
        return 0;
    std::vector<std::string> ids;
    const Json& injected = result.plan.meta("injectedMemoryIds");
    if (injected.is_array())
        for (const auto& id : injected)
            if (id.is_string())
                ids.push_back(id.get<std::string>());
    std::optional<double> rate;
    if (const auto& known = result.telemetry.verified_output_rate; known && *known)
        rate = **known;
    return memory::creditInjectedMemories(memory->store(), ids, rate);
}

void observeRefinedArtifact(memory::HmemService* memory, const std::string& artifactId, const std::string& instruction)
{
    if (memory)
        memory->observeInBackground({"correction", instruction, Json{{"artifactId", artifactId}}});
}

std::function<void(const std::string&, const std::string&)> refineObserver(memory::HmemService* memory)
{
    return [memory](const std::string& artifactId, const std::string& instruction) {
        observeRefinedArtifact(memory, artifactId, instruction);
    };
}

void observeFinishedRun(memory::HmemService* memory, const engine::RunResult& result, const std::string& runId,
                        const std::string& prompt)
{
    if (!memory)
        return;
    const int64_t taskCount = static_cast<int64_t>(result.plan.tasks.size());
    std::string content;
    if (const engine::Artifact* merged = result.blackboard.get(engine::reserved::MERGE_KEY))
        content = merged->content;
    else if (!result.blackboard.empty())
        content = result.blackboard.entries().front().second.content;
    std::vector<memory::InteractionEvent> events;
    if (!content.empty())
        events.push_back({"ai_response", js::jsSlice(content, 0, RESULT_MINED),
                          Json{{"runId", runId}, {"taskCount", taskCount}}});
    events.push_back({"plan_complete",
                      "Zorne run completed with " + std::to_string(taskCount) + " task(s); final prompt was: " +
                          js::jsSlice(prompt, 0, 200),
                      Json{{"runId", runId}}});
    asio::co_spawn(memory->executor(), mineInOrder(*memory, std::move(events)), [runId](std::exception_ptr failure) {
        if (!failure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::warn("[R-UDU mining]", "run {} not mined: {}", runId, e.what());
        }
    });
}

} // namespace zornes::runs
