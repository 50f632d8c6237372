// The sandboxed Python worker: run results, its queue and shared start, its
// time-out and cancellation, and what the sandbox keeps out.
#include "core/foundation/result.hpp"
#include "core/tools/code/python_runtime.hpp"
#include "fakes/run_async.hpp"
#include "core/tools/code/python_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace zornes::tools::code {
namespace {

using testing::descendantsOf;
using testing::processExists;
using testing::TempFolder;
using testing::testConfig;

// One row of the table below. The rows run in order in one worker, so a row can depend on what the
// row before it left behind.
struct RunCase {
    const char* name;
    const char* code;
    Json globals;
    bool success;
    const char* output;
    // JSON null stands for a run without a value, as after a bare print or a failed run.
    Json returnValue;
    /// A part of the error text, when the run fails.
    const char* errorPart;
};

// Plays the whole table through one PythonRuntime, so it checks each result and also that no row
// damages the worker for the rows after it.
TEST(PythonRuntime, RunsGiveOutputValueAndErrorsAsTheCodeDoes)
{
    // Order matters here: the row that replaces sys.stdout must come directly before the row that
    // prints 'seen', which shows that capture is set up anew for each run. Expected output has no
    // final newline: print('hello') and print('world') write "hello\nworld\n" and the result holds
    // "hello\nworld".
    const std::vector<RunCase> cases = {
        {"last expression is the value", "x = 20\nx * 2 + 2", Json::object(), true, "", 42, ""},
        {"printing only gives output and no value", "print('hello')\nprint('world')", Json::object(), true,
         "hello\nworld", nullptr, ""},
        {"stderr follows all stdout", "import sys\nprint('a')\nsys.stderr.write('err\\n')\nprint('b')",
         Json::object(), true, "a\nb\nerr", nullptr, ""},
        {"globals are set before the run", "f'{name} has {count + 1}'", Json{{"name", "Ada"}, {"count", 2}}, true, "",
         "Ada has 3", ""},
        {"dicts become records", "{'a': [1, 2.5, None], 'b': {'c': True}}", Json::object(), true, "",
         Json{{"a", {1, 2.5, nullptr}}, {"b", {{"c", true}}}}, ""},
        {"numpy values become plain lists", "import numpy as np\nnp.arange(4) * 2", Json::object(), true, "",
         Json{0, 2, 4, 6}, ""},
        {"pandas frames become records", "import pandas as pd\npd.DataFrame({'x': [1, 2], 'y': ['a', 'b']})",
         Json::object(), true, "", Json{{{"x", 1}, {"y", "a"}}, {{"x", 2}, {"y", "b"}}}, ""},
        {"objects without a plain form give their text", "class P:\n    def __str__(self): return 'a P'\nP()",
         Json::object(), true, "", "a P", ""},
        {"an exception fails the run and drops what was printed", "print('before')\n1 / 0", Json::object(), false,
         "", nullptr, "ZeroDivisionError: division by zero"},
        {"a syntax error fails the run", "def broken(:\n  pass", Json::object(), false, "", nullptr, "SyntaxError"},
        {"a run may replace stdout for itself", "import io, sys\nsys.stdout = io.StringIO()\nprint('hidden')",
         Json::object(), true, "", nullptr, ""},
        {"the next run's output is captured again", "print('seen')", Json::object(), true, "seen", nullptr, ""},
        {"exiting fails the run and the worker lives on", "raise SystemExit(3)", Json::object(), false, "", nullptr,
         "SystemExit"},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        PythonRuntime python(executor, testConfig());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            PythonExecuteOptions options;
            options.globals = c.globals;
            // An awaitable can only be moved, so the named one is handed to co_await with
            // std::move. The options live until the end of the loop body, past the await.
            auto running1 = python.execute(c.code, options);
            auto result = co_await std::move(running1);
            EXPECT_EQ(result.success, c.success) << result.error;
            EXPECT_EQ(result.output, c.output);
            EXPECT_EQ(result.returnValue, c.returnValue);
            // Searching for an empty errorPart finds it at position 0, so this check passes by
            // itself for rows that expect success. Only the failing rows are really tested here.
            EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
        }
        // One start after all rows means that neither the exception, the syntax error nor
        // SystemExit cost the worker its process.
        EXPECT_EQ(python.workerStarts(), 1);
        EXPECT_EQ(statusText(python.status()), "ready");
    });
}

