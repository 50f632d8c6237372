// The agent runner's chunked dispatch over the real gateway and the loopback
// fake provider: chunk replies cut off mid-sentence at the length limit with
// finish reason "length", the compressor's carried state, the reflection, the
// stored record and its savings, cancellation mid-chain and the fallback.
#include "provider_fixture.hpp"
#include "scripted_gateway_impl.hpp"

#include "core/chunked/chunk_text.hpp"
#include "core/chunked/chunked_host.hpp"
#include "core/engine/agent_runner.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/storage/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace zornes::engine::testing {
namespace {

constexpr int64_t CHUNK_SIZE = 1000;

/// The chunk number a request asks for, or 0 when it is no chunk request.
int chunkNumberOf(const std::string& text)
{
    std::smatch match;
    static const std::regex pattern("Produce chunk ([0-9]+) now");
    return std::regex_search(text, match, pattern) ? std::stoi(match[1]) : 0;
}

/// What the compressor's preview begins with, up to its first colon ("Part 2").
std::string previewHead(const std::string& text)
{
    const std::string heading = "NEW CHUNK OUTPUT (preview):\n";
    auto at = text.find(heading);
    if (at == std::string::npos)
        return {};
    at += heading.size();
    return text.substr(at, text.find(':', at) - at);
}

/// "Part k: " and words up to exactly the request's output ceiling × 4 characters, stopped mid-sentence.
std::string cutOffChunk(int k, int64_t maxTokens)
{
    std::string text = "Part " + std::to_string(k) + ": the bridge design continues";
    const std::string filler = " and then the";
    while (static_cast<int64_t>(text.size()) + static_cast<int64_t>(filler.size()) <= maxTokens * 4)
        text += filler;
    while (static_cast<int64_t>(text.size()) < maxTokens * 4)
        text += 'x';
    return text;
}

/// `text` as the request asks for it: streamed in two pieces or as one JSON body.
fakes::ScriptedResponse openAiAnswer(const fakes::RecordedRequest& request, const std::string& text,
    std::optional<fakes::FakeUsage> usage = std::nullopt, const std::string& finish = "stop")
{
    const Json body = request.json();
    if (body.is_object() && body.value("stream", false))
        return fakes::openAiChatStream(fakes::splitText(text, 2), usage, {}, finish);
    return fakes::ScriptedResponse::json(200, fakes::openAiChatReply(text, usage, {}, finish));
}

/// Chunks before `completeAt` end at the length limit; chunk `completeAt` completes (0: none does).
fakes::ScriptedResponse chainReply(const fakes::RecordedRequest& request, int completeAt)
{
    const std::string text = requestText(request);
    const Json body = request.json();
    const int64_t maxTokens = body.value("max_completion_tokens", body.value("max_tokens", int64_t{0}));
    if (text.find("You compress the state of an in-progress chunked task.") != std::string::npos)
        return openAiAnswer(request, "- carried from " + previewHead(text) + "; the deck is still open");
    if (text.find("You are summarizing a long chunked task") != std::string::npos)
        return openAiAnswer(request, "Synthesis of the parts.");
    const int k = chunkNumberOf(text);
    if (k == 0)
        return openAiAnswer(request, "Single-shot answer.");
    if (k == completeAt)
        return openAiAnswer(request, "Part " + std::to_string(k) + ": closing words.\n[TASK_COMPLETE]", fakes::FakeUsage{40, 9});
    return openAiAnswer(request, cutOffChunk(k, maxTokens), fakes::FakeUsage{50, maxTokens}, "length");
}

struct ChunkedRunner {
    explicit ChunkedRunner(ProviderFixture::Responder responder, Json config = Json::object())
        : fix(std::move(responder))
    {
        config["chunkSize"] = CHUNK_SIZE;
        chunked::setMarkovianConfig(&fix.kv, config);
        task.task_id = "task-long";
        task.title = "Long build";
        task.description = "Design a bridge";
        task.output.kind = "markdown";
        task.execution.agent_role = "Architect";
        task.execution.allow_markovian = true;
    }

