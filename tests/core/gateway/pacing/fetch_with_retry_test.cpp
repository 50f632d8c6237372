/*
 * Runs `fetchWithRetry` against a local fake server with scripted replies and checks the final
 * status, the number of requests and the exact waits. Time, randomness and sleeping are passed in
 * through the options: the clock and the random value are fixed, and a recording sleeper notes
 * each wait and returns at once, so the tests run quickly and repeatably. The same setup covers
 * throttling, server errors, a streamed body, a closed port and cancellation.
 */
#include "core/gateway/pacing/fetch_with_retry.hpp"

#include "core/foundation/logger.hpp"
#include "core/gateway/gateway_types.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

namespace zornes::gateway {
namespace {

using fakes::FakeProvider;
using fakes::ScriptedResponse;
using fakes::runAsync;
namespace asio = boost::asio;

/// Records every wait instead of sleeping.
struct RecordingSleeper {
    // Milliseconds, in the order asked for. The vector lives outside the coroutine, so it can
    // still be read after the fetch has thrown.
    std::vector<int64_t> waits;
    // Null for ordinary runs. When set, the first wait triggers this signal and then hangs until
    // it is cut short.
    CancelSignal cancelDuringWait;

    // The returned function captures `this`, so the RecordingSleeper must outlive the fetch that
    // uses it.
    Sleeper sleeper()
    {
        return [this](std::chrono::milliseconds duration) -> asio::awaitable<void> {
            waits.push_back(duration.count());
            if (cancelDuringWait) {
                // Someone else cancels while this wait is suspended.
                auto executor = co_await asio::this_coro::executor;
                // Posted rather than called directly, so the cancel runs only once this coroutine
                // is suspended on the timer below. The handler holds its own copy of the signal.
                asio::post(executor, [signal = cancelDuringWait] { signal->cancel(); });
                // The hour is not meant to pass: cancellation has to end the wait, and if it did
                // not, the test would hang instead of passing by luck.
                asio::steady_timer timer(executor, std::chrono::hours(1));
                co_await timer.async_wait(asio::use_awaitable);
            }
        };
    }
};

// Milliseconds since the epoch, equal to 15 Jan 2027 08:00:00 GMT; the date case builds on it.
const int64_t NOW = 1'800'000'000'000;

// With the random value held at 0.5, the waits without a Retry-After come out as 400, 800 and
// 1600.
Sources fixedSources()
{
    return Sources{[] { return NOW; }, [] { return 0.5; }};
}

// One scripted exchange. Each retry is preceded by one wait, so `expectedRequests` is one more
// than the number of `expectedWaits`.
struct RetryCase {
    const char* name;
    std::vector<ScriptedResponse> script;
    int expectedStatus;
    std::size_t expectedRequests;
    std::vector<int64_t> expectedWaits;
};

TEST(FetchWithRetry, RetriesThrottledAndFailingResponsesAsTheServerAsks)
{
    std::vector<RetryCase> cases;
    cases.push_back({"429 with Retry-After then success",
                     {fakes::rateLimited("2"), ScriptedResponse::text(200, "fine")}, 200, 2, {2000}});
    // Four attempts mean three waits. When they are used up, the last 429 is returned to the
    // caller and not thrown.
    cases.push_back({"plain 429 tried four times", {fakes::rateLimited(), fakes::rateLimited(), fakes::rateLimited(), fakes::rateLimited()},
                     429, 4, {400, 800, 1600}});
    // The same status as the row above, but the body speaks of quota, which waiting will not cure;
    // so there is one request and no wait.
    cases.push_back({"quota 429 is not retried", {fakes::openAiQuotaError()}, 429, 1, {}});
    cases.push_back({"gemini quota marker is not retried", {fakes::geminiQuotaError()}, 429, 1, {}});
    cases.push_back({"404 is returned at once", {ScriptedResponse::text(404, "nope")}, 404, 1, {}});
    cases.push_back({"Retry-After 30 s waits 8 s", {fakes::rateLimited("30"), ScriptedResponse::text(200, "ok")}, 200, 2, {8000}});
    // A zero wait still goes through the sleeper and is recorded as 0, unlike an empty list, which
    // means no retry.
    cases.push_back({"Retry-After 0 retries at once", {fakes::rateLimited("0"), ScriptedResponse::text(200, "ok")}, 200, 2, {0}});
    // Only a placeholder for the header and the waits; the block below fills in both.
    cases.push_back({"Retry-After as a date", {fakes::rateLimited("Fri, 15 Jan 2027 08:00:03 GMT"), ScriptedResponse::text(200, "ok")},
                     200, 2, {}});
    cases.push_back({"502 then 503 then success",
                     {fakes::serverError(502), fakes::serverError(503), ScriptedResponse::text(200, "ok")}, 200, 3, {400, 800}});
    cases.push_back({"500 persists", {fakes::serverError(), fakes::serverError(), fakes::serverError(), fakes::serverError()},
                     500, 4, {400, 800, 1600}});
    // The date case: the wait is the date minus now, capped.
    {
        int64_t date = NOW + 3000;
        // The header counts in whole seconds, and NOW is a whole second, so no part of the 3000 ms
        // is lost.
        std::time_t seconds = date / 1000;
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        // Index 7 is the date case by its position in the list, so a case inserted before it would
        // shift the target.
        cases[7].script[0] = fakes::rateLimited(text);
        cases[7].expectedWaits = {3000};
    }

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        for (auto& response : c.script)
            fake.enqueue("/v1/chat/completions", response);
        RecordingSleeper sleeper;
        Sources sources = fixedSources();
        std::vector<log::LogLine> lines;
        // The sink is global and this one writes to the local `lines`, so the previous sink is put
        // back before `lines` goes out of scope.
        auto previous = log::setSink([&](const log::LogLine& line) { lines.push_back(line); });
        auto [status, body] = runAsync([&](auto executor) -> asio::awaitable<std::pair<int, std::string>> {
            net::HttpClient client(executor);
            // The query carries a key on purpose: the log message expected below ends the URL at
            // the path, so the key must not reach the log.
            net::HttpRequest request{.method = "POST", .url = fake.baseUrl() + "/v1/chat/completions?key=AIzaHidden"};
            request.body = "{}";
            FetchOptions options;
            options.sources = &sources;
            options.sleep = sleeper.sleeper();
            auto response = co_await fetchWithRetry(client, request, options);
            // The body is read inside the coroutine, while the client is still alive.
            co_return std::pair{response.status, co_await response.text()};
        });
        log::setSink(previous);
        EXPECT_EQ(status, c.expectedStatus);
        EXPECT_EQ(fake.requestCount(), c.expectedRequests);
        EXPECT_EQ(sleeper.waits, c.expectedWaits);
        // The caller still reads the body of a returned failure.
        EXPECT_FALSE(body.empty());
        // Only the persisting 500 writes a log line. The 429 that also fails four times stays
        // silent.
        bool persisted = status == 500;
        ASSERT_EQ(lines.size(), persisted ? 1u : 0u);
        if (persisted) {
            EXPECT_EQ(lines[0].prefix, "[retry]");
            EXPECT_EQ(lines[0].message, "500 persisted after 4 attempts at " + fake.baseUrl() +
                                            "/v1/chat/completions\n  body: "
                                            "{\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}");
        }
    }
}

// After a 503 has been retried, the streaming response must be handed over unread, so the caller
// can consume it as it arrives.
TEST(FetchWithRetry, StreamedSuccessStillHasItsBodyToRead)
{
    FakeProvider fake;
    fake.enqueue("/stream", fakes::serverError(503));
    fake.enqueue("/stream", ScriptedResponse::sse({"one", "two"}));
    RecordingSleeper sleeper;
    Sources sources = fixedSources();
    auto [pending, body] = runAsync([&](auto executor) -> asio::awaitable<std::pair<bool, std::string>> {
        net::HttpClient client(executor);
        net::HttpRequest request{.url = fake.baseUrl() + "/stream"};
        FetchOptions options{.streaming = true, .sources = &sources, .sleep = sleeper.sleeper()};
        auto response = co_await fetchWithRetry(client, request, options);
        // Has to be asked before `text()`, which reads the body to its end.
        bool wasPending = response.bodyPending();
        co_return std::pair{wasPending, co_await response.text()};
    });
    EXPECT_TRUE(pending);
    EXPECT_EQ(body, "data: one\n\ndata: two\n\n");
    EXPECT_EQ(sleeper.waits, std::vector<int64_t>{400});
}

TEST(FetchWithRetry, NetworkErrorsAreRetriedThenThrown)
{
    // Learns a port from a fake server that is destroyed at the end of the inner scope. Nothing
    // should be listening there afterwards, so connecting fails.
    uint16_t closedPort;
    {
        FakeProvider gone;
        closedPort = gone.port();
    }
    RecordingSleeper sleeper;
    Sources sources = fixedSources();
    try {
        runAsync([&](auto executor) -> asio::awaitable<void> {
            net::HttpClient client(executor);
            net::HttpRequest request{.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/v1"};
            FetchOptions options{.sources = &sources, .sleep = sleeper.sleeper()};
            co_await fetchWithRetry(client, request, options);
        });
        // Reached only if the fetch returned normally; the error is expected to travel through
        // `runAsync` to the catch below.
        ADD_FAILURE() << "no error";
    } catch (const net::NetworkError& e) {
        EXPECT_EQ(e.failure(), net::NetworkFailure::Connect);
    }
    // Three waits show that the connection was tried four times before the error was let out.
    EXPECT_EQ(sleeper.waits, (std::vector<int64_t>{400, 800, 1600}));
}

TEST(FetchWithRetry, CancellationEndsAttemptsAndWaitsWithAborted)
{
    struct Case {
        const char* name;
        bool cancelBefore;
        std::size_t expectedRequests;
    };
    // Cancelled beforehand, no request may leave. Cancelled during the wait after the first 429,
    // the count stays at 1 and the queued "late" reply is not fetched.
    const Case cases[] = {{"cancelled before", true, 0}, {"cancelled while waiting", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        fake.enqueue("/x", fakes::rateLimited());
        fake.enqueue("/x", ScriptedResponse::text(200, "late"));
        auto signal = CancelSource::create();
        if (c.cancelBefore)
            signal->cancel();
        RecordingSleeper sleeper;
        // The same signal is given to the sleeper and to the fetch, so cancelling inside the wait
        // is what the fetch observes. When it was cancelled beforehand, no request is made and
        // this has no effect.
        sleeper.cancelDuringWait = signal;
        Sources sources = fixedSources();
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                net::HttpClient client(executor);
                net::HttpRequest request{.url = fake.baseUrl() + "/x"};
                FetchOptions options{.signal = signal, .sources = &sources, .sleep = sleeper.sleeper()};
                co_await fetchWithRetry(client, request, options);
            });
            ADD_FAILURE() << "no error";
        } catch (const CancelledError& e) {
            // Both moments of cancellation must look the same to the caller: a CancelledError
            // reading "Aborted", not a network error or the 429.
            EXPECT_STREQ(e.what(), "Aborted");
        }
        EXPECT_EQ(fake.requestCount(), c.expectedRequests);
    }
}

} // namespace
} // namespace zornes::gateway