// Runs without isolation share one set of Python globals: the second run uses both the json module
// and the variable that the first one left.
TEST(PythonRuntime, GlobalsAndImportsPersistBetweenRuns)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        PythonRuntime python(executor, testConfig());
        auto running2 = python.execute("import json\ntotal = 5");
        auto first = co_await std::move(running2);
        EXPECT_TRUE(first.success) << first.error;
        auto running3 = python.execute("json.dumps({'total': total + 1})");
        auto second = co_await std::move(running3);
        // The value is the text that json.dumps made from 5 + 1, a JSON string and not an object,
        // so it is compared with its quotes and Python's space after the colon.
        EXPECT_EQ(second.returnValue, "{\"total\": 6}") << second.error;
        PythonExecuteOptions asked;
        // The code "1" would succeed by itself, so the failure can only come from the requested
        // package that cannot be imported.
        asked.packages = {"no_such_package_here"};
        auto running4 = python.execute("1", asked);
        auto missing = co_await std::move(running4);
        EXPECT_FALSE(missing.success);
        EXPECT_NE(missing.error.find("No module named 'no_such_package_here'"), std::string::npos) << missing.error;
    });
}

// Uses its own io_context instead of runAsync, because several starts and runs have to be pending
// at the same time.
TEST(PythonRuntime, ConcurrentStartsShareOneWorkerAndRunsKeepArrivalOrder)
{
    asio::io_context context;
    PythonRuntime python(context.get_executor(), testConfig());
    int started = 0;
    // Nothing executes until context.run(), so all three starts and all three runs are already
    // spawned when the first of them begins.
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(context, python.initialize(), [&](std::exception_ptr e) {
            EXPECT_FALSE(e);
            ++started;
        });
    // Sized up front, since each completion handler writes to its own index, in whatever order the
    // handlers are called.
    std::vector<PythonRunResult> results(3);
    int finished = 0;
    // The first run sleeps for 0.3 s before it creates the list. If a later run overtook it,
    // append would raise NameError; if the last two swapped, the list would not read 1, 2, 3.
    const char* codes[] = {"import time\ntime.sleep(0.3)\norder = [1]", "order.append(2)", "order.append(3)\norder"};
    // The handlers capture i by value, as they run long after the loop has ended.
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(context, python.execute(codes[i], {}, nullptr),
                       [&, i](std::exception_ptr e, PythonRunResult r) {
                           EXPECT_FALSE(e);
                           results[i] = std::move(r);
                           if (++finished == 3)
                               context.stop(); // the worker stays alive, so the context never runs dry
                       });
    context.run();
    // The context stops at the third finished run, so this also shows that every start had
    // completed by then.
    EXPECT_EQ(started, 3);
    EXPECT_EQ(python.workerStarts(), 1);
    for (const auto& result : results)
        EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(results[2].returnValue, Json({1, 2, 3}));
}

// A time-out is reported as an ordinary failed result, not as an exception, and costs the worker
// its process. The runtime itself stays usable.
TEST(PythonRuntime, AnEndlessLoopTimesOutAndTheNextRunGetsANewWorker)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        PythonRuntime python(executor, testConfig(1500ms));
        // Starting explicitly gives workerPid a value before it is dereferenced, and a pid to look
        // for after the time-out.
        co_await python.initialize();
        pid_t first = *python.workerPid();
        auto running5 = python.execute("while True:\n    pass");
        auto looped = co_await std::move(running5);
        EXPECT_FALSE(looped.success);
        EXPECT_EQ(looped.error, "Execution timed out after 1500ms");
        EXPECT_EQ(looped.output, "");
        // Checked directly after the await, without polling: the old process must be gone by the
        // time the result is handed over.
        EXPECT_FALSE(processExists(first));
        auto running6 = python.execute("6 * 7");
        auto next = co_await std::move(running6);
        EXPECT_TRUE(next.success) << next.error;
        EXPECT_EQ(next.returnValue, 42);
        // One start came from initialize and one from the run after the time-out.
        EXPECT_EQ(python.workerStarts(), 2);
    });
}

