#pragma once
// The run lifecycle's memory steps: the context retrieval appends to a sent
// prompt (with the ids kept for the plan), the access of every memory a
// mention expanded, the mining of a sent prompt, what a finished run
// gives memory (its result and a summary of the plan, mined in the
// background, and the credit of the memories its prompt carried), and the
// correction a saved refine teaches. No memory service installed: every step does nothing.
// Core thread only.

#include "core/engine/run_types.hpp"
#include "core/memory/memory_service.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zornes::runs {

struct RetrievedMemory {
    std::string contextText;
    std::vector<std::string> injectedIds;
};

/// Retrieval for the prompt; a failure is logged and gives no context. Cancelling `signal` ends its wait.
boost::asio::awaitable<RetrievedMemory> retrieveMemoryContext(memory::HmemService* memory, std::string prompt,
                                                              CancelSignal signal = nullptr);

/// Counts an access on each memory a mention expanded.
void recordMentionedMemories(memory::HmemService* memory, const std::vector<std::string>& ids);

/// Mines the sent prompt ("chat_message") in the background.
void observeSentPrompt(memory::HmemService* memory, const std::string& prompt);

/// Mines a finished run's result ("ai_response") and then its summary ("plan_complete"), in the background.
void observeFinishedRun(memory::HmemService* memory, const engine::RunResult& result, const std::string& runId,
                        const std::string& prompt);

/// Credits the memories injected into the finished run's prompt (the plan's `injectedMemoryIds`) by its
/// verified-output rate; gives the number credited.
std::size_t creditRunMemories(memory::HmemService* memory, const engine::RunResult& result);

/// Mines a saved refine's instruction as a "correction" of the artifact, in the background.
void observeRefinedArtifact(memory::HmemService* memory, const std::string& artifactId, const std::string& instruction);

/// `observeRefinedArtifact` as the artifact methods' observer.
std::function<void(const std::string&, const std::string&)> refineObserver(memory::HmemService* memory);

} // namespace zornes::runs
