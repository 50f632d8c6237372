// Model-written JavaScript in the sandboxed JavaScriptCore worker: code runs
// with its variables, its console comes back bounded and its result cut,
// nothing reaches the network or a later run, a run that loops, eats memory
// or is cancelled is stopped while later runs go on, and a worker that cannot
// start is the run's failure.
#include "core/tools/code/javascript_worker_sandbox.hpp"

#include "fakes/run_async.hpp"
#include "shell/loopback_witness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace zornes::tools::code {
namespace {

// The program path is fixed at compile time by the macro. Everything else keeps its default, so a
// test changes just the field it is about.
JavaScriptWorkerConfig workerConfig()
{
    JavaScriptWorkerConfig config;
    config.program = ZORNES_JS_WORKER;
    return config;
}

// The answers are in the order of the runs. The start count tells whether a worker was reused (1
// for several runs) or replaced after being stopped.
struct Outcome {
    std::vector<JavaScriptAnswer> answers;
    int workerStarts = 0;
};

/// Runs each piece of code in turn in one sandbox, which lives (with its kept worker) for these runs only.
Outcome runAll(const std::vector<JavaScriptRun>& runs, JavaScriptWorkerConfig config = workerConfig())
{
    return fakes::runAsync([&](asio::io_context::executor_type) -> asio::awaitable<Outcome> {
        JavaScriptWorkerSandbox sandbox(config);
        Outcome outcome;
        for (const auto& run : runs) {
            auto running = sandbox.run(run, nullptr);
            outcome.answers.push_back(co_await std::move(running));
        }
        // The count has to be read here, because the sandbox ends with this coroutine.
        outcome.workerStarts = sandbox.workerStarts();
        co_return outcome;
    });
}

// Each call gets its own sandbox and so its own worker; tests about reuse pass several runs to
// runAll instead. The answer is copied out before the temporary Outcome is destroyed.
JavaScriptAnswer runOne(const std::string& code, Json variables = Json::object(),
                        std::chrono::milliseconds timeout = 20'000ms)
{
    return runAll({JavaScriptRun{code, std::move(variables), timeout}}).answers.front();
}

TEST(JavaScriptWorkerSandbox, CodeRunsWithItsVariablesAndItsFailureIsTheAnswer)
{
    JavaScriptAnswer product =
        runOne("return { product: a * b, names: names.join('+') };", Json{{"a", 6}, {"b", 7}, {"names", {"x", "y"}}});
    EXPECT_TRUE(product.success) << product.error;
    EXPECT_EQ(product.result, (Json{{"product", 42}, {"names", "x+y"}}));

    // Await works at the top level of the code, and the timers fire. The interval counts n up to 3
    // and clears itself before resolving, which gives "late 3".
    JavaScriptAnswer awaited = runOne("await new Promise((r) => setTimeout(r, 10)); let n = 0; "
                                      "await new Promise((r) => { const id = setInterval(() => { if (++n === 3) "
                                      "{ clearInterval(id); r(); } }, 1); }); return 'late ' + n;");
    EXPECT_TRUE(awaited.success) << awaited.error;
    EXPECT_EQ(awaited.result, "late 3");

    // Code that returns nothing succeeds with a null result.
    JavaScriptAnswer nothing = runOne("console.log('only logs');");
    EXPECT_TRUE(nothing.success) << nothing.error;
    EXPECT_EQ(nothing.result, nullptr);

    JavaScriptAnswer thrown = runOne("throw new Error('broken on purpose');");
    EXPECT_FALSE(thrown.success);
    EXPECT_EQ(thrown.error, "broken on purpose");

    // The code does not parse, so this failure comes before any of it runs. The wording belongs to
    // the engine, so the test asks just for some text.
    JavaScriptAnswer syntax = runOne("return (;");
    EXPECT_FALSE(syntax.success);
    EXPECT_FALSE(syntax.error.empty());

    // The code is a strict-mode body: an undeclared name is an error, not a global.
    JavaScriptAnswer strict = runOne("leaked = 1; return leaked;");
    EXPECT_FALSE(strict.success);
}

TEST(JavaScriptWorkerSandbox, ConsoleLogAndErrorComeBackBoundedWithACountOfTheRest)
{
    // Arguments are joined with spaces, strings stay unquoted and objects are written as JSON.
    // console.warn is accepted without an error, but it is neither kept nor counted as dropped.
    JavaScriptAnswer some =
        runOne("console.log('sum', 1 + 2, { a: [1] }); console.error('bad', null); console.warn('w'); return 'ok';");
    ASSERT_TRUE(some.success) << some.error;
    ASSERT_EQ(some.console.size(), 2u);
    EXPECT_FALSE(some.console[0].error);
    EXPECT_EQ(some.console[0].text, "sum 3 {\"a\":[1]}");
    EXPECT_TRUE(some.console[1].error);
    EXPECT_EQ(some.console[1].text, "bad null");
    EXPECT_EQ(some.consoleDropped, 0u);

    // A flood keeps the first lines, cuts a long one, and counts what it did not keep; so does a failed run.
    JavaScriptAnswer flood = runOne("console.log('x'.repeat(50000)); for (let i = 1; i < 100000; i++) "
                                    "console.log('line', i); throw new Error('after the flood');");
    EXPECT_FALSE(flood.success);
    EXPECT_EQ(flood.error, "after the flood");
    ASSERT_EQ(flood.console.size(), CONSOLE_LINES_KEPT);
    // The ellipsis comes on top of the permitted length and marks that the line was cut.
    EXPECT_EQ(flood.console[0].text, std::string(CONSOLE_LINE_LENGTH, 'x') + "\u2026");
    EXPECT_EQ(flood.console[1].text, "line 1");
    EXPECT_EQ(flood.console.back().text, "line " + std::to_string(CONSOLE_LINES_KEPT - 1));
    EXPECT_EQ(flood.consoleDropped, 100000u - CONSOLE_LINES_KEPT);

    // A variable named console takes the forwarder's place.
    JavaScriptAnswer own = runOne("console.log('mine'); return 1;", Json{{"console", Json::object()}});
    EXPECT_FALSE(own.success);
    EXPECT_TRUE(own.console.empty());
}

TEST(JavaScriptWorkerSandbox, AFloodOfResultIsCutInTheWorkerWithItsHeadItsTailAndANote)
{
    // The three cases are built to the same length so that they share this note: 300,000
    // characters plus "END", or 299,999 plus the four of the brackets and quotes around them.
    const std::string note = " cut to its first 20000 and last 2000 of 300003 characters.]\n\n";
    struct Case {
        const char* name;
        const char* what;
        std::string code;
        std::string head;
        std::string tail;
    };
    // Head and tail come to 20,000 and 2,000 characters, markers included: for the value, the
    // opening bracket and quote plus 19,998, then 1,998 plus the closing pair; for the others,
    // 1,997 plus "END".
    const std::vector<Case> cases = {
        {"a text", "Result", "return 'x'.repeat(300000) + 'END';", std::string(20'000, 'x'), std::string(1'997, 'x') + "END"},
        // The value's JSON form, 300,003 characters, is what is cut.
        {"a value", "Result", "return ['y'.repeat(299999)];", "[\"" + std::string(19'998, 'y'), std::string(1'998, 'y') + "\"]"},
        {"an error", "Error", "throw new Error('z'.repeat(300000) + 'END');", std::string(20'000, 'z'),
         std::string(1'997, 'z') + "END"},
    };
    std::vector<JavaScriptRun> runs;
    for (const auto& c : cases)
        runs.push_back(JavaScriptRun{c.code, Json::object(), 20'000ms});
    auto [answers, starts] = runAll(runs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const JavaScriptAnswer& answer = answers[i];
        // A result that is cut comes back as text even when the code returned an array, since a
        // cut JSON form can no longer be parsed. Errors are cut in the same way.
        std::string text = answer.success ? answer.result.get<std::string>() : answer.error;
        EXPECT_EQ(text, cases[i].head + "\n\n[" + cases[i].what + note + cases[i].tail);
    }
    // One worker answered them all.
    EXPECT_EQ(starts, 1);
}

TEST(JavaScriptWorkerSandbox, NothingTheCodeTriesReachesTheNetworkTheWindowOrALaterRun)
{
    // The probe address uses the witness's own port on this machine, so an import that did get out
    // would arrive where the test can notice it.
    shell::LoopbackWitness witness;
    const std::string probe = "http://127.0.0.1:" + std::to_string(witness.port());
    // Dumping the address as JSON gives a quoted JavaScript string literal. The import is caught
    // inside the code so that the run still succeeds and can report, and typeof yields 'undefined'
    // for a missing name where using the name would throw. The last statements leave a global and
    // a changed Array prototype for the second run to look for.
    const std::string code =
        "const probe = " + Json(probe).dump() + ";\n"
        "const outcome = {};\n"
        "try { await import(probe + '/module.js'); outcome.import = 'reached'; } catch { outcome.import = 'refused'; }\n"
        "for (const name of ['fetch', 'XMLHttpRequest', 'WebSocket', 'Image', 'navigator', 'document', 'window',\n"
        "    'require', 'process'])\n"
        "  outcome[name] = typeof globalThis[name];\n"
        "globalThis.leftBehind = 1; Array.prototype.patched = true;\n"
        "return outcome;";
    // Both runs go through one sandbox; with two sandboxes, the second run would find nothing left
    // behind whatever the worker did.
    auto [answers, starts] = runAll({JavaScriptRun{code, Json::object(), 20'000ms},
                                     JavaScriptRun{"return [typeof leftBehind, typeof [].patched];", Json::object(),
                                                   20'000ms}});
    ASSERT_TRUE(answers[0].success) << answers[0].error;
    const Json& outcome = answers[0].result;
    EXPECT_EQ(outcome["import"], "refused") << outcome.dump();
    for (const char* name : {"fetch", "XMLHttpRequest", "WebSocket", "Image", "navigator", "document", "window",
                             "require", "process"})
        EXPECT_EQ(outcome[name], "undefined") << name;
    EXPECT_FALSE(witness.contacted());
    // The second run went to the same worker and saw none of the first one's globals.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(answers[1].result, Json({"undefined", "undefined"}));
}

TEST(JavaScriptWorkerSandbox, ALoopingMemoryHungryOrCancelledRunIsStoppedAndTheNextRunStillWorks)
{
    // The loop runs into its time limit. The second run fills arrays of 8 MB each (1 << 20 numbers
    // of 8 bytes), so about 64 of them reach 512 MB; its 60 second limit leaves room for the
    // memory limit to act first. Filling them makes sure the memory is really used.
    auto [answers, starts] = runAll({
        JavaScriptRun{"for (;;) {}", Json::object(), 1'500ms},
        JavaScriptRun{"const kept = []; for (;;) kept.push(new Float64Array(1 << 20).fill(kept.length));",
                      Json::object(), 60'000ms},
        JavaScriptRun{"return 1 + 1;", Json::object(), 20'000ms},
    });
    EXPECT_FALSE(answers[0].success);
    EXPECT_EQ(answers[0].error, "Execution timed out after 1500ms");
    // False because the code caused the stop. The flag is true when the sandbox itself could not
    // start, as in the last test.
    EXPECT_FALSE(answers[0].runtimeFailure);
    EXPECT_FALSE(answers[1].success);
    EXPECT_EQ(answers[1].error, "The JavaScript run was stopped: it used more than 512 MB of memory.");
    EXPECT_FALSE(answers[1].runtimeFailure);
    EXPECT_TRUE(answers[2].success) << answers[2].error;
    EXPECT_EQ(answers[2].result, 2);
    // Each of the two stopped runs cost its worker, so every run here needed a start of its own.
    EXPECT_EQ(starts, 3);

    // A cancel kills the looping worker at once; the run throws and the next one gets a fresh worker.
    bool aborted = false;
    JavaScriptAnswer after = fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<JavaScriptAnswer> {
        JavaScriptWorkerSandbox sandbox(workerConfig());
        auto cancel = CancelSource::create();
        // The canceller runs beside the looping run and refers to locals of the outer coroutine.
        // It cancels as its last step, so it is done with them when the aborted run lets that
        // coroutine continue.
        asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
            asio::steady_timer poll(executor);
            // Waiting for the first start makes the cancel hit a worker that was launched, not a
            // run still waiting for one. The wait ends after 3000 steps of 10 ms, about 30
            // seconds, well before the run's own 60 second limit could end it.
            for (int i = 0; i < 3000 && sandbox.workerStarts() < 1; ++i) {
                poll.expires_after(10ms);
                co_await poll.async_wait(asio::use_awaitable);
            }
            cancel->cancel();
        }, asio::detached);
        // A cancelled run has no answer to give: it throws operation_aborted. Another error code
        // leaves the flag false, and another type of exception ends the test's coroutine.
        try {
            auto looping = sandbox.run(JavaScriptRun{"for (;;) {}", Json::object(), 60'000ms}, cancel);
            co_await std::move(looping);
        } catch (const boost::system::system_error& e) {
            aborted = e.code() == asio::error::operation_aborted;
        }
        // The same sandbox object is used again, which shows that a cancel costs the worker but
        // not the sandbox.
        auto running = sandbox.run(JavaScriptRun{"return 'after';", Json::object(), 20'000ms}, nullptr);
        auto answer = co_await std::move(running);
        EXPECT_EQ(sandbox.workerStarts(), 2);
        co_return answer;
    });
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(after.success) << after.error;
    EXPECT_EQ(after.result, "after");
}

TEST(JavaScriptWorkerSandbox, AWorkerThatCannotStartFailsTheRunWithTheReason)
{
    struct Case {
        const char* name;
        JavaScriptWorkerConfig config;
        std::string errorStart;
    };
    // Each of the three configurations differs from the working one in a single field, so the
    // failure can be traced to that field.
    JavaScriptWorkerConfig noProgram = workerConfig();
    noProgram.program = "/nonexistent/kestrivel-js-worker";
    JavaScriptWorkerConfig noBubblewrap = workerConfig();
    noBubblewrap.bubblewrap = "/nonexistent/bwrap";
    JavaScriptWorkerConfig tooLittleSpace = workerConfig();
    // 64 MB of address space is too little for the worker to come up, which gives a failure after
    // the launch and not a missing file.
    tooLittleSpace.limits.addressSpaceBytes = int64_t{64} * 1024 * 1024;
    // The third case gives just the common beginning, so the reason that follows it is left open.
    const std::vector<Case> cases = {
        {"no worker program", noProgram,
         "The JavaScript sandbox could not start: the worker program /nonexistent/kestrivel-js-worker is missing"},
        {"no bubblewrap", noBubblewrap, "The JavaScript sandbox could not start: cannot start the sandbox program"},
        {"a machine that cannot start", tooLittleSpace, "The JavaScript sandbox could not start: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answers = runAll({JavaScriptRun{"return 1;", Json::object(), 20'000ms}}, c.config).answers;
        EXPECT_FALSE(answers[0].success);
        // Tells a sandbox that could not start from code that failed: the code here is valid and
        // would have returned 1.
        EXPECT_TRUE(answers[0].runtimeFailure);
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this checks a prefix.
        EXPECT_EQ(answers[0].error.rfind(c.errorStart, 0), 0u) << answers[0].error;
    }
}

} // namespace
} // namespace zornes::tools::code
