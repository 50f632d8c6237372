#include "core/net/http_client.hpp"
#include "core/net/system_tls.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

namespace zornes::net {
namespace {

using fakes::FakeProvider;
using fakes::Framing;
using fakes::ScriptedChunk;
using fakes::ScriptedResponse;
using fakes::runAsync;
using namespace std::chrono_literals;
namespace asio = boost::asio;

ScriptedResponse framed(Framing framing, std::vector<std::string> pieces, std::chrono::milliseconds pause = 0ms)
{
    ScriptedResponse response;
    response.framing = framing;
    response.headers = {{"Content-Type", "text/plain"}, {"X-Fake", "yes"}};
    for (auto& piece : pieces)
        response.chunks.push_back({std::move(piece), pause});
    return response;
}

struct FramingCase {
    const char* name;
    Framing framing;
};

TEST(HttpClient, ReadsEveryFramingWholeAndInPieces)
{
    const FramingCase cases[] = {
        {"content-length", Framing::ContentLength},
        {"chunked", Framing::Chunked},
        {"close-delimited", Framing::CloseDelimited},
    };
    const std::vector<std::string> pieces = {"héllo ", "wörld ", "\xF0\x9F\x98\x80 end"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        fake.enqueue("/buffered", framed(c.framing, pieces));
        fake.enqueue("/streamed", framed(c.framing, pieces, 20ms));
        auto [whole, streamedPieces, status, header] = runAsync([&](auto executor) -> asio::awaitable<
                                                                    std::tuple<std::string, std::vector<std::string>, int, std::string>> {
            HttpClient client(executor);
            HttpRequest request;
            request.method = "POST";
            request.url = fake.baseUrl() + "/buffered?key=secret";
            request.headers = {{"Content-Type", "application/json"}, {"X-Trace", "1"}};
            request.body = R"({"a":1})";
            auto buffered = co_await client.fetch(request);
            std::string body = co_await buffered.text();

            HttpRequest streamRequest;
            streamRequest.url = fake.baseUrl() + "/streamed";
            auto streamed = co_await client.fetch(streamRequest, BodyMode::Streamed);
            std::vector<std::string> got;
            while (true) {
                auto chunk = co_await streamed.nextChunk();
                if (!chunk)
                    break;
                got.push_back(*chunk);
            }
            co_return std::tuple{body, got, buffered.status, buffered.header("x-fake").value_or("")};
        });
        EXPECT_EQ(status, 200);
        EXPECT_EQ(header, "yes");
        EXPECT_EQ(whole, pieces[0] + pieces[1] + pieces[2]);
        std::string joined;
        for (const auto& piece : streamedPieces)
            joined += piece;
        EXPECT_EQ(joined, whole);
        // Paused pieces arrive as they are written, not all at the end.
        EXPECT_GE(streamedPieces.size(), 3u);

        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/buffered?key=secret");
        EXPECT_EQ(requests[0].body, R"({"a":1})");
        EXPECT_EQ(requests[0].header("x-trace").value_or(""), "1");
        EXPECT_EQ(requests[0].header("content-length").value_or(""), "7");
        EXPECT_EQ(requests[1].method, "GET");
    }
}

TEST(HttpClient, ABodyCutOffMidwayIsAnErrorNeverAnAnswer)
{
    const FramingCase cases[] = {
        {"content-length", Framing::ContentLength},
        {"chunked", Framing::Chunked},
    };
    for (const auto& c : cases) {
        for (BodyMode mode : {BodyMode::Buffered, BodyMode::Streamed}) {
            SCOPED_TRACE(std::string(c.name) + (mode == BodyMode::Buffered ? " buffered" : " streamed"));
            FakeProvider fake;
            fake.enqueue("/cut", framed(c.framing, {"data: one\n\n", "data: two\n\n", "data: three\n\n"})
                                     .truncatedAfter(2));
            std::string received;
            try {
                runAsync([&](auto executor) -> asio::awaitable<void> {
                    HttpClient client(executor);
                    HttpRequest request{.url = fake.baseUrl() + "/cut"};
                    auto response = co_await client.fetch(request, mode);
                    while (true) {
                        auto chunk = co_await response.nextChunk();
                        if (!chunk)
                            break;
                        received += *chunk;
                    }
                });
                ADD_FAILURE() << "a truncated body completed with " << received;
            } catch (const NetworkError& e) {
                EXPECT_EQ(e.failure(), NetworkFailure::Truncated);
                EXPECT_NE(std::string(e.what()).find("Failed to fetch http://127.0.0.1:"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(HttpClient, ABrokenChunkComesAfterThePiecesBeforeIt)
{
    struct Case {
        const char* name;
        /// The broken chunk follows the good one after this pause; with none both arrive in one read.
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {{"same read", 0ms}, {"later read", 30ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        // Chunked framing written by hand, so that the second chunk's size line can be broken.
        auto script = framed(Framing::CloseDelimited, {"5\r\nfirst\r\n", "zz\r\nsecond\r\n0\r\n\r\n"}, c.pause);
        script.chunks[0].pauseBefore = 0ms;
        script.headers.emplace_back("Transfer-Encoding", "chunked");
        fake.enqueue("/broken", script);
        std::string received;
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                HttpClient client(executor);
                HttpRequest request{.url = fake.baseUrl() + "/broken"};
                auto response = co_await client.fetch(request, BodyMode::Streamed);
                while (auto chunk = co_await response.nextChunk())
                    received += *chunk;
            });
            ADD_FAILURE() << "a broken chunk completed the body with " << received;
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.failure(), NetworkFailure::Protocol) << e.what();
        }
        EXPECT_EQ(received, "first");
    }
}

TEST(HttpClient, IdleTimeOutIsBetweenChunksNotOverTheWholeStream)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        std::chrono::milliseconds idle;
        bool timesOut;
    };
    const Case cases[] = {
        // A slow local model: long total time, short pauses, generous idle allowance.
        {"slow but alive", 150ms, 5000ms, false},
        {"silent too long", 3000ms, 100ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        fake.enqueue("/slow", framed(Framing::Chunked, {"a", "b", "c", "d"}, c.pause));
        try {
            std::string body = runAsync([&](auto executor) -> asio::awaitable<std::string> {
                HttpClient client(executor);
                HttpRequest request{.url = fake.baseUrl() + "/slow"};
                request.idleTimeout = c.idle;
                auto response = co_await client.fetch(request, BodyMode::Streamed);
                co_return co_await response.text();
            });
            EXPECT_FALSE(c.timesOut);
            EXPECT_EQ(body, "abcd");
        } catch (const NetworkError& e) {
            EXPECT_TRUE(c.timesOut) << e.what();
            EXPECT_EQ(e.failure(), NetworkFailure::Timeout);
            EXPECT_EQ(e.phase(), TimeoutPhase::Idle);
            EXPECT_EQ(e.waited(), c.idle);
        }
    }
}

TEST(HttpClient, AStatusLineThatComesLateTimesOutAsAFirstByteWait)
{
    FakeProvider fake;
    auto late = framed(Framing::ContentLength, {"late"});
    late.statusDelay = 10s;
    fake.enqueue("/late", late);
    try {
        runAsync([&](auto executor) -> asio::awaitable<void> {
            HttpClient client(executor);
            HttpRequest request{.url = fake.baseUrl() + "/late"};
            request.firstByteTimeout = 200ms;
            request.idleTimeout = 60s;
            co_await client.fetch(request);
        });
        ADD_FAILURE() << "a late status line was waited for";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.failure(), NetworkFailure::Timeout);
        EXPECT_EQ(e.phase(), TimeoutPhase::FirstByte);
        EXPECT_EQ(e.waited(), 200ms);
    }
}

TEST(HttpClient, BodiesStopAtTheirLimitAndRefusalsAtTheirPrefix)
{
    struct Case {
        const char* name;
        int status;
        BodyMode mode;
        /// Bytes the read keeps; nothing when it must fail as too large.
        std::optional<std::size_t> kept;
    };
    const Case cases[] = {
        {"buffered answer", 200, BodyMode::Buffered, std::nullopt},
        {"streamed answer", 200, BodyMode::Streamed, std::nullopt},
        {"buffered refusal", 500, BodyMode::Buffered, 1000},
        {"streamed refusal", 500, BodyMode::Streamed, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        auto huge = framed(Framing::Chunked, {"start "});
        huge.status = c.status;
        huge.repeated = {std::string(10'000, 'a'), fakes::ENDLESS};
        fake.enqueue("/huge", huge);
        try {
            std::string body = runAsync([&](auto executor) -> asio::awaitable<std::string> {
                HttpClient client(executor);
                HttpRequest request{.url = fake.baseUrl() + "/huge"};
                request.bodyLimit = 100'000;
                request.errorBodyLimit = 1000;
                auto response = co_await client.fetch(request, c.mode);
                co_return co_await response.text();
            });
            ASSERT_TRUE(c.kept) << "read " << body.size() << " bytes past the limit";
            EXPECT_EQ(body, "start " + std::string(*c.kept - 6, 'a'));
        } catch (const NetworkError& e) {
            EXPECT_FALSE(c.kept) << e.what();
            EXPECT_EQ(e.failure(), NetworkFailure::TooLarge);
        }
    }
}

TEST(HttpClient, TheSameOriginScopeHandsBackARedirectElsewhereUnfollowed)
{
    FakeProvider first;
    FakeProvider other;
    first.enqueue("/start", ScriptedResponse::text(307, "", {{"Location", "/same"}}));
    first.enqueue("/same", ScriptedResponse::text(301, "moved", {{"Location", other.baseUrl() + "/elsewhere?key=s"}}));
    auto [status, location] = runAsync([&](auto executor) -> asio::awaitable<std::pair<int, std::string>> {
        HttpClient client(executor);
        HttpRequest request{.method = "POST", .url = first.baseUrl() + "/start?key=s", .body = "{}"};
        request.redirectScope = RedirectScope::SameOrigin;
        auto response = co_await client.fetch(request);
        co_return std::pair{response.status, response.header("location").value_or("")};
    });
    EXPECT_EQ(status, 301);
    EXPECT_EQ(location, other.baseUrl() + "/elsewhere?key=s");
    EXPECT_EQ(first.requestCount(), 2u);
    EXPECT_EQ(other.requestCount(), 0u);
}

TEST(HttpClient, CancellationStopsAStreamThatWaits)
{
    FakeProvider fake;
    auto script = framed(Framing::Chunked, {"first", "later"});
    script.chunks[1].pauseBefore = 10s;
    fake.enqueue("/hang", script);

    asio::io_context context;
    asio::cancellation_signal cancel;
    std::string first;
    std::exception_ptr outcome;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            HttpClient client(co_await asio::this_coro::executor);
            HttpRequest request{.url = fake.baseUrl() + "/hang"};
            auto response = co_await client.fetch(request, BodyMode::Streamed);
            first = (co_await response.nextChunk()).value_or("");
            // The user cancels while the model is silent.
            asio::post(context, [&] { cancel.emit(asio::cancellation_type::terminal); });
            co_await response.nextChunk();
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { outcome = e; }));
    context.run();
    EXPECT_EQ(first, "first");
    ASSERT_TRUE(outcome);
    try {
        std::rethrow_exception(outcome);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

TEST(HttpClient, FailuresNameTheUrlWithoutItsQuery)
{
    uint16_t closedPort;
    {
        FakeProvider gone;
        closedPort = gone.port();
    }
    struct Case {
        const char* name;
        std::string url;
        NetworkFailure failure;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/v1/x?key=AIzaSecretValue", NetworkFailure::Connect},
        {"scheme", "ftp://127.0.0.1/x?key=AIzaSecretValue", NetworkFailure::InvalidUrl},
        {"garbage", "not a url?key=AIzaSecretValue", NetworkFailure::InvalidUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                HttpClient client(executor);
                HttpRequest request{.url = c.url};
                co_await client.fetch(request);
            });
            ADD_FAILURE() << "no error";
        } catch (const NetworkError& e) {
            std::string message = e.what();
            EXPECT_EQ(e.failure(), c.failure);
            EXPECT_TRUE(message.starts_with("Failed to fetch ")) << message;
            EXPECT_EQ(message.find("AIzaSecretValue"), std::string::npos) << message;
        }
    }
}

TEST(HttpClient, RedirectsKeepCredentialsOnlyWithinTheOrigin)
{
    FakeProvider first;
    FakeProvider other;
    first.enqueue("/start", ScriptedResponse::text(307, "", {{"Location", "/same"}}));
    first.enqueue("/same", ScriptedResponse::text(308, "", {{"Location", other.baseUrl() + "/elsewhere"}}));
    other.enqueue("/elsewhere", ScriptedResponse::text(200, "arrived"));
    first.enqueue("/see-other", ScriptedResponse::text(303, "", {{"Location", "/final"}}));
    first.enqueue("/final", ScriptedResponse::text(200, "got"));

    auto [arrived, seen] = runAsync([&](auto executor) -> asio::awaitable<std::pair<std::string, std::string>> {
        HttpClient client(executor);
        HttpRequest request{.method = "POST", .url = first.baseUrl() + "/start"};
        request.headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}};
        request.body = "{}";
        auto response = co_await client.fetch(request);
        HttpRequest seeOther{.method = "POST", .url = first.baseUrl() + "/see-other", .body = "{}"};
        auto final = co_await client.fetch(seeOther);
        co_return std::pair{co_await response.text(), co_await final.text()};
    });
    EXPECT_EQ(arrived, "arrived");
    EXPECT_EQ(seen, "got");
    auto firstRequests = first.requests();
    ASSERT_EQ(firstRequests.size(), 4u);
    EXPECT_EQ(firstRequests[1].method, "POST");
    EXPECT_EQ(firstRequests[1].body, "{}");
    EXPECT_EQ(firstRequests[1].header("authorization").value_or(""), "Bearer sk-test");
    EXPECT_EQ(firstRequests[3].method, "GET");
    EXPECT_EQ(firstRequests[3].body, "");
    auto otherRequests = other.requests();
    ASSERT_EQ(otherRequests.size(), 1u);
    EXPECT_EQ(otherRequests[0].method, "POST");
    EXPECT_FALSE(otherRequests[0].header("authorization"));
}

TEST(HttpClient, OnlyAllowedAddressesAreDialled)
{
    FakeProvider fake;
    fake.enqueue("/page", framed(Framing::ContentLength, {"ok"}));
    fake.enqueue("/page", framed(Framing::ContentLength, {"ok"}));
    auto refused = [&] {
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                HttpClient client(executor);
                HttpRequest request{.url = fake.baseUrl() + "/page"};
                request.allowAddress = [](const asio::ip::address& address) { return !address.is_loopback(); };
                co_await client.fetch(request);
            });
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.failure(), NetworkFailure::Connect);
            return std::string(e.what());
        }
        return std::string("no error");
    }();
    EXPECT_NE(refused.find("address not allowed"), std::string::npos) << refused;
    auto body = runAsync([&](auto executor) -> asio::awaitable<std::string> {
        HttpClient client(executor);
        HttpRequest request{.url = fake.baseUrl() + "/page"};
        request.allowAddress = [](const asio::ip::address& address) { return address.is_loopback(); };
        auto response = co_await client.fetch(request);
        co_return co_await response.text();
    });
    EXPECT_EQ(body, "ok");
}