    Artifact run(CancelSignal signal = nullptr, StreamHooks hooks = {}, RunTaskOptions options = {})
    {
        ZorneAgentRunner runner(fix.gateway, fix.directory, [this] { return fix.settings.snapshot(); }, fix.sources,
            AgentRunnerExtensions{.chunked = &host});
        return runToEnd(fix.io, runner.runTask(task, AgentSpec{"Architect", "openai", "gpt-5", 4096}, Blackboard{},
                                    "Write about bridges", signal, std::move(hooks), std::move(options)));
    }

    /// The stored record of the artifact's chunked run.
    Json storedRun(const Artifact& artifact)
    {
        const Json& meta = artifact.metadata;
        auto id = meta.value("markovianRunId", std::string());
        auto stored = storage.getMarkovianRun(Json(id));
        return stored.has_value() && *stored ? **stored : Json();
    }

    std::vector<fakes::RecordedRequest> chunkRequests() const
    {
        std::vector<fakes::RecordedRequest> out;
        for (const auto& request : fix.fake.requests())
            if (chunkNumberOf(requestText(request)) > 0)
                out.push_back(request);
        return out;
    }

    ProviderFixture fix;
    storage::testing::TempFolder folder;
    storage::StorageService storage{folder.path()};
    chunked::ChunkedEngineHost host{fix.io.get_executor(), fix.sources, fix.kv, &storage};
    TaskSpec task;
};

TEST(ChunkedDispatch, ChainsOfOneThreeAndTheMostChunks)
{
    struct Case {
        const char* name;
        int completeAt;
        Json config;
        std::size_t chunks;
        bool completed;
    };
    const Case cases[] = {
        {"one chunk", 1, Json::object(), 1, true},
        {"three chunks", 3, Json::object(), 3, true},
        {"the most chunks, never complete", 0, Json{{"maxChunks", 32}}, 32, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int completeAt = c.completeAt;
        ChunkedRunner r([completeAt](const fakes::RecordedRequest& request) { return chainReply(request, completeAt); },
            c.config);
        Artifact artifact = r.run();
        Json run = r.storedRun(artifact);
        ASSERT_TRUE(run.is_object());
        ASSERT_EQ(run["chunks"].size(), c.chunks);
        EXPECT_EQ(run["completed"], c.completed);
        EXPECT_EQ(run["prompt"].get<std::string>().rfind("[task task-long] USER PROMPT: Write about bridges", 0), 0u);
        EXPECT_EQ(artifact.metadata.contains("markovianIncomplete"), !c.completed);
        EXPECT_FALSE(artifact.metadata.contains("markovianFailed"));

        // Every chunk call asks for the configured chunk size.
        auto requests = r.chunkRequests();
        ASSERT_EQ(requests.size(), c.chunks);
        for (const auto& request : requests)
            EXPECT_EQ(request.json().value("max_completion_tokens", request.json().value("max_tokens", 0)), CHUNK_SIZE);

        // Each later chunk was given exactly the compressor's state of the one before, and the prompt says so.
        for (std::size_t i = 1; i < c.chunks; ++i) {
            const std::string expected = "- carried from Part " + std::to_string(i) + "; the deck is still open";
            EXPECT_EQ(run["chunks"][i]["carryover"], expected);
            EXPECT_NE(requestText(requests[i]).find("PREVIOUS CARRYOVER STATE:\n" + expected + "\n\nProduce chunk " +
                                                    std::to_string(i + 1) + " now."),
                std::string::npos);
        }
        if (c.completed) {
            EXPECT_EQ(run["reflection"], "Synthesis of the parts.");
            EXPECT_TRUE(artifact.content.ends_with("\n\n---\n\n**Synthesis**\n\nSynthesis of the parts."));
        } else {
            EXPECT_FALSE(run.contains("reflection"));
            EXPECT_EQ(artifact.metadata["markovianIncompleteReason"],
                "Chain reached its limit of 32 chunks without a completion marker.");
        }
        EXPECT_EQ(r.host.progress().getState().phase, c.completed ? "complete" : "error");
    }
}

TEST(ChunkedDispatch, TheSavingsRecordOfAThreeChunkChain)
{
    ChunkedRunner r([](const fakes::RecordedRequest& request) { return chainReply(request, 3); });
    std::string streamed;
    int resets = 0;
    Artifact artifact = r.run(nullptr, StreamHooks{[&](std::string_view piece) { streamed += piece; }, [&] { ++resets; }});
    // The chunk calls stream, a blank line apart; the compressor and the reflection do not.
    EXPECT_EQ(streamed, cutOffChunk(1, CHUNK_SIZE) + "\n\n" + cutOffChunk(2, CHUNK_SIZE) + "\n\nPart 3: closing words.\n[TASK_COMPLETE]");
    EXPECT_EQ(resets, 0);
    Json run = r.storedRun(artifact);
    ASSERT_EQ(run["chunks"].size(), 3u);
    // Two chunks at the 1,000-token limit and a closing one of "Part 3: closing words." (22 characters).
    EXPECT_EQ(run["chunks"][0]["tokens"], 1000);
    EXPECT_EQ(run["chunks"][2]["tokens"], 6);
    const int64_t used = 2006, standard = 1000 + 2000 + 2006, chunkedCost = 3 * 256 + used;
    EXPECT_EQ(run["totalTokensUsed"], used);
    EXPECT_EQ(run["totalTokensSaved"], standard - chunkedCost);
    EXPECT_DOUBLE_EQ(run["efficiencyPercent"].get<double>(), (standard - chunkedCost) * 100.0 / standard);
    EXPECT_EQ(run["configSnapshot"]["chunkSize"], 1000);
    EXPECT_EQ(run["modelId"], "gpt-5");
    // Usage is summed over every call of the chain (the compressor and reflection replies carry none).
    EXPECT_EQ(artifact.metadata["usage"]["outputTokens"], 1000 + 1000 + 9);
    EXPECT_EQ(r.storage.getCumulativeStats().totalRuns, 1);
    EXPECT_EQ(r.storage.getCumulativeStats().totalTokensSaved, standard - chunkedCost);
}

TEST(ChunkedDispatch, CancellationMidChainKeepsTheFinishedChunks)
{
    auto source = CancelSource::create();
    ChunkedRunner r([](const fakes::RecordedRequest& request) { return chainReply(request, 0); });
    int answered = 0;
    // Chunk 1, its compression, chunk 2: then the user cancels.
    r.fix.afterCall = [&](const RecordedCall&) {
        if (++answered == 3)
            source->cancel();
    };
    Artifact artifact = r.run(source);
    Json run = r.storedRun(artifact);
    ASSERT_EQ(run["chunks"].size(), 2u);
    EXPECT_EQ(run["completed"], false);
    EXPECT_EQ(r.chunkRequests().size(), 2u);
    EXPECT_EQ(run["chunks"][1]["content"].get<std::string>().substr(0, 8), "Part 2: ");
    EXPECT_EQ(artifact.metadata["markovianIncompleteReason"], "Chain cancelled after chunk 2.");
}

TEST(ChunkedDispatch, AFailingFirstChunkFallsBackToOneCall)
{
    ChunkedRunner r([](const fakes::RecordedRequest& request) {
        if (chunkNumberOf(requestText(request)) > 0)
            return fakes::ScriptedResponse::json(400, Json{{"error", {{"message", "bad chunk request"}}}});
        return chainReply(request, 1);
    });
    Artifact artifact = r.run();
    EXPECT_EQ(artifact.content, "Single-shot answer.");
    EXPECT_EQ(artifact.metadata["markovianFailed"], true);
    EXPECT_NE(artifact.metadata["markovianFailureReason"].get<std::string>().find("bad chunk request"), std::string::npos);
    EXPECT_FALSE(artifact.metadata.contains("markovianRunId"));
    EXPECT_EQ(r.host.progress().getState().phase, "error");
}

TEST(ChunkedDispatch, ATaskWithAttachmentsRunsAsOnePlainCall)
{
    ChunkedRunner r([](const fakes::RecordedRequest& request) { return chainReply(request, 1); });
    RunTaskOptions options;
    options.kestrivelAttachments = std::make_shared<const Json>(Json::array({Json{{"name", "plan.png"}, {"mime", "image/png"}}}));
    Artifact artifact = r.run(nullptr, {}, std::move(options));
    EXPECT_EQ(artifact.content, "Single-shot answer.");
    EXPECT_FALSE(artifact.metadata.contains("markovianRunId"));
    EXPECT_EQ(r.fix.fake.requestCount(), 1u);
    EXPECT_TRUE(r.chunkRequests().empty());
}

} // namespace
} // namespace zornes::engine::testing
