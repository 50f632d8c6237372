#include "agent_bridge/bridge_fixture.hpp"
#include "agent_bridge/loopback_client.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zornes::agent_bridge {
namespace {

namespace http = boost::beast::http;

using testing::BridgeFixture;
using testing::ClientResponse;
using testing::Headers;
using testing::loopback_request;

const std::string AUTH = "Bearer " + testing::BRIDGE_TOKEN;

// Accepted calls, as the core would receive them.
class CallInbox {
public:
    RequestHandler handler()
    {
        return [this](BridgeRequest request) -> Result<void> {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(request));
            m_changed.notify_all();
            return {};
        };
    }

    BridgeRequest next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_calls.empty(); });
        BridgeRequest call = std::move(m_calls.front());
        m_calls.pop_front();
        return call;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<BridgeRequest> m_calls;
};

ClientResponse rpc(uint16_t port, const std::string& body, Headers headers = {{"Authorization", AUTH}})
{
    return loopback_request(port, http::verb::post, "/v1/rpc", headers, body);
}

TEST(BridgeServer, DoorChecksComeFirstAndInOrder)
{
    BridgeFixture bridge;
    uint16_t port = bridge.start_port();
    std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string big(2 * 1024 * 1024 + 1, 'x');
    const std::string exact(2 * 1024 * 1024, ' ');
    const std::string forbidden_origin =
        R"({"error":{"code":"forbidden","message":"browser-originated requests are not accepted"},"ok":false})";
    const std::string forbidden_host =
        R"({"error":{"code":"forbidden","message":"Host must be a loopback address"},"ok":false})";
    const std::string unauthorized = "{\"error\":{\"code\":\"unauthorized\",\"message\":\"missing or stale bearer "
                                     "token \xE2\x80\x94 re-read ~/.kestrivel-zornes/agent-bridge.json\"},\"ok\":false}";

    struct Case {
        const char* label;
        http::verb method;
        std::string target;
        Headers headers;
        std::string body;
        std::optional<std::string> host;
        int status;
        std::string expected_body;
    };
    const std::vector<Case> cases = {
        {"health without token", http::verb::get, "/v1/health", {}, "", std::nullopt, 200,
         R"({"app":"kestrivel-zornes-taveo","appVersion":"0.1.15","ok":true,"pid":)" + std::to_string(::getpid()) +
             R"(,"protocol":1})"},
        {"health with origin", http::verb::get, "/v1/health", {{"Origin", "null"}}, "", std::nullopt, 403,
         forbidden_origin},
        {"rpc with origin and token", http::verb::post, "/v1/rpc", {{"Origin", "http://x"}, {"Authorization", AUTH}},
         R"({"method":"x"})", std::nullopt, 403, forbidden_origin},
        {"foreign host", http::verb::get, "/v1/health", {}, "", "example.com:" + std::to_string(port), 403,
         forbidden_host},
        {"host without port", http::verb::get, "/v1/health", {}, "", std::string("127.0.0.1"), 403, forbidden_host},
        {"localhost in capitals", http::verb::get, "/v1/events", {}, "", "LOCALHOST:" + std::to_string(port), 401,
         unauthorized},
        {"rpc without token", http::verb::post, "/v1/rpc", {}, R"({"method":"x"})", std::nullopt, 401, unauthorized},
        {"rpc with wrong token", http::verb::post, "/v1/rpc", {{"Authorization", AUTH + "0"}}, R"({"method":"x"})",
         std::nullopt, 401, unauthorized},
        {"lower-case scheme", http::verb::post, "/v1/rpc", {{"Authorization", "bearer " + testing::BRIDGE_TOKEN}},
         R"({"method":"x"})", std::nullopt, 401, unauthorized},
        {"events without token", http::verb::get, "/v1/events", {}, "", std::nullopt, 401, unauthorized},
        {"body over 2 MiB before origin and token", http::verb::post, "/v1/rpc", {{"Origin", "x"}}, big, std::nullopt,
         413, "Failed to buffer the request body: length limit exceeded"},
        {"body of exactly 2 MiB is read", http::verb::post, "/v1/rpc", {}, exact, std::nullopt, 401, unauthorized},
        {"not json", http::verb::post, "/v1/rpc", {{"Authorization", AUTH}}, "{nope", std::nullopt, 400, ""},
        {"params nested 100,000 deep", http::verb::post, "/v1/rpc", {{"Authorization", AUTH}},
         R"({"method":"x","params":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", std::nullopt, 400,
         R"({"error":{"code":"bad_request","message":"invalid JSON: nesting deeper than 128 levels"},"ok":false})"},
        {"array body", http::verb::post, "/v1/rpc", {{"Authorization", AUTH}}, "[]", std::nullopt, 400,
         R"({"error":{"code":"bad_request","message":"missing string field `method`"},"ok":false})"},
        {"unknown path", http::verb::get, "/v1/nothing", {}, "", std::nullopt, 404, ""},
        {"wrong method", http::verb::get, "/v1/rpc", {}, "", std::nullopt, 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto response = loopback_request(port, c.method, c.target, c.headers, c.body, c.host);
        EXPECT_EQ(response.status, c.status);
        if (c.label == std::string("not json")) {
            EXPECT_TRUE(response.body.starts_with(R"({"error":{"code":"bad_request","message":"invalid JSON: )"));
        } else {
            EXPECT_EQ(response.body, c.expected_body);
        }
    }
    auto head = loopback_request(port, http::verb::head, "/v1/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

TEST(BridgeServer, CallsAreAnsweredThroughThePendingTableOrRefused)
{
    CallInbox inbox;
    BridgeFixture bridge;
    uint16_t port = bridge.start_port();

    // No handler: the app cannot be reached.
    auto unreachable = rpc(port, R"({"method":"app.info"})");
    EXPECT_EQ(unreachable.status, 503);
    EXPECT_EQ(unreachable.body, R"({"error":{"code":"webview_unavailable","message":"could not reach the app window: )"
                                R"(nothing in the app takes bridge calls"},"ok":false})");

    bridge.state.set_request_handler(inbox.handler());

    // Two calls answered in reverse order each get their own reply, keys sorted.
    ClientResponse first, second;
    std::thread a([&] { first = rpc(port, R"({"method":"run.get","params":{"runId":"r1"}})"); });
    auto call_a = inbox.next();
    std::thread b([&] { second = rpc(port, R"({"method":"run.list"})"); });
    auto call_b = inbox.next();
    EXPECT_EQ(call_a.method, "run.get");
    EXPECT_EQ(call_a.params.dump(), R"({"runId":"r1"})");
    EXPECT_EQ(call_b.params.dump(), "{}");
    EXPECT_GT(call_b.id, call_a.id);
    respond_to_request(bridge.state, call_b.id, SortedJson::parse(R"({"result":{"z":1,"a":2},"ok":true})"));
    respond_to_request(bridge.state, call_a.id,
                       SortedJson::parse(R"({"ok":false,"error":{"message":"no","code":"not_found"}})"));
    a.join();
    b.join();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"error":{"code":"not_found","message":"no"},"ok":false})");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, R"({"ok":true,"result":{"a":2,"z":1}})");
    EXPECT_EQ(first.header("content-type"), "application/json");

    // The answering side drops the call: 503.
    ClientResponse dropped;
    std::thread c([&] { dropped = rpc(port, R"({"method":"x"})"); });
    auto call_c = inbox.next();
    bridge.state.take_pending_request(call_c.id); // the sender is destroyed unanswered
    c.join();
    EXPECT_EQ(dropped.status, 503);
    EXPECT_EQ(dropped.body,
              R"({"error":{"code":"webview_unavailable","message":"the app window dropped the request"},"ok":false})");

    // Nobody answers: the shortest time-out, then 504, and the entry is gone.
    auto timed_out = rpc(port, R"({"method":"run.report","timeoutMs":0})");
    auto call_d = inbox.next();
    EXPECT_EQ(timed_out.status, 504);
    EXPECT_EQ(timed_out.body, R"j({"error":{"code":"timeout","message":"`run.report` got no answer from the app within )j"
                              R"j(1000 ms (is the main window still loading?)"},"ok":false})j");
    EXPECT_FALSE(bridge.state.take_pending_request(call_d.id).has_value());

    // A stop answers a waiting call with "bridge_stopped".
    ClientResponse stopped;
    std::thread d([&] { stopped = rpc(port, R"({"method":"run.start"})"); });
    inbox.next();
    bridge.stop();
    d.join();
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body, R"({"error":{"code":"bridge_stopped","message":"The agent bridge was turned off in the app."},"ok":false})");
}