// Cancelling a run that has already begun reaches the caller as an exception with
// operation_aborted, unlike a time-out, and ends the worker's process.
TEST(PythonRuntime, ACancelledRunKillsItsJobAndLeavesNoProcessBehind)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        PythonRuntime python(executor, testConfig());
        co_await python.initialize();
        // This pid belongs to the process above the sandbox's init, so init, the Python worker and
        // the job's child make three descendants.
        pid_t worker = *python.workerPid();
        auto cancel = CancelSource::create();
        // The job starts a child of its own: the sandbox's init, the worker and that child.
        auto job = "import subprocess, time\n"
                   "child = subprocess.Popen(['/usr/bin/python3', '-c', 'import time; time.sleep(120)'])\n"
                   "time.sleep(120)";
        asio::steady_timer poll(executor);
        // The lambda is passed uncalled, so co_spawn keeps it, and with it the captured
        // references, for as long as the coroutine runs. The locals it refers to belong to the
        // outer coroutine, which is waiting on the job meanwhile.
        asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
            // Waits at most 600 times 20 ms, about 12 s, for the job to have its child running.
            // Cancelling earlier would not test the removal of a whole process tree.
            for (int i = 0; i < 600 && descendantsOf(worker).size() < 3; ++i) {
                poll.expires_after(20ms);
                co_await poll.async_wait(asio::use_awaitable);
            }
            EXPECT_EQ(descendantsOf(worker).size() >= 3, true) << "the job's child should be running";
            // Cancels even if the child never appeared, so a failed expectation does not leave the
            // test waiting for the 120 s sleep.
            cancel->cancel();
        }, asio::detached);
        bool aborted = false;
        try {
            auto running7 = python.execute(job, {}, cancel);
            co_await std::move(running7);
        } catch (const boost::system::system_error& e) {
            // A system_error with another code leaves the flag false, and so does a run that
            // returns normally.
            aborted = e.code() == asio::error::operation_aborted;
        }
        EXPECT_TRUE(aborted);
        EXPECT_FALSE(processExists(worker));
        EXPECT_TRUE(descendantsOf(worker).empty());
        // An empty pid says that no worker is held now; the next run has to start one.
        EXPECT_FALSE(python.workerPid().has_value());
        auto running8 = python.execute("'still works'");
        auto next = co_await std::move(running8);
        EXPECT_EQ(next.returnValue, "still works") << next.error;
    });
}

// Covers the other moment of cancelling: the run still waits behind another one, so it must be
// dropped without disturbing the run in progress.
TEST(PythonRuntime, ARunCancelledWhileQueuedNeverRuns)
{
    asio::io_context context;
    PythonRuntime python(context.get_executor(), testConfig());
    auto cancel = CancelSource::create();
    bool aborted = false;
    PythonRunResult first;
    // Both runs count, whether they finish or fail, and the second completion stops the context.
    // The worker stays alive, so run() would not return by itself.
    int finished = 0;
    asio::co_spawn(context, python.execute("import time\ntime.sleep(0.5)\n'first'", {}, nullptr),
                   [&](std::exception_ptr, PythonRunResult r) {
                       first = std::move(r);
                       if (++finished == 2)
                           context.stop();
                   });
    asio::co_spawn(context, python.execute("queued_ran = True", {}, cancel),
                   [&](std::exception_ptr e, PythonRunResult) {
                       // The result argument means nothing when an exception is set, so only the
                       // presence of the exception is recorded.
                       aborted = e != nullptr;
                       if (++finished == 2)
                           context.stop();
                   });
    // Fires after 100 ms, while the first run still has most of its 0.5 s sleep ahead and the
    // second is queued behind it.
    asio::steady_timer later(context, 100ms);
    later.async_wait([&](auto) { cancel->cancel(); });
    context.run();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(first.returnValue, "first") << first.error;
    PythonRunResult seen;
    // Asks Python itself whether the cancelled code left its variable behind, as shared globals
    // would show it.
    asio::co_spawn(context, python.execute("'queued_ran' in globals()", {}, nullptr),
                   [&](std::exception_ptr, PythonRunResult r) {
                       seen = std::move(r);
                       context.stop();
                   });
    // A stopped io_context returns from run() at once until restart() is called, so without this
    // line the last run would never be carried out.
    context.restart();
    context.run();
    EXPECT_EQ(seen.returnValue, false) << seen.error;
}

