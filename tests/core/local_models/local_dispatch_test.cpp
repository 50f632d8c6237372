// Local dispatch through the gateway against a fake page answering
// "localEngine" over the real page-service channel: which model answers, when
// a downloaded model is swapped in, the not-ready errors and their texts, the
// prompt and limits the engine gets, streaming, cancellation, and a page that
// is missing or never answers.
#include "local_world.hpp"

#include "core/local_models/local_cache_journal.hpp"

#include "core/foundation/logger.hpp"
#include "core/gateway/generate/local_not_ready.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zornes::local_models {
namespace {

namespace asio = boost::asio;
using gateway::GenerateResult;
using gateway::LocalModelNotReadyError;

const std::string LLAMA_DOWNLOADED_NOT_LOADED = "Local model \"Llama 3.2 3B (Local)\" is downloaded but not loaded. "
                                                "Open Settings \xE2\x86\x92 Local Models to load it.";
const std::string LLAMA_NOT_DOWNLOADED = "Local model \"Llama 3.2 3B (Local)\" is not downloaded yet. Open Settings "
                                         "\xE2\x86\x92 Local Models to download it (this is a multi-GB, one-time "
                                         "download).";
const std::string LLAMA_WRONG_MODEL = "A different local model is loaded than \"Llama 3.2 3B (Local)\" requires. Open "
                                      "Settings \xE2\x86\x92 Local Models to switch.";

/// A journal in which Qwen and Llama are downloaded.
std::string completeJournal()
{
    Json entries = Json::array();
    for (const char* id : {QWEN, LLAMA})
        entries.push_back(Json{{"modelId", id}, {"size", 1}, {"timestamp", 1}, {"isComplete", true}});
    return dumpJson(entries);
}

Json streamPiece(const Json& streamId)
{
    return Json{{"streamId", streamId}, {"text", "x"}};
}

/// How one call ended: its text, or the not-ready error's fields.
struct Outcome {
    std::optional<std::string> text;
    std::optional<LocalModelNotReadyError::Graceful> notReady;
    int swaps = 0;
    int cacheChecks = 0;
};

TEST(LocalDispatch, ResidencySwapsAndNotReadyErrors)
{
    struct Case {
        const char* name;
        bool attached;
        std::optional<std::string> resident;
        bool downloaded;
        bool allowSwap;
        bool failLoads;
        /// The journal says the model is downloaded (read only without a page).
        bool journalComplete;
        std::optional<std::string> text;
        const char* type;
        bool isCached;
        std::string message;
        int swaps;
    };
    const std::vector<Case> cases = {
        {"resident answers at once", true, LLAMA, true, false, false, false, "local answer", nullptr, false, "", 0},
        {"downloaded, nothing resident: swapped in", true, std::nullopt, true, true, false, false, "local answer",
         nullptr, false, "", 1},
        {"downloaded, another resident: swapped in", true, QWEN, true, true, false, false, "local answer", nullptr,
         false, "", 1},
        {"swap forbidden, nothing resident", true, std::nullopt, true, false, false, false, std::nullopt,
         gateway::WEBLLM_NOT_LOADED, true, LLAMA_DOWNLOADED_NOT_LOADED, 0},
        {"swap forbidden, another resident", true, QWEN, true, false, false, false, std::nullopt,
         gateway::WEBLLM_WRONG_MODEL, true, LLAMA_WRONG_MODEL, 0},
        {"not downloaded: never loaded", true, std::nullopt, false, true, false, false, std::nullopt,
         gateway::WEBLLM_NOT_LOADED, false, LLAMA_NOT_DOWNLOADED, 0},
        {"not downloaded, another resident", true, QWEN, false, true, false, false, std::nullopt,
         gateway::WEBLLM_WRONG_MODEL, false, LLAMA_WRONG_MODEL, 0},
        {"the swap fails and empties the slot", true, QWEN, true, true, true, false, std::nullopt,
         gateway::WEBLLM_NOT_LOADED, true, LLAMA_DOWNLOADED_NOT_LOADED, 1},
        {"no page, journal complete", false, std::nullopt, false, true, false, true, std::nullopt,
         gateway::WEBLLM_NOT_LOADED, true, LLAMA_DOWNLOADED_NOT_LOADED, 0},
        {"no page, no journal", false, std::nullopt, false, true, false, false, std::nullopt,
         gateway::WEBLLM_NOT_LOADED, false, LLAMA_NOT_DOWNLOADED, 0},
    };
    std::vector<log::LogLine> logged;
    auto previous = log::setSink([&](const log::LogLine& line) { logged.push_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        Outcome outcome = fakes::runAsync([&](auto executor) -> asio::awaitable<Outcome> {
            LocalWorld world(executor);
            if (c.attached)
                co_await world.attach();
            world.page.resident = c.resident;
            if (c.downloaded)
                world.page.downloaded.insert(LLAMA);
            world.page.failLoads = c.failLoads;
            if (c.journalComplete)
                world.kv.set(CACHE_JOURNAL_KEY, completeJournal());
            auto options = localCall(LLAMA);
            options.allowLocalSwap = c.allowSwap;
            Outcome out;
            try {
                GenerateResult result = co_await world.generate(options);
                EXPECT_EQ(result.provider, "webllm");
                EXPECT_EQ(result.modelId, LLAMA);
                EXPECT_FALSE(result.usage) << "local answers carry no usage";
                out.text = result.content;
            } catch (const LocalModelNotReadyError& error) {
                out.notReady = error.graceful();
                EXPECT_STREQ(error.name(), "LocalModelNotReadyError");
                EXPECT_EQ(error.what(), error.graceful().message);
            }
            for (const auto& request : world.page.sent("requestModel")) {
                EXPECT_EQ(request["priority"], "interactive");
                ++out.swaps;
            }
            out.cacheChecks = static_cast<int>(world.page.sent("isModelCached").size());
            co_return out;
        });
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.swaps, c.swaps);
        if (c.resident == std::optional<std::string>(LLAMA)) {
            EXPECT_EQ(outcome.cacheChecks, 0) << "a resident model needs no cache check";
        }
        if (!c.type) {
            EXPECT_FALSE(outcome.notReady) << outcome.notReady->message;
            continue;
        }
        ASSERT_TRUE(outcome.notReady);
        EXPECT_EQ(outcome.notReady->type, c.type);
        EXPECT_EQ(outcome.notReady->isCached, c.isCached);
        EXPECT_EQ(outcome.notReady->message, c.message);
        EXPECT_EQ(outcome.notReady->modelId, LLAMA);
        EXPECT_EQ(outcome.notReady->modelName, "Llama 3.2 3B (Local)");
        const bool loggedSwapFailure = std::any_of(logged.begin(), logged.end(), [](const log::LogLine& line) {
            return line.prefix == "[localModelDispatch]" && line.message.starts_with("auto-swap failed");
        });
        EXPECT_EQ(loggedSwapFailure, c.failLoads);
    }
    log::setSink(previous);
}

TEST(LocalDispatch, PromptLimitsAndStreamingReachTheEngine)
{
    struct Seen {
        std::vector<Json> generations;
        std::string content;
        std::vector<std::string> pieces;
        int resets = 0;
        std::vector<bool> accepted;
        Json lateStream;
    };
    Seen seen = fakes::runAsync([&](auto executor) -> asio::awaitable<Seen> {
        LocalWorld world(executor);
        co_await world.attach();
        world.page.resident = LLAMA;
        world.page.resetFirst = true;
        Seen out;

        auto streamed = localCall(LLAMA);
        streamed.systemInstruction = "Be brief.";
        streamed.maxOutputTokens = 8'000;
        streamed.temperature = 0.2;
        streamed.onToken = [&](std::string_view piece) { out.pieces.emplace_back(piece); };
        streamed.onTokenReset = [&] {
            ++out.resets;
            out.pieces.clear();
        };
        GenerateResult result = co_await world.generate(streamed, "Write a haiku.");
        out.content = result.content;

        auto plain = localCall(LLAMA);
        plain.maxOutputTokens = 300;
        co_await world.generate(plain, "Only the prompt.");

        out.generations = world.page.sent("generateText");
        out.accepted = world.page.streamAccepted;
        // A piece for a generation that has ended reaches no one.
        const std::string method = STREAM_METHOD;
        Json piece = streamPiece(out.generations[0]["streamId"]);
        auto late = co_await world.methods.call(method, std::move(piece));
        out.lateStream = late ? *late : Json();
        co_return out;
    });
    ASSERT_EQ(seen.generations.size(), 2u);
    const Json& first = seen.generations[0];
    EXPECT_EQ(first["modelId"], LLAMA);
    EXPECT_EQ(first["prompt"], "Be brief.\n\nWrite a haiku.");
    EXPECT_EQ(first["maxTokens"], 2'048) << "a local answer keeps room for the prompt in the 4,096 window";
    EXPECT_EQ(first["temperature"], 0.2);
    EXPECT_TRUE(first["streamId"].is_string());
    const Json& second = seen.generations[1];
    EXPECT_EQ(second["prompt"], "Only the prompt.");
    EXPECT_EQ(second["maxTokens"], 300);
    EXPECT_EQ(second["temperature"], 0.6);
    EXPECT_FALSE(second.contains("streamId")) << "no token callback, no stream";

    EXPECT_EQ(seen.content, "local answer");
    EXPECT_EQ(seen.resets, 1);
    EXPECT_EQ(seen.pieces, (std::vector<std::string>{"local ", "answer"})) << "the piece before the reset was discarded";
    EXPECT_EQ(seen.accepted, (std::vector<bool>(6, true))) << "two starts, a discarded piece, a reset and two pieces";
    EXPECT_EQ(seen.lateStream, (Json{{"accepted", false}}));
}

/// How a generation the page takes and never answers ended: "cancelled", the CoreError's code, or "other".
struct UnansweredCall {
    bool done = false;
    std::string ending;
};

/// Starts a generation of Llama that the page takes and leaves unanswered; returns once the page has it.
asio::awaitable<void> startUnansweredGeneration(LocalWorld& world, CancelSignal signal, UnansweredCall& call)
{
    world.page.resident = LLAMA;
    world.page.silent.insert("generateText");
    auto options = localCall(LLAMA);
    options.signal = std::move(signal);
    asio::co_spawn(world.executor, world.generate(options), [&call](std::exception_ptr failure, GenerateResult) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const gateway::CancelledError&) {
            call.ending = "cancelled";
        } catch (const CoreError& error) {
            call.ending = error.code();
        } catch (...) {
            call.ending = "other";
        }
        call.done = true;
    });
    EXPECT_TRUE(co_await world.settle([&] { return !world.page.sent("generateText").empty(); }));
}