TEST(BridgeServer, EventStreamCarriesEmittedEventsAndEndsAtStop)
{
    BridgeFixture bridge([](BridgeOptions& o) { o.keep_alive_interval = std::chrono::milliseconds(50); });
    uint16_t port = bridge.start_port();
    publish_bridge_event(bridge.state, "before", SortedJson(1)); // nobody listens yet: dropped

    std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: " + AUTH + "\r\n\r\n";
    testing::RawConnection first(port), second(port);
    first.send(request);
    second.send(request);
    ASSERT_TRUE(first.read_until_contains("\r\n\r\n"));
    ASSERT_TRUE(second.read_until_contains("\r\n\r\n"));
    EXPECT_NE(first.received().find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(first.received().find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(first.received().find("Cache-Control: no-cache"), std::string::npos);

    publish_bridge_event(bridge.state, "run.progress", SortedJson{{"runId", "r1"}, {"done", 1}});
    publish_bridge_event(bridge.state, "run.finished", SortedJson{{"runId", "r1"}});
    for (auto* stream : {&first, &second}) {
        ASSERT_TRUE(stream->read_until_contains(R"(data: {"data":{"done":1,"runId":"r1"},"event":"run.progress","ts":)"));
        ASSERT_TRUE(stream->read_until_contains("}\n\n"));
        ASSERT_TRUE(stream->read_until_contains(R"(data: {"data":{"runId":"r1"},"event":"run.finished","ts":)"));
    }
    EXPECT_EQ(first.received().find("before"), std::string::npos);
    // Quiet streams get keep-alive comments.
    ASSERT_TRUE(first.read_until_contains(":\n\n"));

    bridge.stop();
    EXPECT_TRUE(first.read_until_closed());
    EXPECT_TRUE(second.read_until_closed());
    EXPECT_NE(first.received().find("0\r\n\r\n"), std::string::npos);
}

TEST(BridgeServer, DoorChecksAnswerFromTheHeadBeforeAnyBodyArrives)
{
    BridgeFixture bridge;
    uint16_t port = bridge.start_port();
    std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Each head declares a body that never comes: only a refusal from the head alone can answer.
    struct Case {
        const char* label;
        std::string headers;
        std::string status_line;
    };
    const std::vector<Case> cases = {
        {"no token", host, "HTTP/1.1 401"},
        {"wrong token", host + "Authorization: Bearer nope\r\n", "HTTP/1.1 401"},
        {"browser origin with the token", host + "Origin: http://x\r\nAuthorization: " + AUTH + "\r\n",
         "HTTP/1.1 403"},
        {"declared body over 2 MiB with the token", host + "Authorization: " + AUTH + "\r\n", "HTTP/1.1 413"},
        {"unknown path", host, "HTTP/1.1 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::RawConnection client(port);
        std::string target = c.label == std::string("unknown path") ? "/v1/nothing" : "/v1/rpc";
        std::string length = c.status_line == "HTTP/1.1 413" ? "2097153" : "2000000";
        client.send("POST " + target + " HTTP/1.1\r\n" + c.headers + "Content-Length: " + length + "\r\n\r\n");
        ASSERT_TRUE(client.read_until_contains("\r\n\r\n"));
        EXPECT_TRUE(client.received().starts_with(c.status_line)) << client.received();
    }
    // An authorised call that asks first is told to go on, and its body is then read.
    testing::RawConnection asking(port);
    std::string body = R"({"method":"app.info"})";
    asking.send("POST /v1/rpc HTTP/1.1\r\n" + host + "Authorization: " + AUTH + "\r\nExpect: 100-continue\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    ASSERT_TRUE(asking.read_until_contains("HTTP/1.1 100 Continue\r\n\r\n"));
    asking.send(body);
    ASSERT_TRUE(asking.read_until_contains("could not reach the app window"));
}

TEST(BridgeServer, AtTheCapTheOldestIdleConnectionMakesRoomAndIdleOnesAreCut)
{
    BridgeFixture bridge([](BridgeOptions& o) {
        o.limits.max_connections = 4;
        o.limits.header_timeout = std::chrono::milliseconds(1'000);
    });
    uint16_t port = bridge.start_port();

    std::vector<std::unique_ptr<testing::RawConnection>> idle;
    for (int i = 0; i < 4; ++i)
        idle.push_back(std::make_unique<testing::RawConnection>(port));
    // A slow head: part of a request line, then nothing.
    idle[0]->send("GET /v1/hea");
    // The cap is reached: the oldest connection still waiting for a request goes for the fresh one.
    EXPECT_EQ(loopback_request(port, http::verb::get, "/v1/health").status, 200);
    EXPECT_TRUE(idle[0]->read_until_closed());
    EXPECT_EQ(idle[0]->received(), "");

    // The server cuts the other idle ones within its header deadline, and serves again.
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->read_until_closed()) << i;
    EXPECT_EQ(loopback_request(port, http::verb::get, "/v1/health").status, 200);
}

TEST(BridgeServer, AFloodOfIdleConnectionsNeverKeepsAFreshRequestOut)
{
    BridgeFixture bridge([](BridgeOptions& o) {
        o.limits.max_connections = 8;
        o.limits.header_timeout = std::chrono::seconds(60);
    });
    uint16_t port = bridge.start_port();
    testing::IdleFlood flood(port, 400);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loopback_request(port, http::verb::get, "/v1/health").status, 200);
    EXPECT_TRUE(testing::eventually([&] { return flood.closed(0) && flood.closed(391); }));
}

// Asks for the event stream with the fixture's token; true once its head arrived.
bool open_event_stream(testing::RawConnection& client, uint16_t port)
{
    client.send("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: " + AUTH +
                "\r\n\r\n");
    return client.read_until_contains("\r\n\r\n");
}

TEST(BridgeServer, PastTheCapWithNoIdleConnectionEveryNewcomerGetsA503)
{
    BridgeFixture bridge([](BridgeOptions& o) { o.limits.max_connections = 4; });
    uint16_t port = bridge.start_port();
    // The cap is held by event streams: busy, not idle.
    std::vector<std::unique_ptr<testing::RawConnection>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<testing::RawConnection>(port));
        ASSERT_TRUE(open_event_stream(*streams.back(), port));
    }
    // Far more newcomers than refusals written at once: every one reads its 503, none is reset.
    const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::vector<std::unique_ptr<testing::RawConnection>> newcomers;
    for (int i = 0; i < 100; ++i) {
        newcomers.push_back(std::make_unique<testing::RawConnection>(port));
        newcomers.back()->send(request);
    }
    for (auto& newcomer : newcomers) {
        ASSERT_TRUE(newcomer->read_until_contains("\r\n\r\n"));
        EXPECT_TRUE(newcomer->received().starts_with("HTTP/1.1 503")) << newcomer->received();
        newcomer.reset();
    }
    streams.clear();
    EXPECT_TRUE(testing::eventually(
        [&] { return loopback_request(port, http::verb::get, "/v1/health").status == 200; }));
}

TEST(BridgeServer, AStreamWhoseClientStopsReadingEndsAtTheStopAndNeverCarriesALaterStart)
{
    BridgeFixture bridge([](BridgeOptions& o) { o.limits.write_timeout = std::chrono::seconds(60); });
    uint16_t port = bridge.start_port();
    testing::RawConnection reader(port, {.receive_buffer = 4096});
    ASSERT_TRUE(open_event_stream(reader, port));

    // The client stops reading while events pile up: the server's write blocks and the queue fills.
    const std::string filler(16 * 1024, 'f');
    for (int i = 0; i < 2000; ++i)
        publish_bridge_event(bridge.state, "early", SortedJson(filler));
    bridge.stop();
    EXPECT_TRUE(testing::eventually([&] { return bridge.state.events().subscriber_count() == 0; }));

    // Turned on again with a new token: an event of the new start must not reach the old stream.
    auto restarted = bridge.start(std::string(64, 'n'));
    ASSERT_TRUE(restarted.has_value());
    for (int i = 0; i < 300; ++i)
        publish_bridge_event(bridge.state, "later-start", SortedJson(i));
    EXPECT_TRUE(reader.read_until_closed());
    EXPECT_EQ(reader.received().find("later-start"), std::string::npos);
}

TEST(BridgeServer, AStreamThatCannotBeWrittenIsDroppedAtTheWriteDeadline)
{
    BridgeFixture bridge([](BridgeOptions& o) { o.limits.write_timeout = std::chrono::milliseconds(200); });
    uint16_t port = bridge.start_port();
    testing::RawConnection reader(port, {.receive_buffer = 4096});
    ASSERT_TRUE(open_event_stream(reader, port));
    const std::string filler(16 * 1024, 'f');
    // Events keep coming while the client reads nothing; its stream and subscription go.
    EXPECT_TRUE(testing::eventually([&] {
        publish_bridge_event(bridge.state, "tick", SortedJson(filler));
        return bridge.state.events().subscriber_count() == 0;
    }));
    EXPECT_TRUE(reader.read_until_closed());
}

TEST(BridgeServer, ACallIsNotTakenOnceItsStartStoppedAndLeavesTheTableWhenItsClientGoes)
{
    CallInbox inbox;
    BridgeFixture bridge;
    uint16_t port = bridge.start_port();
    bridge.state.set_request_handler(inbox.handler());

    std::string body = R"({"method":"run.start"})";
    std::string call = "POST /v1/rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nAuthorization: " + AUTH + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body;

    // The client sends a call and its connection is reset: the call stops waiting at once, so it is never run.
    testing::RawConnection dropped(port);
    dropped.send(call);
    uint64_t abandoned = inbox.next().id;
    EXPECT_TRUE(bridge.state.request_waiting(abandoned));
    dropped.reset();
    EXPECT_TRUE(testing::eventually([&] { return !bridge.state.request_waiting(abandoned); }));

    // A client that only ends its sending side after the call still waits for, and gets, its answer.
    testing::RawConnection half_closed(port);
    half_closed.send(call);
    uint64_t waiting = inbox.next().id;
    half_closed.end_sending();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the server see the end of the client's sending
    ASSERT_TRUE(bridge.state.request_waiting(waiting));
    respond_to_request(bridge.state, waiting, SortedJson::parse(R"({"ok":true,"result":"started"})"));
    EXPECT_TRUE(half_closed.read_until_closed());
    EXPECT_NE(half_closed.received().find(R"({"ok":true,"result":"started"})"), std::string::npos);

    // After a stop, nothing registers a call for the stopped start.
    auto& shared = *bridge.state.shared();
    auto [sender, receiver] = make_reply_channel(bridge.pool.get_executor());
    bridge.stop();
    uint64_t id = shared.take_request_id();
    EXPECT_FALSE(shared.register_pending_request(id, std::move(sender), 1));
    EXPECT_FALSE(bridge.state.request_waiting(id));
}

} // namespace
} // namespace zornes::agent_bridge