TEST(HttpClient, TheHostsLookUpEndsWithinTheConnectAllowance)
{
    bool lookupEnded = false;
    const HostLookup never = [&lookupEnded](std::string, std::string) -> asio::awaitable<std::vector<asio::ip::address>> {
        asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        boost::system::error_code ended;
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ended));
        lookupEnded = ended == asio::error::operation_aborted;
        co_return std::vector<asio::ip::address>{};
    };
    const HostLookup failing = [](std::string, std::string) -> asio::awaitable<std::vector<asio::ip::address>> {
        throw boost::system::system_error(asio::error::host_not_found);
        co_return std::vector<asio::ip::address>{};
    };
    struct Case {
        const char* name;
        const HostLookup& lookup;
        NetworkFailure failure;
        std::string detail;
    };
    const Case cases[] = {
        {"never answers", never, NetworkFailure::Timeout, "timed out looking up never-answers.test"},
        {"fails", failing, NetworkFailure::Connect, "cannot resolve host never-answers.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                HttpClient client(executor, systemTlsContext(), c.lookup);
                HttpRequest request{.url = "http://never-answers.test/page"};
                request.connectTimeout = 50ms;
                co_await client.fetch(request);
            });
            ADD_FAILURE() << "no error";
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.failure(), c.failure);
            EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos) << e.what();
            if (c.failure == NetworkFailure::Timeout) {
                EXPECT_EQ(e.phase(), TimeoutPhase::Connect);
                EXPECT_EQ(e.waited(), 50ms);
            }
        }
    }
    EXPECT_TRUE(lookupEnded);
}

} // namespace
} // namespace zornes::net
