// Verification with the real code runtimes: a run over the loopback fake
// provider whose code variants are tested in the Python sandbox (one passes,
// one fails its test and raises an issue, recorded in the run's telemetry),
// and the JavaScript console collector run by a JavaScript engine.
#include "../engine/provider_fixture.hpp"

#include "core/fitness/fitness_aggregate.hpp"
#include "core/fitness/javascript_module_forms.hpp"
#include "core/fitness/runtime_code_runner.hpp"
#include "core/fitness/zorne_verifier.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/tools/code/javascript_sandbox.hpp"
#include "core/tools/code/javascript_worker_sandbox.hpp"
#include "core/tools/code/python_runtime.hpp"
#include "core/tools/code/python_test_support.hpp"
#include "fakes/run_async.hpp"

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
    tools::code::PythonRuntime python(f.io.get_executor(), tools::code::testing::testConfig());
    tools::code::JavaScriptSandboxSlot javascript;
    RuntimeCodeRunner runner(python, javascript, [] { return std::chrono::milliseconds(60'000); });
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

TEST(VerifiedRun, EachPythonCheckRunsApartAndADyingWorkerIsNoFailedTest)
{
    fakes::runAsync([](boost::asio::io_context::executor_type executor) -> boost::asio::awaitable<void> {
        tools::code::PythonRuntime python(executor, tools::code::testing::testConfig());
        tools::code::JavaScriptSandboxSlot javascript;
        RuntimeCodeRunner runner(python, javascript, [] { return std::chrono::milliseconds(60'000); });
        struct Case {
            const char* name;
            const char* program;
            bool success;
            const char* output;
        };
        const std::vector<Case> cases = {
            {"a script's main block stays out",
             "def serve():\n    input()\nif __name__ == '__main__':\n    serve()\nprint('loaded')", true, "loaded"},
            {"one check defines and patches", "import math\nmath.sqrt = lambda x: -1\nleaked = 1\nprint('set')", true,
             "set"},
            {"the next check sees none of it", "import math\nprint('leaked' in globals(), math.sqrt(4))", true,
             "False 2.0"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto running = runner.run("python", c.program, nullptr);
            CodeRunOutcome outcome = co_await std::move(running);
            EXPECT_EQ(outcome.success, c.success) << outcome.error;
            EXPECT_EQ(outcome.output, c.output);
        }
        std::string thrown;
        try {
            auto running = runner.run("python", "import os, signal\nos.kill(os.getppid(), signal.SIGKILL)", nullptr);
            co_await std::move(running);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_TRUE(thrown.starts_with("The Python worker stopped unexpectedly")) << thrown;
        auto asking = python.execute("'leaked' in globals()");
        auto session = co_await std::move(asking);
        EXPECT_EQ(session.returnValue, false) << session.error;
    });
}

TEST(VerifiedRun, AJavaScriptCheckRunsInTheWorkerAndAWorkerThatCannotStartIsNoFailedTest)
{
    fakes::runAsync([](boost::asio::io_context::executor_type executor) -> boost::asio::awaitable<void> {
        tools::code::PythonRuntime python(executor, tools::code::testing::testConfig());
        tools::code::JavaScriptWorkerConfig config;
        config.program = ZORNES_JS_WORKER;
        tools::code::JavaScriptSandboxSlot javascript;
        javascript.install(std::make_shared<tools::code::JavaScriptWorkerSandbox>(config));
        auto limit = std::chrono::milliseconds(60'000);
        RuntimeCodeRunner runner(python, javascript, [&limit] { return limit; });

        auto passing = runner.run("javascript", "const add = (a, b) => a + b;\nconsole.log('sum', add(2, 3));", nullptr);
        CodeRunOutcome passed = co_await std::move(passing);
        EXPECT_TRUE(passed.success) << passed.error;
        EXPECT_EQ(passed.output, "sum 5");

        limit = std::chrono::milliseconds(1'500);
        auto looping = runner.run("javascript", "for (;;) {}", nullptr);
        CodeRunOutcome looped = co_await std::move(looping);
        EXPECT_FALSE(looped.success);
        EXPECT_EQ(looped.error, "Execution timed out after 1500ms");

        config.program = "/nonexistent/kestrivel-js-worker";
        javascript.install(std::make_shared<tools::code::JavaScriptWorkerSandbox>(config));
        std::string thrown;
        try {
            auto starting = runner.run("javascript", "console.log('never');", nullptr);
            co_await std::move(starting);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_TRUE(thrown.starts_with("The JavaScript sandbox could not start: ")) << thrown;
    });
}

TEST(VerifiedRun, APythonCheckPastItsTimeLimitIsAFailedRunAndItsTestFails)
{
    fakes::runAsync([](boost::asio::io_context::executor_type executor) -> boost::asio::awaitable<void> {
        // The worker's wall clock and the check's own limit (which sets its CPU limit) are set per case.
        auto wall = std::chrono::milliseconds(60'000);
        auto limit = std::chrono::milliseconds(1'000);
        tools::code::PythonRuntimeConfig config = tools::code::testing::testConfig();
        config.runTimeout = [&wall] { return wall; };
        tools::code::PythonRuntime python(executor, config);
        tools::code::JavaScriptSandboxSlot javascript;
        RuntimeCodeRunner runner(python, javascript, [&limit] { return limit; });
        struct Case {
            const char* name;
            const char* program;
            std::chrono::milliseconds wall;
            const char* error;
        };
        const std::vector<Case> cases = {
            {"a loop past its CPU limit", "while True:\n    pass", std::chrono::milliseconds(60'000), "CPU limit of 1 s"},
            {"a wait past the wall clock", "import time\ntime.sleep(600)", std::chrono::milliseconds(1'500),
             "Execution timed out after 1500ms"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            wall = c.wall;
            std::string thrown;
            std::optional<CodeRunOutcome> outcome;
            try {
                auto running = runner.run("python", c.program, nullptr);
                outcome = co_await std::move(running);
            } catch (const std::exception& e) {
                thrown = e.what();
            }
            EXPECT_TRUE(outcome) << thrown;
            EXPECT_FALSE(outcome && outcome->success);
            EXPECT_TRUE(outcome && contains(outcome->error, c.error)) << (outcome ? outcome->error : thrown);
        }

        // A generated test that never ends fails the code, as in JavaScript; it is no runtime skip.
        wall = std::chrono::milliseconds(60'000);
        engine::FitnessGenerate generate = [](std::string, engine::FitnessCallOptions) -> boost::asio::awaitable<engine::FitnessReply> {
            co_return engine::FitnessReply{"while add(2, 3) == 5:\n    pass\nprint('__KZ_FITNESS_PASS__')", "test-model", "test"};
        };
        engine::Artifact code;
        code.id = "art-t1";
        code.task_id = "t1";
        code.kind = "code";
        code.content = "```python\ndef add(a, b):\n    return a + b\n```";
        FitnessContext context;
        context.generate = &generate;
        context.services.code = &runner;
        auto grading = evaluateArtifactFitness(code, context);
        Json verdict = co_await std::move(grading);
        EXPECT_EQ(verdict["status"], "fail") << verdict.dump();
        EXPECT_TRUE(verdict["reason"].get<std::string>().starts_with("Generated python test failed: ")) << verdict.dump();
        EXPECT_TRUE(contains(verdict["reason"].get<std::string>(), "CPU limit of 1 s")) << verdict.dump();
    });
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
        {"export function add(a, b) {\n  return a + b;\n}\nexport const twice = (x) => add(x, x);\nexport { add as plus };\n"
         "export default add;\nconsole.log(add(2, 3), twice(4), module.exports.default === add);",
            R"({"ok":"5 8 true"})"},
        {"'use strict';\nfunction add(a, b) { return a + b; }\nmodule.exports = { add };\nexports.unused = 1;\n"
         "console.log(module.exports.add(2, 3));",
            R"({"ok":"5"})"},
    };
    tools::code::testing::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The sandbox runs the code as the body of a strict function of `console`.
        const auto script = folder.path() / "run.js";
        std::ofstream(script) << "'use strict';\nconst body = "
                              << Json(javascriptCapturingConsole(asFunctionBody(c.program).body)).dump()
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
