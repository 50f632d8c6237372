// Plans the scheduler could never finish (a cycle, a task depending on itself
// or on an id that is no task) are refused where the engine receives them,
// with a text naming the tasks at fault, instead of leaving the workers
// polling for ever.
#include "core/engine/engine_methods.hpp"
#include "core/engine/task_graph.hpp"

#include "engine_fixture.hpp"

#include <gtest/gtest.h>

namespace zornes::engine::testing {
namespace {

namespace asio = boost::asio;

/// Runs `work` on `io` for at most `limit`; the exception it ended with, or a failure when it never ended.
template <class T>
std::exception_ptr failureWithin(asio::io_context& io, asio::awaitable<T> work, std::chrono::seconds limit)
{
    // The completion handler writes to these locals by reference, so after a timeout `io` must not
    // be run again: the coroutine could then finish and write into a frame that is gone.
    std::exception_ptr error;
    bool finished = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T) {
        error = e;
        finished = true;
    });
    // Clears the stopped state an earlier run may have left; without it `run_for` would return at
    // once and a sound coroutine would count as one that never ended.
    io.restart();
    io.run_for(limit);
    if (!finished) {
        ADD_FAILURE() << "the run never ended";
        io.stop();
    }
    return error;
}

// Rethrows the stored exception to sort it by type. `code` is written only for a CoreError, so for
// a null or a foreign exception it keeps what the caller put in.
std::string coreErrorText(const std::exception_ptr& error, std::string& code)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const CoreError& e) {
        code = e.error().code;
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a core error: ") + e.what();
    }
    return "no error";
}

struct BadPlan {
    const char* name;
    Plan plan;
    const char* text;
};

std::vector<BadPlan> badPlans()
{
    // a waits on c, b on a and c on b, which closes the loop; d waits on nothing and must stay out
    // of the text. The arrows run from a task to the one waiting on it: a → b → c → a.
    Plan cycle = makePlan({{"a", {"c"}}, {"b", {"a"}}, {"c", {"b"}}, {"d"}});
    Plan self = makePlan({{"a"}, {"b", {"b"}}});
    Plan unknown = makePlan({{"a", {"ghost"}}, {"b"}});
    // Neither task lists a dependency here; the loop exists in `edges` alone, so a check that read
    // just the tasks' own dependency lists would let this plan through.
    Plan edgeOnly = makePlan({{"a"}, {"b"}});
    edgeOnly.edges.push_back({"a", "b"});
    edgeOnly.edges.push_back({"b", "a"});
    return {
        {"cycle", cycle, "The plan cannot run: Cycle detected in task graph: a → b → c → a."},
        {"self", self, "The plan cannot run: Task b depends on itself; Self-loop edge on task b."},
        {"unknown", unknown,
         "The plan cannot run: Task a depends on unknown task ghost; Edge references unknown source task ghost."},
        {"edges only", edgeOnly, "The plan cannot run: Cycle detected in task graph: a → b → a."},
    };
}

TEST(PlanValidation, TheRunDriverRefusesAPlanItCouldNeverFinish)
{
    for (auto& c : badPlans()) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        // The bound matters when the refusal breaks: the workers would then wait for tasks that
        // can't become ready, and the test would hang instead of failing.
        auto error = failureWithin(f.io, f.service().run(c.plan, "p", {true, 5}, {}), std::chrono::seconds(20));
        std::string code;
        EXPECT_EQ(coreErrorText(error, code), c.text);
        EXPECT_EQ(code, "invalid_plan");
        EXPECT_TRUE(f.gateway.calls().empty()) << "no task of a refused plan is dispatched";
    }
}

TEST(PlanValidation, EngineRunRefusesABadPlanOrResumeAndStartsNothing)
{
    for (auto& c : badPlans()) {
        for (bool resume : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (resume ? " resumed" : ""));
            EngineFixture f;
            EngineHost host(EngineDeps{f.gateway, f.directory, [&] { return f.settings.snapshot(); }, f.control,
                                f.clock.sources()},
                f.settings);
            core::MethodRegistry methods;
            core::EventBus events;
            installEngineMethods(methods, events, host);
            Json params{{"plan", toJson(c.plan)}, {"prompt", "p"}};
            // The resume state calls a finished, which would free b in the cycle plan. The same
            // refusal is expected, so the check judges the plan's shape and not its progress.
            if (resume)
                params["resume"] = Json{{"taskStates", {{"a", {{"status", "done"}, {"attempts", 1}}}}},
                    {"blackboard", Json::object()}};
            auto answer = runToEnd(f.io, methods.call("engine.run", params));
            ASSERT_TRUE(answer.has_error());
            EXPECT_EQ(answer.error().code, "invalid_plan");
            EXPECT_EQ(answer.error().message, c.text);
            // The refusal has to come before the host registers the run, or a plan that was turned
            // down would still count as active.
            EXPECT_FALSE(host.anyRunActive());
        }
    }
}

TEST(PlanValidation, ASoundPlanPasses)
{
    // c reaches a both directly and through b. Two paths to one task are not a cycle, so a search
    // that took a second visit for a loop would fail here.
    EXPECT_NO_THROW(requireRunnablePlan(makePlan({{"a"}, {"b", {"a"}}, {"c", {"a", "b"}}})));
    EXPECT_NO_THROW(requireRunnablePlan(makePlan({})));
}

} // namespace
} // namespace zornes::engine::testing
