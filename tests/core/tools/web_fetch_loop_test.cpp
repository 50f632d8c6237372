// Tool runs whose model reads private addresses with web_fetch, through the
// real tool loop, provider adapter, agent tool executor, web tools and page
// fetcher, against the loopback fake model: every fetch is refused by the
// address guard and the model is told so, eight fetches one per round or all
// in one turn, several runs in a row, and the run's cancel source comes out
// with exactly the owners it went in with.
#include "core/gateway/tools/tool_adapters.hpp"
#include "core/gateway/tools/tool_loop.hpp"
#include "core/tools/agent_tool_executor.hpp"
#include "core/tools/web/web_retrieval_service.hpp"
#include "core/tools/web/web_tools.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/run_async.hpp"
#include "fakes/tool_script.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zornes::tools {
namespace {

namespace asio = boost::asio;

constexpr const char* CLOSING = "None of the eight pages could be read.";

/// Eight addresses the guard refuses, the unspecified address last.
const std::vector<std::string>& privateUrls()
{
    static const std::vector<std::string> urls = {
        "http://10.0.0.1/",        "http://192.168.1.1/admin", "http://172.16.0.1/",  "http://127.0.0.1:9/",
        "http://169.254.169.254/", "http://[::1]/",            "http://localhost/", "http://0.0.0.0/"};
    return urls;
}

fakes::FakeToolCall fetchCall(std::size_t index)
{
    return {"fetch-" + std::to_string(index), "web_fetch", dumpJson(Json{{"url", privateUrls()[index]}})};
}

fakes::ToolTurnScript onePerRound()
{
    fakes::ToolTurnScript script{"read the eight pages", {}, CLOSING};
    for (std::size_t i = 0; i < privateUrls().size(); ++i)
        script.turns.push_back({fetchCall(i)});
    return script;
}

fakes::ToolTurnScript allInOneTurn()
{
    fakes::ToolTurnScript script{"read the eight pages", {{}}, CLOSING};
    for (std::size_t i = 0; i < privateUrls().size(); ++i)
        script.turns[0].push_back(fetchCall(i));
    return script;
}

/// The tool results of the last request, by call id.
std::map<std::string, Json> lastResults(const std::vector<fakes::RecordedRequest>& requests)
{
    std::map<std::string, Json> results;
    const Json body = requests.back().json();
    for (const auto& message : body.at("messages"))
        if (message.value("role", "") == "tool")
            results[message.at("tool_call_id").get<std::string>()] =
                parseJsonOrDiscarded(message.at("content").get<std::string>());
    return results;
}

struct RunOutcome {
    std::string content;
    /// Owners of the call's cancel source once the run is over (the test's own handle only, when sound).
    long signalOwners = 0;
    bool runCancelled = false;
};

/// `runs` tool runs in a row on one core thread, each with its cancel source a child of one run source.
std::vector<RunOutcome> runToolRuns(fakes::FakeProvider& fake, int runs)
{
    return fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<std::vector<RunOutcome>> {
        net::HttpClient client(executor);
        gateway::ProviderHttp http{client, nullptr, [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; }};
        gateway::ModelInfo model;
        model.id = model.name = "gpt-4o";
        model.provider = "openai";
        auto adapter = gateway::adapterFor(model, http);
        gateway::ProviderTransport transport{"OpenAI", fake.baseUrl() + "/v1", "test-key-0123456789", model.id, {}, nullptr};
        // The product's guard: private and loopback addresses refused.
        web::WebRetrievalService service(executor, web::PageFetcherConfig{},
                                         [] { return web::ResultsPageSettings{"http://127.0.0.1:9/html/", "127.0.0.1"}; });
        AgentToolExecutor tools;
        addWebTools(tools.operations(), service, Sources::system());
        const std::string prompt = "Please read the eight pages.";
        auto run = CancelSource::create();
        std::vector<RunOutcome> outcomes;
        for (int i = 0; i < runs; ++i) {
            gateway::GenerateOptions options;
            options.tools = {gateway::ToolDeclaration{"web_fetch", "Fetch a page", Json{{"type", "object"}}}};
            options.signal = run->makeChild();
            gateway::ToolLoopCall loop{.model = model,
                                       .remoteModelId = model.id,
                                       .prompt = prompt,
                                       .options = options,
                                       .adapter = *adapter,
                                       .transport = transport,
                                       .executor = tools,
                                       .plainCall = {}};
            auto looping = gateway::runToolLoop(std::move(loop));
            gateway::GenerateResult result = co_await std::move(looping);
            outcomes.push_back(RunOutcome{result.content, options.signal.use_count(), options.signal->cancelled()});
        }
        co_return outcomes;
    });
}

TEST(WebFetchToolRun, EveryFetchOfAPrivateAddressIsRefusedAndTheRunEndsCleanly)
{
    struct Sequence {
        const char* name;
        fakes::ToolTurnScript script;
        std::size_t modelTurnsPerRun;
    };
    const Sequence sequences[] = {{"one fetch per round", onePerRound(), 9}, {"eight fetches in one turn", allInOneTurn(), 2}};
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        fakes::FakeProvider fake;
        fake.setResponder([&](const fakes::RecordedRequest& request) {
            return fakes::scriptedTurnReply(request, sequence.script).value_or(fakes::ScriptedResponse::text(404, "unscripted"));
        });
        constexpr int RUNS = 3;
        const auto outcomes = runToolRuns(fake, RUNS);
        ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(RUNS));
        for (const auto& outcome : outcomes) {
            EXPECT_EQ(outcome.content, CLOSING);
            EXPECT_EQ(outcome.signalOwners, 1);
            EXPECT_FALSE(outcome.runCancelled);
        }
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), sequence.modelTurnsPerRun * RUNS);
        const auto results = lastResults(requests);
        ASSERT_EQ(results.size(), privateUrls().size());
        for (std::size_t i = 0; i < privateUrls().size(); ++i) {
            const Json& result = results.at("fetch-" + std::to_string(i));
            EXPECT_EQ(result.value("ok", true), false) << privateUrls()[i];
            EXPECT_EQ(result.value("url", ""), privateUrls()[i]);
            EXPECT_EQ(result.value("error", ""), web::PRIVATE_ADDRESS_ERROR) << privateUrls()[i];
        }
    }
}

} // namespace
} // namespace zornes::tools