// Puts a readable key file in a temporary home and a listening socket on loopback, then has Python
// try to reach both from inside the sandbox.
TEST(PythonRuntime, TheSandboxKeepsOutTheHomeFolderAndTheNetwork)
{
    TempFolder home;
    std::filesystem::create_directories(home.path() / ".ssh");
    const std::string secret = "PRIVATE-KEY-7f3a";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any run could look for it.
    std::ofstream(home.path() / ".ssh" / "id_ed25519") << secret;
    const char* savedHome = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    std::string restoreHome = savedHome ? savedHome : "";
    ::setenv("HOME", home.path().c_str(), 1);

    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        // A loopback server of the test's own, counting the connections it gets.
        asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
        int accepted = 0;
        // Accepts at most one connection, which is enough, as the expected count is zero.
        acceptor.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket) {
            if (!ec)
                ++accepted;
        });
        // The acceptor was bound to port 0, so the system picked a free port and the real number
        // has to be read back.
        auto port = acceptor.local_endpoint().port();

        PythonRuntime python(executor, testConfig());
        // The same file is named twice, by its full path and through the tilde, so both a direct
        // path and the home lookup are tried.
        Json paths = {(home.path() / ".ssh" / "id_ed25519").string(), "~/.ssh/id_ed25519"};
        PythonExecuteOptions options;
        options.globals = {{"paths", paths}, {"port", port}};
        auto running9 = python.execute(
            "import os, socket\n"
            "seen = []\n"
            "for p in paths:\n"
            "    try:\n"
            "        seen.append(open(os.path.expanduser(p)).read())\n"
            "    except OSError as e:\n"
            "        seen.append(type(e).__name__)\n"
            "try:\n"
            "    socket.create_connection(('127.0.0.1', port), timeout=3).close()\n"
            "    seen.append('connected')\n"
            "except OSError as e:\n"
            "    seen.append(type(e).__name__)\n"
            "seen.append(os.environ.get('HOME'))\n"
            "seen",
            options);
        auto result = co_await std::move(running9);
        EXPECT_TRUE(result.success) << result.error;
        // Entries follow the order of the script: two file attempts, the connection, then HOME.
        // The missing files show that the folder is not mounted, the refusal that loopback inside
        // the sandbox is not the host's, and the null that HOME is not passed in.
        EXPECT_EQ(result.returnValue, Json({"FileNotFoundError", "FileNotFoundError", "ConnectionRefusedError", nullptr}));
        EXPECT_EQ(dumpJson(result.returnValue).find(secret), std::string::npos);
        // Closing completes the pending accept with an error, which its handler does not count.
        acceptor.close();
        EXPECT_EQ(accepted, 0);
    });
    ::setenv("HOME", restoreHome.c_str(), 1);
}