TEST(LocalDispatch, ACancelledGenerationInterruptsTheEngine)
{
    struct Seen {
        std::string ending;
        size_t interrupts = 0;
    };
    Seen seen = fakes::runAsync([&](auto executor) -> asio::awaitable<Seen> {
        LocalWorld world(executor);
        co_await world.attach();
        auto source = CancelSource::create();
        UnansweredCall call;
        co_await startUnansweredGeneration(world, source, call);
        source->cancel();
        EXPECT_TRUE(co_await world.settle([&] { return call.done; }));
        co_return Seen{call.ending, world.page.sent("interrupt").size()};
    });
    EXPECT_EQ(seen.ending, "cancelled");
    EXPECT_EQ(seen.interrupts, 1u);
}

TEST(LocalDispatch, APageThatNeverAnswersEndsAsNotLoaded)
{
    LocalEngineWaits quick;
    quick.status = std::chrono::milliseconds(20);
    auto graceful = fakes::runAsync([&](auto executor) -> asio::awaitable<std::optional<LocalModelNotReadyError::Graceful>> {
        LocalWorld world(executor, quick);
        co_await world.attach();
        world.page.silent.insert("status");
        try {
            co_await world.generate(localCall(LLAMA));
        } catch (const LocalModelNotReadyError& error) {
            co_return error.graceful();
        }
        co_return std::nullopt;
    });
    ASSERT_TRUE(graceful);
    EXPECT_EQ(graceful->type, gateway::WEBLLM_NOT_LOADED);
    EXPECT_EQ(graceful->message, LLAMA_NOT_DOWNLOADED);
}

