// Outside documents parsed in the sandboxed document worker: a hostile PDF is
// stopped at the worker's limits and reads as the tool's failure while this
// process's memory stays put; a job past the memory cap kills its worker; a
// cancel kills the worker; the caps on a split's output, on a call's pixels
// and the OCR engines' codes.
#include "tool_fixtures.hpp"

#include "core/foundation/worker_pool.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/tools/agent_tool_executor.hpp"
#include "core/tools/documents/document_workers.hpp"
#include "core/tools/files/file_tools.hpp"
#include "core/tools/files/ocr_operation.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <fstream>

namespace zornes::tools {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using gateway::ToolOutput;

/// This process's resident bytes.
int64_t residentBytes()
{
    // The kernel counts both figures in pages: the first is the whole address space and is read
    // only to get past it. Unread fields stay 0, so a missing file gives 0 bytes.
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    int64_t resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A killed process that its parent has not yet reaped keeps its /proc entry in state Z, so that
// state counts as dead; a mere look for the directory would call it alive.
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself hold spaces or a ")", so the state is
    // found from the last one: in "42 (a) b) S 1" it is the S two characters further on. A process
    // that is gone leaves the line empty, which ends as false.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// Limits a hostile parse soon meets: 512 MB, 3 s of CPU and of wall clock.
documents::DocumentWorkerConfig tightConfig()
{
    documents::DocumentWorkerConfig config = documents::defaultDocumentWorkerConfig();
    // The product is computed in 64 bits, as the field may take sizes that an int cannot hold.
    config.sandbox.addressSpaceBytes = int64_t{512} * 1024 * 1024;
    config.cpuSecondsPerJob = 3;
    config.jobTimeout = 3s;
    return config;
}

// Runs the file tools through the real executor with document workers under a chosen config. Each
// test has its own workers, while the calls inside one test share them, which is what lets a test
// watch a worker being kept or dropped.
class DocumentWorkersTest : public ::testing::Test {
protected:
    // Derived fixtures hand in their own config and limits here; without them the tight limits and
    // the default file limits apply.
    explicit DocumentWorkersTest(documents::DocumentWorkerConfig config = tightConfig(), FileLimits limits = {})
        : m_documents(m_context.get_executor(), std::move(config))
    {
        // Registration needs the pool and the executor, which are declared after the workers, so
        // it waits for the body, where every member exists.
        addFileTools(m_executor.operations(), m_pool, m_documents, limits);
    }

    // One call's outcome: on a throw only the error is set and the output stays as constructed.
    struct Run {
        ToolOutput output;
        std::string error;
    };

    // Drives one call to its end on the fixture's context and turns an exception into text, so
    // that a test can compare messages and go on to its next call.
    Run run(const std::string& type, Json payload, CancelSignal signal = nullptr)
    {
        Run result;
        try {
            result.output = fakes::runAsyncOn(m_context, [&](auto) -> boost::asio::awaitable<ToolOutput> {
                // The task takes its own copy of the payload, which leaves the caller's Json
                // usable for another run.
                auto running = m_executor.executeTask(gateway::ToolTask{type, payload, signal});
                co_return co_await std::move(running);
            });
        } catch (const std::exception& error) {
            result.error = error.what();
        }
        return result;
    }

    // Declared first because the workers are built from its executor; members go in reverse order,
    // so it is also destroyed last.
    boost::asio::io_context m_context;
    documents::DocumentWorkers m_documents;
    core::WorkerPool m_pool{2};
    AgentToolExecutor m_executor;
};

TEST_F(DocumentWorkersTest, AHostilePdfStopsAtItsLimitAsTheToolsFailureAndTheNextCallIsServed)
{
    const Json hostile = Json{{"input", fileArg("hostile.pdf", hostilePdf(1'000'000), "application/pdf")}};
    // Measured once the hostile document is built, so the test's own copy of it does not count as
    // growth.
    const int64_t before = residentBytes();
    Run stopped = run("pdf_extract_text", hostile);
    // Only the start of the message is fixed: the reason after the colon depends on which limit
    // the parse meets first.
    EXPECT_EQ(stopped.error.rfind("The PDF \"hostile.pdf\" could not be read: ", 0), 0u) << stopped.error;
    // The worker may take up to 512 MB; growth of less than 200 MB here shows that the parse did
    // not happen in this process.
    EXPECT_LT(residentBytes() - before, int64_t{200} * 1024 * 1024);
    // A worker stopped at a limit must not be kept for later jobs.
    EXPECT_TRUE(m_documents.warmWorkerPids().empty());

    Run ordinary = run("pdf_extract_text", Json{{"input", fileArg("two.pdf", makePdf(2), "application/pdf")}});
    ASSERT_EQ(ordinary.error, "");
    EXPECT_EQ(ordinary.output.value["pages"], Json({"Page 1", "Page 2"}));
    // The worker that answered within its limits stays warm and serves the next call.
    ASSERT_EQ(m_documents.warmWorkerPids().size(), 1u);
    // The pid and the start count are compared together below: the same count rules out a new
    // process, the same pid shows which one answered.
    const pid_t warm = m_documents.warmWorkerPids().front();
    const int starts = m_documents.workerStarts();
    Run again = run("pdf_extract_text", Json{{"input", fileArg("one.pdf", makePdf(1), "application/pdf")}});
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(m_documents.workerStarts(), starts);
    EXPECT_EQ(m_documents.warmWorkerPids(), std::vector<pid_t>{warm});
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature and GCC through its own macro. The feature test sits in a
// nested #if because a compiler without __has_feature could not parse it in one expression with
// the defined() check.
#define ZORNES_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORNES_TEST_UNDER_ASAN 1
#endif

// Talks to the workers directly instead of through a tool, so the raw failure text and the worker
// counts can be checked. Three jobs run in turn: one under the cap, one over it, one after the
// kill.
TEST(DocumentWorkerMemoryCap, AJobPastTheCapFailsKillsItsWorkerAndTheNextJobGetsAFreshOne)
{
#ifdef ZORNES_TEST_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so a sanitized worker runs without "
                    "its address-space cap";
#endif
    boost::asio::io_context context;
    documents::DocumentWorkers workers(context.get_executor());
    const int64_t cap = workers.config().sandbox.addressSpaceBytes;
    // Pins the default at 1,073,741,824 bytes, the 1024 MB that the failure text below spells out;
    // a changed default has to change both.
    ASSERT_EQ(cap, int64_t{1} << 30);
    // Runs one allocating job and returns its answer and its failure text. A job the worker
    // answered gives an answer, even one that is not ok; only a worker failure fills the text, and
    // other exceptions leave the helper.
    auto allocate = [&](int64_t bytes) {
        std::string failure;
        std::optional<documents::DocumentAnswer> answer;
        fakes::runAsyncOn(context, [&](auto) -> boost::asio::awaitable<void> {
            try {
                auto running = workers.run(documents::DocumentJob{"test_allocate", Json{{"bytes", bytes}}, {}});
                answer = co_await std::move(running);
            } catch (const documents::DocumentWorkerFailure& error) {
                failure = error.what();
            }
        });
        return std::make_pair(answer, failure);
    };

    // Well under the cap: answered, and the worker stays warm.
    auto [small, none] = allocate(int64_t{64} << 20);
    // No answer at all means the worker failed; an answer that is not ok means it ran and refused
    // the job. The two are told apart before the skip below.
    ASSERT_TRUE(small) << none;
    if (!small->ok && small->code == "bad_input")
        GTEST_SKIP() << "this document worker has no allocating test job (built with ZORNES_E2E_AUTOMATION only)";
    ASSERT_TRUE(small->ok) << small->error;
    EXPECT_EQ(small->value.at("allocated"), int64_t{64} << 20);
    ASSERT_EQ(workers.warmWorkerPids().size(), 1u);
    const pid_t warm = workers.warmWorkerPids().front();
    const int starts = workers.workerStarts();

    // Twice the cap: the warm worker takes the job, breaches, and is killed, not kept.
    auto [over, failure] = allocate(2 * cap);
    EXPECT_FALSE(over);
    EXPECT_EQ(failure, "it needed more than the 1024 MB of memory it may use");
    // An unchanged count proves that the warm worker took the job; otherwise its death below would
    // say nothing about the breach.
    EXPECT_EQ(workers.workerStarts(), starts);
    EXPECT_FALSE(alive(warm));
    EXPECT_TRUE(workers.warmWorkerPids().empty());
    // The dead worker has to leave both lists, or a later job could be handed to it.
    EXPECT_TRUE(workers.busyWorkerPids().empty());

    // The next job starts a worker of its own and is answered.
    auto [next, again] = allocate(int64_t{1} << 20);
    ASSERT_TRUE(next) << again;
    EXPECT_EQ(workers.workerStarts(), starts + 1);
    ASSERT_EQ(workers.warmWorkerPids().size(), 1u);
    EXPECT_NE(workers.warmWorkerPids().front(), warm);
}

// Limits so wide, 300 seconds and 8 GB, that the hostile parse is still running when the cancel
// comes; under the tight ones it could end by itself first.
class UnhurriedDocumentWorkers : public DocumentWorkersTest {
protected:
    UnhurriedDocumentWorkers() : DocumentWorkersTest(unhurried()) {}
    // Static because it is called for the base class's argument, before this object exists.
    static documents::DocumentWorkerConfig unhurried()
    {
        documents::DocumentWorkerConfig config = documents::defaultDocumentWorkerConfig();
        config.jobTimeout = 300s;
        config.cpuSecondsPerJob = 300;
        config.sandbox.addressSpaceBytes = int64_t{8} * 1024 * 1024 * 1024;
        return config;
    }
};

TEST_F(UnhurriedDocumentWorkers, ACancelKillsTheWorkerAtOnce)
{
    auto signal = CancelSource::create();
    // Stays empty if no worker was ever seen busy, which the test then reports as a failure of its
    // own.
    std::optional<pid_t> busy;
    std::string error;
    fakes::runAsyncOn(m_context, [&](auto executor) -> boost::asio::awaitable<void> {
        // The watcher is spawned before the call is awaited: the outer coroutine is suspended in
        // that call, so something else on the same context has to send the cancel.
        boost::asio::co_spawn(
            executor,
            [&]() -> boost::asio::awaitable<void> {
                // Polls (bounded) until the job is in its worker, then cancels the run.
                boost::asio::steady_timer tick(executor);
                // At most 3000 waits of 10 ms, about 30 seconds. After that it cancels anyway, so
                // the test fails and does not hang.
                for (int i = 0; i < 3000 && m_documents.busyWorkerPids().empty(); ++i) {
                    tick.expires_after(10ms);
                    co_await tick.async_wait(boost::asio::use_awaitable);
                }
                if (!m_documents.busyWorkerPids().empty())
                    busy = m_documents.busyWorkerPids().front();
                signal->cancel("Run cancelled.");
            },
            boost::asio::detached);
        try {
            const Json hostile = Json{{"input", fileArg("hostile.pdf", hostilePdf(1'000'000), "application/pdf")}};
            auto running = m_executor.executeTask(gateway::ToolTask{"pdf_extract_text", hostile, signal});
            co_await std::move(running);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "Run cancelled.");
    ASSERT_TRUE(busy);
    EXPECT_FALSE(alive(*busy));
    EXPECT_TRUE(m_documents.busyWorkerPids().empty());
    EXPECT_TRUE(m_documents.warmWorkerPids().empty());
}

// Default workers with small file limits, so a refusal comes from the caps on the call and not
// from a tight worker.
class CappedDocumentWorkers : public DocumentWorkersTest {
protected:
    CappedDocumentWorkers() : DocumentWorkersTest(documents::defaultDocumentWorkerConfig(), capped()) {}
    static FileLimits capped()
    {
        FileLimits limits;
        limits.maxOutputBytes = 1024 * 1024;
        limits.maxCallPixels = 100'000;
        return limits;
    }
};

TEST_F(CappedDocumentWorkers, WhatACallMakesAndDecodesIsCapped)
{
    struct Case {
        const char* label;
        const char* type;
        Json payload;
        const char* error;
    };
    // 200 × 200 is 40,000 pixels: two images make 80,000 and fit under the 100,000, a third makes
    // 120,000, so the message names the third.
    const Json image = fileArg("a.png", makeImage(200, 200), "image/png");
    const std::vector<Case> cases = {
        // Each part keeps every page it names: three copies of 2,000 pages pass the 1 MB of output.
        {"a split whose parts add up past the output cap", "pdf_split",
         Json{{"input", fileArg("long.pdf", makePdf(2000), "application/pdf")},
              {"pageRanges", {"1-2000", "1-2000", "1-2000"}}},
         "The parts of \"long.pdf\" would be over 1 MB in all (each keeps what its pages use); splits past that are "
         "refused."},
        {"images whose pixels add up past the call's cap", "pdf_create",
         Json{{"inputs", {image, fileArg("b.png", makeImage(200, 200), "image/png"),
                          fileArg("c.png", makeImage(200, 200), "image/png")}}},
         "The images of one call may hold 100000 pixels in all; \"c.png\" goes past that, so the call is refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Run result = run(c.type, c.payload);
        EXPECT_EQ(result.error, c.error);
    }
    // Within the caps the same tools work.
    Run split = run("pdf_split", Json{{"input", fileArg("long.pdf", makePdf(2000), "application/pdf")},
                                      {"pageRanges", {"1-2", "3"}}});
    ASSERT_EQ(split.error, "");
    ASSERT_EQ(split.output.files.size(), 2u);
    const auto pages = readPdfPages(split.output.files[1].data);
    // The range "3" gives a part with that one page, and its text shows it is the third page and
    // not the first.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("Page 3"), std::string::npos);
    Run made = run("pdf_create", Json{{"inputs", {image, fileArg("b.png", makeImage(200, 200), "image/png")}}});
    EXPECT_EQ(made.error, "");
}

class SandboxlessDocumentWorkers : public DocumentWorkersTest {
protected:
    SandboxlessDocumentWorkers() : DocumentWorkersTest(noBubblewrap()) {}
    static documents::DocumentWorkerConfig noBubblewrap()
    {
        documents::DocumentWorkerConfig config = documents::defaultDocumentWorkerConfig();
        // A path with no program behind it, so the start of the sandbox fails the same way on
        // every machine.
        config.bubblewrap = "/nonexistent/bwrap";
        return config;
    }
};

TEST_F(SandboxlessDocumentWorkers, WithoutTheSandboxNothingIsParsedAndTheReasonIsSaid)
{
    // The image is small and valid, which leaves the missing sandbox as the only reason to fail;
    // there is no fallback that decodes it in this process.
    Run result = run("image_convert", Json{{"input", fileArg("p.png", makeImage(20, 10), "image/png")},
                                           {"targetFormat", "jpeg"}});
    EXPECT_EQ(result.error, "The image \"p.png\" could not be decoded: the document sandbox could not start: cannot "
                            "start the sandbox program (is bubblewrap installed?).");
}

TEST(OcrLanguages, EachLanguageIsNamedOnceAndOneEngineServesEverySpelling)
{
    // A repeated language is dropped and the first order kept: "eng+deu+eng" becomes "eng+deu",
    // while "chi_sim+eng" is not sorted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eng", "eng"},         {"eng+eng", "eng"},          {"eng+deu+eng", "eng+deu"},
        {"chi_sim+eng", "chi_sim+eng"}, {"../x", ""},        {"eng+", ""},
        {"", ""},
    };
    for (const auto& [given, normalized] : cases)
        EXPECT_EQ(normalizeOcrLanguages(given), normalized) << given;

    const InputFile image{"t.png", textImage("HELLO"), "image/png"};
    for (const char* lang : {"eng", "eng+eng", "eng+eng+eng"})
        EXPECT_NE(ocrImage(image, lang, FileLimits{}).value("text", "").find("HELLO"), std::string::npos) << lang;
    // The whole list is compared, so a second engine under the spelling "eng+eng" would fail here.
    EXPECT_EQ(loadedOcrEngines(), std::vector<std::string>{"eng"});
}

} // namespace
} // namespace zornes::tools