// Each case exhausts a limit inside the shared worker, which must turn it into a Python error,
// shed any extra processes and then serve a plain run.
TEST(PythonRuntime, ForkBombsAndMemoryHogsEndInAClearErrorAndTheWorkerGoesOn)
{
    struct Case {
        const char* name;
        const char* code;
        const char* errorPart;
    };
    // A refused fork gives the system's text for EAGAIN. The single hog asks for 16 GiB at once,
    // while the growing one adds 64 MiB blocks: eight would already fill the 512 MiB set below, so
    // it fails before that.
    const std::vector<Case> cases = {
        {"fork bomb", "import os\nwhile True:\n    os.fork()", "Resource temporarily unavailable"},
        {"memory hog", "hog = bytearray(16 * 1024 ** 3)", "MemoryError"},
        {"growing memory hog", "hog = []\nwhile True:\n    hog.append(bytearray(64 * 1024 ** 2))", "MemoryError"},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        // A minute leaves room for the limits to act first; otherwise the error would be the
        // time-out text and not the expected one.
        auto config = testConfig(60'000ms);
        // Filling memory is slow on a busy machine: a smaller space ends the growing hog sooner.
        config.sandbox.limits.addressSpaceBytes = int64_t{512} * 1024 * 1024;
        PythonRuntime python(executor, config);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto running10 = python.execute(c.code);
            auto result = co_await std::move(running10);
            EXPECT_FALSE(result.success);
            EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
            auto worker = python.workerPid();
            EXPECT_TRUE(worker.has_value());
            // Only the sandbox's init and the worker remain.
            if (worker) {
                // Two is the resting size of the tree, so a higher count would mean that forked
                // processes outlived the run.
                EXPECT_LE(descendantsOf(*worker).size(), 2u);
            }
            // Globals persist between runs, so the growing list is still held after its
            // MemoryError. Dropping it gives the worker its address space back for the next cases.
            auto running11 = python.execute("hog = None\n'fine'");
            auto next = co_await std::move(running11);
            EXPECT_EQ(next.returnValue, "fine") << next.error;
        }
    });
}

// Tries to write far more than each mount may hold, and expects the file system to refuse while
// the run itself still succeeds.
TEST(PythonRuntime, EveryWritableMountIsBoundedAndScratchIsEmptiedAfterEachRun)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        auto config = testConfig();
        // With files of 4 MB, 16 MB has room for at most four and the 8 MB of shared memory for at
        // most two, so the 64 MB that fill attempts can never fit.
        config.sandbox.limits.tmpBytes = int64_t{16} * 1024 * 1024;
        config.sandbox.limits.scratchBytes = int64_t{16} * 1024 * 1024;
        config.sandbox.limits.sharedMemoryBytes = int64_t{8} * 1024 * 1024;
        PythonRuntime python(executor, config);
        // Each place gets up to 64 MB in files of 4 MB, until the first error.
        auto filling = python.execute(
            "import errno, os\n"
            "def fill(folder):\n"
            "    try:\n"
            "        for i in range(16):\n"
            "            with open(os.path.join(folder, 'fill-%d' % i), 'wb') as f:\n"
            "                f.write(b'x' * (4 * 1024 * 1024))\n"
            "        return 'wrote 64 MB'\n"
            "    except OSError as e:\n"
            "        return errno.errorcode[e.errno]\n"
            "{folder: fill(folder) for folder in ['/dev', '/dev/shm', '/tmp', '/scratch', '.']}");
        auto filled = co_await std::move(filling);
        EXPECT_TRUE(filled.success) << filled.error;
        // /dev itself is read-only although /dev/shm beneath it can be written. The current folder
        // reports no space because it is /scratch, which the entry before it has just filled.
        EXPECT_EQ(filled.returnValue,
                  Json({{"/dev", "EROFS"}, {"/dev/shm", "ENOSPC"}, {"/tmp", "ENOSPC"}, {"/scratch", "ENOSPC"},
                        {".", "ENOSPC"}}));
        auto listing = python.execute("import os\nsorted(os.listdir('/scratch')), os.getcwd()");
        auto listed = co_await std::move(listing);
        // The Python tuple comes back as a JSON array: an empty listing, then the working folder.
        EXPECT_EQ(listed.returnValue, Json({Json::array(), "/scratch"})) << listed.error;
        // Still the first worker, so scratch was emptied by clearing it between runs and not by a
        // fresh start.
        EXPECT_EQ(python.workerStarts(), 1);
    });
}

