// The cancellation source: callbacks, children, and registrations and sources
// dropped in every order, also from inside a callback and from other threads;
// and a cancel that reaches work handed to the worker pool.
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/worker_pool.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zornes {
namespace {

TEST(CancelSource, CallbacksRunOnceInOrderWithTheReason)
{
    auto source = CancelSource::create();
    std::vector<std::string> heard;
    auto first = source->onCancel([&](const std::string& reason) { heard.push_back("first " + reason); });
    auto second = source->onCancel([&](const std::string& reason) { heard.push_back("second " + reason); });
    EXPECT_FALSE(source->cancelled());
    EXPECT_EQ(source->reason(), "");
    source->cancel("timeout");
    source->cancel("later");
    EXPECT_TRUE(source->cancelled());
    EXPECT_EQ(source->reason(), "timeout");
    EXPECT_EQ(heard, (std::vector<std::string>{"first timeout", "second timeout"}));
    // Registering on a cancelled source calls back at once.
    auto late = source->onCancel([&](const std::string& reason) { heard.push_back("late " + reason); });
    EXPECT_EQ(heard.back(), "late timeout");
}

TEST(CancelSource, AReleasedRegistrationIsNotCalled)
{
    auto source = CancelSource::create();
    int calls = 0;
    auto kept = source->onCancel([&](const std::string&) { ++calls; });
    {
        auto dropped = source->onCancel([&](const std::string&) { calls += 100; });
    }
    auto reset = source->onCancel([&](const std::string&) { calls += 100; });
    reset.reset();
    reset.reset();
    auto moved = source->onCancel([&](const std::string&) { calls += 10; });
    CancelSource::Registration target = std::move(moved);
    moved.reset();
    source->cancel();
    EXPECT_EQ(calls, 11);
}

TEST(CancelSource, ChildrenFollowTheirParentOnly)
{
    auto parent = CancelSource::create();
    auto child = parent->makeChild();
    auto grandchild = child->makeChild();
    child->cancel("child only");
    EXPECT_FALSE(parent->cancelled());
    EXPECT_TRUE(grandchild->cancelled());
    auto sibling = parent->makeChild();
    parent->cancel("run stopped");
    EXPECT_EQ(sibling->reason(), "run stopped");
    EXPECT_EQ(child->reason(), "child only");
    auto late = parent->makeChild();
    EXPECT_TRUE(late->cancelled());
    EXPECT_EQ(late->reason(), "run stopped");
}

TEST(CancelSource, SourcesAndRegistrationsMayGoInAnyOrder)
{
    struct Order {
        const char* name;
        void (*drop)(std::shared_ptr<CancelSource>& parent, std::shared_ptr<CancelSource>& child,
                     std::optional<CancelSource::Registration>& registration);
    };
    const Order orders[] = {
        {"registration, child, parent",
         [](auto& parent, auto& child, auto& registration) { registration.reset(); child.reset(); parent.reset(); }},
        {"parent, child, registration",
         [](auto& parent, auto& child, auto& registration) { parent.reset(); child.reset(); registration.reset(); }},
        {"child, parent, registration",
         [](auto& parent, auto& child, auto& registration) { child.reset(); parent.reset(); registration.reset(); }},
        {"parent cancelled, then parent, registration, child",
         [](auto& parent, auto& child, auto& registration) {
             parent->cancel();
             parent.reset();
             registration.reset();
             child.reset();
         }},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        auto parent = CancelSource::create();
        auto child = parent->makeChild();
        int calls = 0;
        std::optional<CancelSource::Registration> registration = child->onCancel([&](const std::string&) { ++calls; });
        order.drop(parent, child, registration);
        EXPECT_LE(calls, 1);
    }
    // A registration kept past its source still releases cleanly, and a child past its parent still cancels.
    CancelSource::Registration outliving;
    std::shared_ptr<CancelSource> orphan;
    {
        auto parent = CancelSource::create();
        outliving = parent->onCancel([](const std::string&) { FAIL() << "never cancelled"; });
        orphan = parent->makeChild();
    }
    outliving.reset();
    orphan->cancel("alone");
    EXPECT_EQ(orphan->reason(), "alone");
}

TEST(CancelSource, CallbacksMayCancelReleaseAndDropTheSource)
{
    auto source = CancelSource::create();
    std::vector<std::string> heard;
    CancelSource::Registration later;
    auto again = source->onCancel([&](const std::string& reason) {
        heard.push_back("again " + reason);
        source->cancel("again");
    });
    auto releaser = source->onCancel([&](const std::string&) {
        heard.push_back("releaser");
        later.reset();
    });
    later = source->onCancel([&](const std::string&) { heard.push_back("released"); });
    // The last owner of the source lets it go while its callbacks run; the ones after it still hear the reason.
    auto dropper = source->onCancel([&](const std::string&) {
        heard.push_back("dropper");
        source.reset();
    });
    auto after = source->onCancel([&](const std::string& reason) { heard.push_back("after " + reason); });
    source->cancel("stop");
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"again stop", "releaser", "dropper", "after stop"}));
}

TEST(CancelSource, ACallbackMayReleaseItsOwnRegistration)
{
    auto source = CancelSource::create();
    std::optional<CancelSource::Registration> own;
    int calls = 0;
    own = source->onCancel([&](const std::string&) {
        ++calls;
        own.reset();
    });
    source->cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(own.has_value());
}

TEST(CancelSource, RegistrationsMadeAndReleasedOnOtherThreadsLeaveTheSourceWhole)
{
    auto source = CancelSource::create();
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto registration = source->onCancel([&](const std::string&) { ++calls; });
                auto child = source->makeChild();
            }
        });
    auto kept = source->onCancel([&](const std::string&) { calls += 1000; });
    for (auto& thread : threads)
        thread.join();
    source->cancel();
    EXPECT_EQ(calls.load(), 1000);
}

TEST(CancelSource, ACancelWhileWorkRunsOnThePoolWaitsForTheWorkAndTouchesNothingItFreed)
{
    // A cancel that reaches the pool just as the work ends used to be posted there with a pointer into
    // the finished work's freed state (a crash when a run was cancelled while a tool worked).
    core::WorkerPool pool(1);
    for (int round = 0; round < 200; ++round) {
        boost::asio::io_context io;
        auto source = CancelSource::create();
        std::atomic<bool> started{false}, release{false};
        std::optional<int> answer;
        auto work = [&]() -> boost::asio::awaitable<int> {
            auto running = pool.run([&] {
                started = true;
                while (!release)
                    std::this_thread::yield();
                return 7;
            });
            co_return co_await std::move(running);
        };
        boost::asio::co_spawn(io, runCancellable(source, work()), [&](std::exception_ptr failure, int value) {
            if (!failure)
                answer = value;
        });
        boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
            while (!started) {
                tick.expires_after(std::chrono::microseconds(50));
                co_await tick.async_wait(boost::asio::use_awaitable);
            }
            source->cancel("stop");
            release = true;
        }, boost::asio::detached);
        io.run();
        // The work was handed over whole: the caller resumed with its value, after it finished.
        EXPECT_EQ(answer, std::optional<int>(7));
    }
}

} // namespace
} // namespace zornes
