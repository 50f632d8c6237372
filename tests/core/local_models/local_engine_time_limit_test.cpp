// How long a local generation may take, against a page that is slow, busy or
// hung: the limit counts from the moment the page starts a call (not while it
// waits behind the engine lock), each piece extends it, a call that runs out
// of time is interrupted by its own id, and cancelling one call names that
// call alone. Time is a clock the test moves; nothing sleeps.
#include "local_world.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zornes::local_models {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

enum class TimeAct { Start, Piece, Advance, Reply, Cancel };

struct TimeStep {
    TimeAct act;
    /// The call the step is about, or the minutes an Advance moves the clock.
    int value;
};

constexpr const char* TIME_TIMED_OUT = "timeout";
constexpr const char* TIME_CANCELLED = "cancelled";
constexpr const char* TIME_WAITING = "waiting";

struct TimeCase {
    const char* name;
    int calls;
    std::vector<TimeStep> steps;
    /// Per call: its text, TIME_TIMED_OUT, TIME_CANCELLED or TIME_WAITING.
    std::vector<std::string> outcomes;
    /// The calls the page was asked to interrupt, in order.
    std::vector<int> interrupted;
};

struct TimeSeen {
    std::vector<std::string> outcomes;
    std::vector<int> interrupted;
    bool bareInterrupt = false;
    std::string timeoutMessage;
};

TimeSeen playTimeCase(const TimeCase& c)
{
    return fakes::runAsync([&](auto executor) -> asio::awaitable<TimeSeen> {
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        LocalEngineWaits waits;
        waits.clock = [&now] { return now; };
        // Each sleep is one turn of the loop: the watch looks at the clock the test moves.
        waits.sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        };
        LocalWorld world(executor, waits);
        co_await world.attach();
        world.page.resident = LLAMA;
        world.page.silent.insert("generateText");

        TimeSeen out;
        out.outcomes.assign(static_cast<size_t>(c.calls), TIME_WAITING);
        std::vector<CancelSignal> sources;
        for (int call = 0; call < c.calls; ++call) {
            sources.push_back(CancelSource::create());
            auto options = localCall(LLAMA);
            options.signal = sources.back();
            asio::co_spawn(executor, world.generate(options, "call " + std::to_string(call)),
                           [&out, call](std::exception_ptr failure, gateway::GenerateResult result) {
                               auto& outcome = out.outcomes[static_cast<size_t>(call)];
                               if (!failure) {
                                   outcome = result.content;
                                   return;
                               }
                               try {
                                   std::rethrow_exception(failure);
                               } catch (const gateway::CancelledError&) {
                                   outcome = TIME_CANCELLED;
                               } catch (const CoreError& error) {
                                   outcome = error.code() == page_services::TIMEOUT ? TIME_TIMED_OUT : error.what();
                                   if (outcome == TIME_TIMED_OUT)
                                       out.timeoutMessage = error.what();
                               } catch (const std::exception& error) {
                                   outcome = error.what();
                               }
                           });
        }
        EXPECT_TRUE(co_await world.settle([&] { return world.page.sent("generateText").size() == size_t(c.calls); }));
        std::vector<std::string> ids(static_cast<size_t>(c.calls));
        for (const auto& request : world.page.sent("generateText")) {
            const std::string prompt = request.value("prompt", "");
            ids[static_cast<size_t>(std::stoi(prompt.substr(5)))] = request.value("requestId", "");
        }
        for (const TimeStep& step : c.steps) {
            // GCC 12 cannot keep braced temporaries inside a co_await: each value is named first.
            const size_t call = static_cast<size_t>(step.value);
            if (step.act == TimeAct::Start || step.act == TimeAct::Piece) {
                Json what = Json::object();
                what[step.act == TimeAct::Start ? "started" : "alive"] = true;
                auto telling = world.page.tell(ids[call], std::move(what));
                EXPECT_TRUE(co_await std::move(telling));
            } else if (step.act == TimeAct::Reply) {
                Json answer = Json::object();
                answer["text"] = "answer " + std::to_string(step.value);
                auto replying = world.page.reply(ids[call], std::move(answer));
                co_await std::move(replying);
            } else if (step.act == TimeAct::Cancel) {
                sources[call]->cancel();
            } else {
                now += std::chrono::minutes(step.value);
            }
            co_await world.settle([] { return false; });
        }
        for (const auto& request : world.page.sent("interrupt")) {
            const auto id = std::find(ids.begin(), ids.end(), request.value("requestId", ""));
            if (id == ids.end())
                out.bareInterrupt = true;
            else
                out.interrupted.push_back(static_cast<int>(id - ids.begin()));
        }
        TimeSeen seen = out;
        // Ends what still waits, so the loop can finish.
        for (auto& source : sources)
            source->cancel();
        co_await world.settle([&] {
            return std::none_of(out.outcomes.begin(), out.outcomes.end(), [](const std::string& o) { return o == TIME_WAITING; });
        });
        co_return seen;
    });
}

TEST(LocalEngineTimeLimit, CountsFromTheStartExtendsOnPiecesAndInterruptsByRequestId)
{
    using enum TimeAct;
    const std::vector<TimeCase> cases = {
        {"silent after its start: stopped and interrupted", 1, {{Start, 0}, {Advance, 9}, {Advance, 2}},
         {TIME_TIMED_OUT}, {0}},
        {"each piece extends the limit", 1,
         {{Start, 0}, {Advance, 9}, {Piece, 0}, {Advance, 9}, {Piece, 0}, {Advance, 9}, {Reply, 0}},
         {"answer 0"}, {}},
        {"a call queued behind a streaming one waits its turn", 2,
         {{Start, 0}, {Advance, 9}, {Piece, 0}, {Advance, 9}, {Piece, 0}, {Advance, 9}, {Reply, 0}, {Start, 1},
          {Advance, 9}, {Reply, 1}},
         {"answer 0", "answer 1"}, {}},
        {"a hung engine: the running call is stopped, then the queued one", 2,
         {{Start, 0}, {Advance, 11}, {Advance, 5}},
         {TIME_TIMED_OUT, TIME_WAITING}, {0}},
        {"a hung engine fails the queued call a whole limit after the stop", 2,
         {{Start, 0}, {Advance, 11}, {Advance, 11}},
         {TIME_TIMED_OUT, TIME_TIMED_OUT}, {0, 1}},
        {"cancelling the queued call interrupts it alone", 2, {{Start, 0}, {Cancel, 1}, {Reply, 0}},
         {"answer 0", TIME_CANCELLED}, {1}},
        {"cancelling the running call interrupts it alone", 2, {{Start, 0}, {Cancel, 0}, {Start, 1}, {Reply, 1}},
         {TIME_CANCELLED, "answer 1"}, {0}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TimeSeen seen = playTimeCase(c);
        EXPECT_EQ(seen.outcomes, c.outcomes);
        EXPECT_EQ(seen.interrupted, c.interrupted);
        EXPECT_FALSE(seen.bareInterrupt) << "every interrupt names its call";
        if (!seen.timeoutMessage.empty()) {
            EXPECT_EQ(seen.timeoutMessage, "The local model sent nothing for 10 minutes, so its generation was stopped.");
        }
    }
}

} // namespace
} // namespace zornes::local_models
