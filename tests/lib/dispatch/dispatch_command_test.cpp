#include "lib/dispatch/dispatch_command.hpp"

#include "agent_bridge/agent_bridge_state.hpp"
#include "remote/remote_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

namespace zornes::dispatch {
namespace {

namespace asio = boost::asio;

// A dispatcher over fresh states, answering on a small pool.
struct Fixture {
    asio::thread_pool pool{2};
    agent_bridge::AgentBridgeState bridge{[] {
        auto options = agent_bridge::BridgeOptions::system();
        options.home_folder = [] { return Result<std::filesystem::path>(makeError("no_home", "test")); };
        return options;
    }()};
    remote::RemoteState remote{remote::RemoteOptions{}};
    int introCalls = 0;
    CommandContext context{bridge, remote, [this] { ++introCalls; }, pool.get_executor()};

    ~Fixture() { pool.join(); }

    struct Call {
        bool handled = false;
        std::optional<Result<nlohmann::json>> answer;
    };

    // Dispatches and waits for the answer of a handled call.
    Call call(std::string_view name, std::optional<const char*> args)
    {
        auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
        auto future = promise->get_future();
        CommandArgs command_args;
        if (args)
            command_args.object = nlohmann::json::parse(*args);
        Call out;
        out.handled = dispatch_command(name, command_args, context,
                                       [promise](Result<nlohmann::json> answer) { promise->set_value(answer); });
        if (out.handled)
            out.answer = future.get();
        return out;
    }
};

std::string text_of(const Result<nlohmann::json>& answer)
{
    return answer ? answer->dump() : "error: " + answer.error().message;
}

TEST(DispatchCommand, MatchesExactlyTheNineNamesAndAnswersEach)
{
    Fixture fixture;
    struct Case {
        const char* name;
        std::optional<const char*> args;
        bool handled;
        const char* answer;
    };
    const Case cases[] = {
        {"intro_finished", "{}", true, "null"},
        {"agent_bridge_emit", R"({"event":"run.started","data":{"runId":"r1"}})", true, "null"},
        {"agent_bridge_respond", R"({"id":99,"payload":{"ok":true}})", true, "null"},
        {"agent_bridge_status", "{}", true, "null"},
        {"agent_bridge_stop", "{}", true, "null"},
        {"agent_bridge_start", R"({"token":"short","appVersion":"0.1.15"})", true,
         "error: agent bridge token too short"},
        {"agent_bridge_start", R"({"appVersion":"0.1.15"})", true,
         "error: invalid args `token` for command `agent_bridge_start`: command agent_bridge_start missing "
         "required key token"},
        {"agent_bridge_start", R"({"token":"0123456789abcdef0123456789abcdef"})", true,
         "error: invalid args `appVersion` for command `agent_bridge_start`: command agent_bridge_start missing "
         "required key appVersion"},
        {"remote_server_status", "{}", true, "null"},
        {"remote_server_stop", "{}", true, "null"},
        {"remote_server_start", "{}", true, "error: could not detect LAN IP: no finder"},
        {"agent_bridge_emit", R"({"data":1})", true,
         "error: invalid args `event` for command `agent_bridge_emit`: command agent_bridge_emit missing required "
         "key event"},
        {"agent_bridge_respond", R"({"id":-2,"payload":1})", true,
         "error: invalid args `id` for command `agent_bridge_respond`: invalid value: integer `-2`, expected u64"},
        {"Intro_finished", "{}", false, ""},
        {"intro_finishedx", "{}", false, ""},
        {"intro_finishe", "{}", false, ""},
        {"INTRO_FINISHED", "{}", false, ""},
        {"agent_bridge_statu", "{}", false, ""},
        {"", "{}", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = fixture.call(c.name, c.args);
        ASSERT_EQ(result.handled, c.handled);
        if (c.handled) {
            EXPECT_EQ(text_of(*result.answer), c.answer);
        }
    }
    EXPECT_EQ(fixture.introCalls, 1);
    EXPECT_EQ(command_not_found_text("Intro_finished"), "Command Intro_finished not found");
}

TEST(DispatchCommand, EmitPublishesSortedCompactMessagesOnlyToOpenStreams)
{
    Fixture fixture;
    // Nobody listens yet: the event is dropped, and a later stream never sees it.
    ASSERT_TRUE(fixture.call("agent_bridge_emit", R"({"event":"early","data":1})").answer->has_value());

    asio::io_context io;
    auto subscription = fixture.bridge.events().subscribe(io.get_executor());
    auto answer = fixture.call("agent_bridge_emit",
                               R"({"event":"run.progress","data":{"z":1,"a":{"y":"line\nbreak","b":null}}})");
    ASSERT_TRUE(answer.answer->has_value());
    ASSERT_TRUE(fixture.call("agent_bridge_emit", R"({"event":"","data":null})").answer->has_value());

    auto received = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> texts;
            for (int i = 0; i < 2; ++i) {
                auto got = co_await subscription->recv();
                if (got.value)
                    texts.push_back(*got.value);
            }
            co_return texts;
        },
        asio::use_future);
    io.run();
    auto texts = received.get();
    ASSERT_EQ(texts.size(), 2u);

    auto first = nlohmann::json::parse(texts[0]);
    EXPECT_TRUE(first["ts"].is_number_unsigned());
    std::string ts = std::to_string(first["ts"].get<uint64_t>());
    EXPECT_EQ(texts[0], R"({"data":{"a":{"b":null,"y":"line\nbreak"},"z":1},"event":"run.progress","ts":)" + ts + "}");
    EXPECT_EQ(texts[0].find('\n'), std::string::npos);
    EXPECT_TRUE(texts[1].starts_with(R"({"data":null,"event":"","ts":)"));
}

TEST(DispatchCommand, RespondCompletesOnlyTheWaitingCallWithItsId)
{
    Fixture fixture;
    asio::io_context io;
    auto [sender, receiver] = agent_bridge::make_reply_channel(io.get_executor());
    uint64_t id = fixture.bridge.shared()->take_request_id();
    EXPECT_EQ(id, 1u);
    fixture.bridge.shared()->open_calls(7);
    ASSERT_TRUE(fixture.bridge.shared()->register_pending_request(id, std::move(sender), 7));

    // An id never issued changes nothing; the right id delivers the payload unchanged.
    ASSERT_TRUE(fixture.call("agent_bridge_respond", R"({"id":12345,"payload":"other"})").answer->has_value());
    ASSERT_TRUE(fixture.call("agent_bridge_respond", R"({"id":1,"payload":{"ok":true,"result":[1,2]}})")
                    .answer->has_value());
    // A second answer for the same id finds nothing and is dropped.
    ASSERT_TRUE(fixture.call("agent_bridge_respond", R"({"id":1,"payload":"late"})").answer->has_value());

    auto waited = asio::co_spawn(io, receiver.wait_until(net_server::WakeSignal::Clock::now() + std::chrono::hours(1)),
                                 asio::use_future);
    io.run();
    auto reply = waited.get();
    ASSERT_EQ(reply.outcome, agent_bridge::ReplyOutcome::value);
    EXPECT_EQ(reply.value.dump(), R"({"ok":true,"result":[1,2]})");
    EXPECT_FALSE(fixture.bridge.take_pending_request(1).has_value());
}

} // namespace
} // namespace zornes::dispatch
