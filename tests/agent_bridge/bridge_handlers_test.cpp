#include "agent_bridge/bridge_handlers.hpp"

#include <gtest/gtest.h>

namespace zornes::agent_bridge {
namespace {

constexpr uint16_t PORT = 47821;
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

http::fields fields_of(std::initializer_list<std::pair<http::field, std::string>> entries)
{
    http::fields out;
    for (const auto& [name, value] : entries)
        out.insert(name, value);
    return out;
}

TEST(BridgeHandlers, LoopbackGuardRefusesBrowsersAndForeignHosts)
{
    struct Case {
        const char* label;
        http::fields headers;
        int status; // 0: passes
        const char* body;
    };
    const std::string origin = R"({"error":{"code":"forbidden","message":"browser-originated requests are not accepted"},"ok":false})";
    const std::string host = R"({"error":{"code":"forbidden","message":"Host must be a loopback address"},"ok":false})";
    std::vector<Case> cases = {
        {"ip with port", fields_of({{http::field::host, "127.0.0.1:47821"}}), 0, ""},
        {"localhost in capitals", fields_of({{http::field::host, "LOCALHOST:47821"}}), 0, ""},
        {"ipv6 loopback", fields_of({{http::field::host, "[::1]:47821"}}), 0, ""},
        {"origin null", fields_of({{http::field::host, "127.0.0.1:47821"}, {http::field::origin, "null"}}), 403,
         origin.c_str()},
        {"origin empty", fields_of({{http::field::host, "127.0.0.1:47821"}, {http::field::origin, ""}}), 403,
         origin.c_str()},
        {"origin before host", fields_of({{http::field::host, "evil.example"}, {http::field::origin, "x"}}), 403,
         origin.c_str()},
        {"no port", fields_of({{http::field::host, "127.0.0.1"}}), 403, host.c_str()},
        {"other port", fields_of({{http::field::host, "127.0.0.1:47822"}}), 403, host.c_str()},
        {"foreign name", fields_of({{http::field::host, "example.com:47821"}}), 403, host.c_str()},
        {"lan address", fields_of({{http::field::host, "192.168.1.5:47821"}}), 403, host.c_str()},
        {"missing host", fields_of({}), 403, host.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto refusal = check_loopback_request(c.headers, PORT, 11);
        if (c.status == 0) {
            EXPECT_FALSE(refusal.has_value());
            continue;
        }
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->result_int(), static_cast<unsigned>(c.status));
        EXPECT_EQ(refusal->body(), c.body);
        EXPECT_EQ((*refusal)[http::field::content_type], "application/json");
    }
}

TEST(BridgeHandlers, BearerCheckAcceptsOnlyTheExactSchemeAndToken)
{
    struct Case {
        std::optional<std::string> authorization;
        bool passes;
    };
    const Case cases[] = {
        {"Bearer " + TOKEN, true},
        {std::nullopt, false},
        {"Bearer  " + TOKEN, false},
        {"bearer " + TOKEN, false},
        {"Bearer " + TOKEN.substr(1), false},
        {"Bearer " + TOKEN.substr(0, 31) + "F", false},
        {"Bearer ", false},
        {TOKEN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization.value_or("<none>"));
        http::fields headers;
        if (c.authorization)
            headers.insert(http::field::authorization, *c.authorization);
        auto refusal = check_bearer_token(headers, TOKEN, 11);
        EXPECT_EQ(!refusal.has_value(), c.passes);
        if (refusal) {
            EXPECT_EQ(refusal->result_int(), 401u);
            EXPECT_EQ(refusal->body(), "{\"error\":{\"code\":\"unauthorized\",\"message\":\"missing or stale bearer "
                                       "token \xE2\x80\x94 re-read ~/.kestrivel-zornes/agent-bridge.json\"},\"ok\":false}");
        }
    }
}

TEST(BridgeHandlers, RpcBodyGivesMethodParamsAndClampedTimeout)
{
    const auto fallback = std::chrono::milliseconds(60'000);
    struct Case {
        const char* body;
        int status; // 0: a call
        const char* method_or_body;
        const char* params;
        long timeout;
    };
    const Case cases[] = {
        {R"({"method":"run.list"})", 0, "run.list", "{}", 60'000},
        {R"({"method":"","params":null})", 0, "", "null", 60'000},
        {R"({"method":"x","params":[1],"other":true})", 0, "x", "[1]", 60'000},
        {R"({"method":"x","timeoutMs":0})", 0, "x", "{}", 1'000},
        {R"({"method":"x","timeoutMs":500})", 0, "x", "{}", 1'000},
        {R"({"method":"x","timeoutMs":5000})", 0, "x", "{}", 5'000},
        {R"({"method":"x","timeoutMs":10000000})", 0, "x", "{}", 600'000},
        {R"({"method":"x","timeoutMs":1500.5})", 0, "x", "{}", 60'000},
        {R"({"method":"x","timeoutMs":1500.0})", 0, "x", "{}", 60'000},
        {R"({"method":"x","timeoutMs":-1})", 0, "x", "{}", 60'000},
        {R"({"method":"x","timeoutMs":"5000"})", 0, "x", "{}", 60'000},
        {R"([1,2])", 400, R"({"error":{"code":"bad_request","message":"missing string field `method`"},"ok":false})", "", 0},
        {R"({"method":5})", 400, R"({"error":{"code":"bad_request","message":"missing string field `method`"},"ok":false})", "", 0},
        {R"({"params":{}})", 400, R"({"error":{"code":"bad_request","message":"missing string field `method`"},"ok":false})", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto parsed = parse_rpc_body(c.body, fallback, 11);
        if (c.status == 0) {
            ASSERT_TRUE(std::holds_alternative<RpcCall>(parsed));
            const auto& call = std::get<RpcCall>(parsed);
            EXPECT_EQ(call.method, c.method_or_body);
            EXPECT_EQ(call.params.dump(), c.params);
            EXPECT_EQ(call.timeout.count(), c.timeout);
        } else {
            ASSERT_TRUE(std::holds_alternative<net_server::HttpResponse>(parsed));
            EXPECT_EQ(std::get<net_server::HttpResponse>(parsed).result_int(), static_cast<unsigned>(c.status));
            EXPECT_EQ(std::get<net_server::HttpResponse>(parsed).body(), c.method_or_body);
        }
    }
    auto invalid = parse_rpc_body("{nope", fallback, 11);
    ASSERT_TRUE(std::holds_alternative<net_server::HttpResponse>(invalid));
    EXPECT_TRUE(std::get<net_server::HttpResponse>(invalid).body().starts_with(
        R"({"error":{"code":"bad_request","message":"invalid JSON: )"));
    EXPECT_EQ(rpc_timeout_message("run.get", std::chrono::milliseconds(1000)),
              "`run.get` got no answer from the app within 1000 ms (is the main window still loading?)");
}

TEST(BridgeHandlers, RoutesAndFixedBodies)
{
    struct Case {
        http::verb method;
        const char* target;
        BridgeRoute route;
    };
    const Case cases[] = {
        {http::verb::get, "/v1/health", BridgeRoute::health},
        {http::verb::head, "/v1/health", BridgeRoute::health},
        {http::verb::get, "/v1/health?x=1", BridgeRoute::health},
        {http::verb::post, "/v1/health", BridgeRoute::method_not_allowed},
        {http::verb::post, "/v1/rpc", BridgeRoute::rpc},
        {http::verb::get, "/v1/rpc", BridgeRoute::method_not_allowed},
        {http::verb::get, "/v1/events", BridgeRoute::events},
        {http::verb::delete_, "/v1/events", BridgeRoute::method_not_allowed},
        {http::verb::get, "/v1/healthz", BridgeRoute::not_found},
        {http::verb::get, "/", BridgeRoute::not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(route_bridge_request(c.method, c.target), c.route);
    }
    EXPECT_EQ(dumpJson(health_body("0.1.15", 42)),
              R"({"app":"kestrivel-zornes-taveo","appVersion":"0.1.15","ok":true,"pid":42,"protocol":1})");
    auto too_large = body_too_large_response(11);
    EXPECT_EQ(too_large.result_int(), 413u);
    EXPECT_EQ(too_large.body(), "Failed to buffer the request body: length limit exceeded");
}

} // namespace
} // namespace zornes::agent_bridge
