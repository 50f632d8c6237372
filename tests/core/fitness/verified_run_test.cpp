// Verification with the real code runtimes: a run over the loopback fake
// provider whose code variants are tested in the Python sandbox (one passes,
// one fails its test and raises an issue, recorded in the run's telemetry),
// and the JavaScript console collector run by a JavaScript engine.
#include "../engine/provider_fixture.hpp"

#include "core/fitness/runtime_code_runner.hpp"
#include "core/fitness/zorne_verifier.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "core/tools/code/python_runtime.hpp"
#include "core/tools/code/python_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <fstream>

namespace zornes::fitness {
namespace {

using engine::testing::ProviderFixture;
using engine::testing::replyInFormat;
using engine::testing::requestText;
using engine::testing::requestTitle;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(VerifiedRun, ACodeVariantThatFailsItsTestRecordsAFailedVerdictAndAnIssue)
{
    const std::string test = "assert add(2, 3) == 5, 'add(2, 3) should be 5'\nprint('__KZ_FITNESS_PASS__')";
    ProviderFixture f([&](const fakes::RecordedRequest& request) {
        const std::string text = requestText(request);
        if (contains(text, "You are a test author."))
            return replyInFormat(request, "```python\n" + test + "\n```");
        const std::string title = requestTitle(request);
        if (title == "task-variant-001")
            return replyInFormat(request, "```python\ndef add(a, b):\n    return a + b\n```");
        if (title == "task-variant-002")
            return replyInFormat(request, "```python\ndef add(a, b):\n    return a - b\n```");
        return engine::testing::answerTask(request);
    });
    tools::code::testing::TempFolder scratch;
    tools::code::PythonRuntime python(f.io.get_executor(), tools::code::testing::testConfig(scratch.path()));
    core::EventBus events;
    page_services::PageServiceChannel page(events, f.io.get_executor());
    RuntimeCodeRunner runner(python, page, [] { return std::chrono::milliseconds(60'000); });
    ZorneVerifier verifier(FitnessServices{&runner, {}, {}});
    f.verifier = &verifier;
    ASSERT_TRUE(f.settings.patch(Json{{"maxGenerations", 0}}));

    engine::Plan plan = engine::testing::makePlan(
        {{"task-variant-001", {}, {}, "code"}, {"task-variant-002", {}, {}, "code"}}, "gemini-3.5-flash");
    // The Python worker stays up between runs, so the loop stops when the run has returned.
    std::optional<engine::RunResult> finished;
    std::exception_ptr failure;
    boost::asio::co_spawn(f.io, f.service().run(std::move(plan), "Add numbers", {true, 5}, {}),
        [&](std::exception_ptr e, engine::RunResult value) {
            failure = e;
            if (!e)
                finished = std::move(value);
            f.io.stop();
        });
    f.io.run();
    if (failure)
        std::rethrow_exception(failure);
    ASSERT_TRUE(finished);
    const engine::RunResult& result = *finished;

    const Json& passed = result.blackboard.get("task-variant-001")->meta("fitness");
    const Json& failed = result.blackboard.get("task-variant-002")->meta("fitness");
    EXPECT_EQ(passed["status"], "pass") << passed.dump();
    EXPECT_EQ(passed["detail"], "Generated python test passed.");
    EXPECT_EQ(failed["status"], "fail") << failed.dump();
    EXPECT_TRUE(failed["reason"].get<std::string>().starts_with("Generated python test failed: ")) << failed.dump();
    EXPECT_TRUE(contains(failed["evidence"]["error"].get<std::string>(), "add(2, 3) should be 5")) << failed.dump();
    EXPECT_EQ(failed["suggested_follow_ups"], Json::array({"edge_case_review"}));

    ASSERT_EQ(result.verificationIssues.size(), 1u);
    const auto& issue = result.verificationIssues[0];
    EXPECT_EQ(issue.type, "fitness_failure");
    EXPECT_EQ(issue.severity, "high");
    EXPECT_TRUE(issue.description.starts_with("codeFitness (code from task-variant-002): Generated python test failed: "));

    Json telemetry = toJson(result.telemetry);
    EXPECT_EQ(telemetry["fitness_counts"], (Json{{"pass", 1}, {"fail", 1}, {"skip", 0}}));
    EXPECT_EQ(telemetry["verified_output_rate"], 0.5);
    EXPECT_EQ(telemetry["generations"][0]["score"], 0.5);

    // Each variant's test was written once: the pre-merge grading's verdicts were reused.
    size_t authored = 0;
    for (const auto& request : f.fake.requests())
        authored += contains(requestText(request), "You are a test author.") ? 1 : 0;
    EXPECT_EQ(authored, 2u);
}

TEST(VerifiedRun, TheJavaScriptCollectorReturnsEveryConsoleLineAndKeepsThemOnFailure)
{
    struct Case {
        std::string program;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"const add = (a, b) => a + b;\nconsole.log('sum', add(2, 3));\nconsole.error({ ok: true });\nconsole.log('__KZ_FITNESS_PASS__');",
            R"({"ok":"sum 5\n{\"ok\":true}\n__KZ_FITNESS_PASS__"})"},
        {"console.log('before');\nthrow new Error('sum is wrong');", "{\"failed\":true,\"before\":true,\"message\":true}"},
    };
    tools::code::testing::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The page's evaluator runs the code as the body of a strict function of `console`.
        const auto script = folder.path() / "run.js";
        std::ofstream(script) << "'use strict';\nconst body = " << Json(javascriptCapturingConsole(c.program)).dump()
                              << ";\ntry {\n  const result = new Function('console', body)(console);\n"
                                 "  process.stdout.write(JSON.stringify({ ok: result }));\n"
                                 "} catch (error) {\n"
                                 "  const m = String(error.message);\n"
                                 "  process.stdout.write(JSON.stringify({ failed: true, before: m.includes('before'), "
                                 "message: m.includes('sum is wrong') }));\n}\n";
        std::string command = "node " + script.string();
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ASSERT_EQ(::pclose(pipe), 0) << out;
        EXPECT_EQ(out, c.printed);
    }
}

} // namespace
} // namespace zornes::fitness
