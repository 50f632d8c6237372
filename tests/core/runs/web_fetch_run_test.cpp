// Tool runs whose model reads private addresses with web_fetch, through the
// real send handler, tool loop, agent tools and page fetcher, against the
// loopback fake model: each fetch is refused by the address guard and the
// model is told so, however many fetches a run makes, one per round or all in
// one turn, and however many such runs one core makes.
#include "lifecycle_harness.hpp"

#include "core/tools/web/address_guard.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/tool_script.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zornes::runs {
namespace {

using testing::LifecycleHarness;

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

fakes::ToolTurnScript onePerRound(const std::string& marker)
{
    fakes::ToolTurnScript script{marker, {}, CLOSING};
    for (std::size_t i = 0; i < privateUrls().size(); ++i)
        script.turns.push_back({fetchCall(i)});
    return script;
}

fakes::ToolTurnScript allInOneTurn(const std::string& marker)
{
    fakes::ToolTurnScript script{marker, {{}}, CLOSING};
    for (std::size_t i = 0; i < privateUrls().size(); ++i)
        script.turns[0].push_back(fetchCall(i));
    return script;
}

struct Sequence {
    const char* name;
    fakes::ToolTurnScript (*script)(const std::string& marker);
    /// Model turns of one run: the tool-calling ones and the closing one.
    std::size_t modelTurns;
};

const Sequence SEQUENCES[] = {{"eight fetches, one per round", onePerRound, 9},
                              {"eight fetches in one turn", allInOneTurn, 2}};

/// The tool results the fake was sent in the run's last turn, by call id.
std::map<std::string, Json> lastResults(const fakes::FakeProvider& fake, const std::string& marker)
{
    std::map<std::string, Json> results;
    std::size_t mostTurns = 0;
    for (const auto& request : fake.requests()) {
        const Json body = request.json();
        if (request.body.find(marker) == std::string::npos || !body.contains("messages"))
            continue;
        if (const std::size_t turns = fakes::toolTurnsIn(body); turns >= mostTurns) {
            mostTurns = turns;
            results.clear();
            for (const auto& message : body.at("messages"))
                if (message.value("role", "") == "tool")
                    results[message.at("tool_call_id").get<std::string>()] =
                        parseJsonOrDiscarded(message.at("content").get<std::string>());
        }
    }
    return results;
}

std::string executionText(LifecycleHarness& harness, const std::string& runId)
{
    for (const auto& artifact : harness.stored(runId).at("artifacts"))
        if (artifact.at("id") == "exec-" + runId)
            return artifact.at("content").get<std::string>();
    return {};
}

TEST(WebFetchRun, EveryFetchOfAPrivateAddressIsRefusedAndTheRunEndsCleanly)
{
    ASSERT_EQ(std::getenv(tools::web::ALLOW_LOOPBACK_ENV), nullptr);
    fakes::FakeProvider fake;
    // Several runs of each sequence in one core: the crash came after as few as two runs.
    constexpr int RUNS_EACH = 3;
    std::vector<std::pair<std::string, const Sequence*>> runs;
    for (const auto& sequence : SEQUENCES)
        for (int i = 0; i < RUNS_EACH; ++i)
            runs.emplace_back("Extract the text of eight pages, batch " + std::to_string(runs.size()), &sequence);
    std::vector<fakes::ToolTurnScript> scripts;
    for (const auto& [marker, sequence] : runs)
        scripts.push_back(sequence->script(marker));
    fake.setResponder([&](const fakes::RecordedRequest& request) {
        for (const auto& script : scripts)
            if (auto reply = fakes::scriptedTurnReply(request, script))
                return *reply;
        return fakes::echoResponse(request);
    });
    LifecycleHarness harness(fake, testing::testDataFolder("webfetch-private"));

    for (const auto& [marker, sequence] : runs) {
        SCOPED_TRACE(std::string(sequence->name) + ": " + marker);
        const std::string runId = harness.send(marker);
        ASSERT_EQ(harness.waitForEnd(runId), "complete");
        EXPECT_TRUE(executionText(harness, runId).starts_with(CLOSING)) << executionText(harness, runId).substr(0, 300);

        std::size_t turns = 0;
        for (const auto& request : fake.requests())
            turns += request.body.find(marker) != std::string::npos && request.body.find("web_fetch") != std::string::npos;
        EXPECT_EQ(turns, sequence->modelTurns);
        const auto results = lastResults(fake, marker);
        ASSERT_EQ(results.size(), privateUrls().size());
        for (std::size_t i = 0; i < privateUrls().size(); ++i) {
            const Json& result = results.at("fetch-" + std::to_string(i));
            EXPECT_EQ(result.value("ok", true), false) << privateUrls()[i];
            EXPECT_EQ(result.value("url", ""), privateUrls()[i]);
            EXPECT_EQ(result.value("error", ""), tools::web::PRIVATE_ADDRESS_ERROR) << privateUrls()[i];
        }
    }
}

} // namespace
} // namespace zornes::runs