// Memory kept in globals survives a run, so a worker left above restartAboveBytes is given up, and
// the user's variables go with it.
TEST(PythonRuntime, AWorkerThatStaysLargeAfterARunIsRestartedBeforeTheNext)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        auto config = testConfig();
        config.restartAboveBytes = int64_t{128} * 1024 * 1024;
        PythonRuntime python(executor, config);
        auto small = python.execute("kept = [1, 2, 3]\nlen(kept)");
        auto first = co_await std::move(small);
        EXPECT_TRUE(first.success) << first.error;
        // Holds 256 MiB in a global, twice the 128 MiB threshold, so the size remains after the
        // run has ended. The small list before it stayed far below.
        auto growing = python.execute("kept = b'x' * (256 * 1024 * 1024)\nprint('held')");
        auto grown = co_await std::move(growing);
        EXPECT_TRUE(grown.success) << grown.error;
        // The run still succeeds, and a note is added to its output after an empty line. Only the
        // start of the note is compared.
        EXPECT_TRUE(grown.output.starts_with("held\n\n[The Python worker held ")) << grown.output;
        // The old worker is already gone when the result arrives; its replacement comes with the
        // next run, which is why the start count reaches 2 only below.
        EXPECT_FALSE(python.workerPid().has_value());
        auto asking = python.execute("'kept' in globals()");
        auto after = co_await std::move(asking);
        EXPECT_EQ(after.returnValue, false) << after.error;
        EXPECT_EQ(python.workerStarts(), 2);
    });
}

// Output beyond the limit is shortened to its start and its end with a note between them, without
// failing the run or losing its value.
TEST(PythonRuntime, HugeOutputComesBackCutWithANoteAndTheWorkerGoesOn)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        PythonRuntime python(executor, testConfig());
        // A first small run brings the worker up, so its pid can be compared after the flood.
        auto warming = python.execute("1");
        co_await std::move(warming);
        const pid_t worker = *python.workerPid();
        // 100 MB on stdout and a last line, then a line on stderr that no longer fits.
        auto printing =
            python.execute("import sys\nprint('x' * (100 * 1024 * 1024))\nprint('done')\nsys.stderr.write('late')\n7");
        auto printed = co_await std::move(printing);
        EXPECT_TRUE(printed.success) << printed.error;
        EXPECT_EQ(printed.returnValue, 7);
        // The end of the flood is kept too, so a test's last line is still seen.
        const std::string head(20'000, 'x');
        // 1994 + 1 + 4 gives the 1999 characters named in the note. The total there is 104857600
        // for the flood, 1 for its newline, 5 for 'done' and its newline, and 4 for 'late',
        // together 104857610.
        const std::string tail = std::string(1'994, 'x') + "\ndone";
        EXPECT_EQ(printed.output,
                  head + "\n\n[Output cut to its first 20000 and last 1999 of 104857610 characters.]\n\n" + tail)
            << printed.output.size() << " characters";
        auto next = python.execute("print('next')");
        auto after = co_await std::move(next);
        EXPECT_EQ(after.output, "next") << after.error;
        // An unchanged pid shows that the same process handled the flood and the run after it.
        EXPECT_EQ(python.workerPid(), worker);
        EXPECT_EQ(python.workerStarts(), 1);
    });
}

// Return values are not shortened as printed output is: one over the cap fails the run and costs
// the worker.
TEST(PythonRuntime, AReturnValueOverTheAnswerCapFailsTheRunAndANewWorkerServesTheNext)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        PythonRuntime python(executor, testConfig());
        auto returning = python.execute("'x' * (70 * 1024 * 1024)");
        auto returned = co_await std::move(returning);
        EXPECT_FALSE(returned.success);
        // Set because the runtime could not deliver the answer; the Python code itself raised
        // nothing.
        EXPECT_TRUE(returned.runtimeFailure);
        EXPECT_EQ(returned.error,
                  "The run's answer was over 64 MB, more than a run may return; the Python worker was restarted.");
        auto next = python.execute("6 * 7");
        auto after = co_await std::move(next);
        EXPECT_EQ(after.returnValue, 42) << after.error;
        EXPECT_EQ(python.workerStarts(), 2);
    });
}