TEST(LocalDispatch, ASwapBetweenTheCheckAndTheGenerationIsWrongModel)
{
    auto graceful = fakes::runAsync([&](auto executor) -> asio::awaitable<std::optional<LocalModelNotReadyError::Graceful>> {
        LocalWorld world(executor);
        co_await world.attach();
        world.page.resident = LLAMA;
        // Another surface takes the engine just as the generation reaches the page.
        world.page.onRequest = [&world](const std::string& op) {
            if (op == "generateText")
                world.page.resident = QWEN;
        };
        std::optional<LocalModelNotReadyError::Graceful> out;
        try {
            co_await world.generate(localCall(LLAMA));
        } catch (const LocalModelNotReadyError& error) {
            out = error.graceful();
        }
        co_return out;
    });
    ASSERT_TRUE(graceful);
    EXPECT_EQ(graceful->type, gateway::WEBLLM_WRONG_MODEL);
    EXPECT_TRUE(graceful->isCached);
    EXPECT_EQ(graceful->message, LLAMA_WRONG_MODEL);
}

TEST(LocalDispatch, AGenerationThePageLeftBehindFailsAtOnceWhenThePageReloadsOrGoesAway)
{
    struct Case {
        const char* name;
        /// The page attaches again answering "localEngine" (a reload), or answering nothing (it went away).
        bool reattaches;
    };
    for (const Case& c : {Case{"reloaded", true}, Case{"went away", false}}) {
        SCOPED_TRACE(c.name);
        UnansweredCall seen = fakes::runAsync([&](auto executor) -> asio::awaitable<UnansweredCall> {
            LocalWorld world(executor);
            co_await world.attach();
            // Cancelled only to end a generation still waiting when the test is over.
            auto source = CancelSource::create();
            UnansweredCall call;
            co_await startUnansweredGeneration(world, source, call);
            co_await world.attachServices(c.reattaches);
            UnansweredCall atOnce{co_await world.settle([&] { return call.done; }), call.ending};
            source->cancel();
            co_await world.settle([&] { return call.done; });
            co_return atOnce;
        });
        EXPECT_TRUE(seen.done) << "the generation waited for a page that will never answer it";
        EXPECT_EQ(seen.ending, page_services::NOT_AVAILABLE);
    }
}

} // namespace
} // namespace zornes::local_models