// An isolated run sees neither the session's globals nor its changes to modules, and its death
// must not touch the shared worker.
TEST(PythonRuntime, AnIsolatedRunSharesNothingAndHasLimitsOfItsOwn)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        // The 20 s run time-out lies well above the 1 s CPU limit of the isolated runs, so the
        // endless loop has to meet the CPU limit first.
        PythonRuntime python(executor, testConfig(20'000ms));
        auto sharing = python.execute("session_name = 'mine'\n1");
        auto shared = co_await std::move(sharing);
        EXPECT_TRUE(shared.success) << shared.error;
        PythonExecuteOptions isolated;
        // The first value becomes the code's __name__, the second its CPU limit in seconds, as the
        // expected results below show.
        isolated.isolated = PythonExecuteOptions::Isolation{"__check__", 1};
        struct Case {
            const char* name;
            const char* code;
            bool success;
            Json returnValue;
            // Tells a failure of the code, such as a failed assertion, from a process that ended
            // without giving an answer.
            bool runtimeFailure;
            const char* errorPart;
        };
        // The main block calls input() only under the name '__main__', so with '__check__' it is
        // skipped. The patching row spoils json.dumps and sets a global on purpose; the check
        // after the loop looks for traces of both.
        const std::vector<Case> cases = {
            {"sees none of the session", "'session_name' in globals(), __name__", true, Json({false, "__check__"}),
             false, ""},
            {"a main block stays out", "if __name__ == '__main__':\n    input()\n'loaded'", true, "loaded", false, ""},
            {"defines and patches for itself", "import json\njson.dumps = None\nleaked = 1\n'patched'", true,
             "patched", false, ""},
            {"an assertion fails the run", "assert 1 == 2, 'one is not two'", false, nullptr, false, "one is not two"},
            {"an endless loop meets its own CPU limit", "while True:\n    pass", false, nullptr, true,
             "The run's process ended without an answer: it reached its CPU limit of 1 s."},
            {"a process that kills itself is no failed test", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)",
             false, nullptr, true, "it was killed by signal 9"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto running = python.execute(c.code, isolated);
            auto result = co_await std::move(running);
            EXPECT_EQ(result.success, c.success) << result.error;
            EXPECT_EQ(result.returnValue, c.returnValue);
            EXPECT_EQ(result.runtimeFailure, c.runtimeFailure);
            EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
        }
        // Back in the shared session: the leaked name is absent, json.dumps is intact and
        // session_name still has its value from before the isolated runs.
        auto checking = python.execute("import json\n'leaked' in globals(), json.dumps is None, session_name");
        auto session = co_await std::move(checking);
        EXPECT_EQ(session.returnValue, Json({false, false, "mine"})) << session.error;
        // Two of the isolated processes were ended from outside Python, and still the shared
        // worker was never replaced.
        EXPECT_EQ(python.workerStarts(), 1);
    });
}

// A sandbox that cannot start is reported by a thrown CoreError, not by a failed result, because
// no code was run at all.
TEST(PythonRuntime, WithoutTheSandboxStatusIsErrorAndEveryRunThrowsTheSameText)
{
    TempFolder folder;
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        auto config = testConfig();
        // Points into a fresh, empty folder, so the sandbox program cannot exist there.
        config.sandbox.bubblewrap = (folder.path() / "no-bwrap-here").string();
        PythonRuntime python(executor, config);
        std::vector<std::string> errors;
        // The second run checks that the failure is remembered with the same text.
        for (int i = 0; i < 2; ++i) {
            try {
                auto running12 = python.execute("1 + 1");
                co_await std::move(running12);
            } catch (const CoreError& e) {
                EXPECT_EQ(e.code(), "python_unavailable");
                errors.push_back(e.what());
            }
        }
        EXPECT_EQ(errors.size(), 2u);
        // The texts are indexed below, so the test must leave if one is missing. ASSERT_EQ
        // contains a plain return, which a coroutine does not allow, hence the separate check with
        // co_return.
        if (errors.size() != 2)
            co_return;
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_NE(errors[0].find("The Python sandbox could not start: cannot start the sandbox program"),
                  std::string::npos)
            << errors[0];
        EXPECT_EQ(statusText(python.status()), "error");
        // The failed start counts as one, and the second run did not try another.
        EXPECT_EQ(python.workerStarts(), 1);
    });
}

} // namespace
} // namespace zornes::tools::code
