#pragma once
// Awaiting, from the core's thread, one job that lives on the GTK main
// thread (a hidden web view's render or run): the job is made and started
// there, reports once, and the awaiting coroutine resumes on its own
// executor. Cancelling the signal ends the job on the main thread and the
// wait throws operation_aborted.

#include "core/foundation/cancel_source.hpp"
#include "shell/main_thread.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace zornes::shell {

/// `make(done)` runs on the main thread and gives the started job, which calls `done` once and ends
/// itself on `cancel()`.
template <class Result, class Job>
boost::asio::awaitable<Result> await_main_thread_job(
    std::function<std::shared_ptr<Job>(std::function<void(Result)> done)> make, CancelSignal signal)
{
    // The job, once started on the main thread, so that a cancel can end it there.
    auto started = std::make_shared<std::weak_ptr<Job>>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    CancelSource::Registration registration;
    if (signal)
        registration = signal->onCancel([started, cancelled](const std::string&) {
            cancelled->store(true);
            run_on_main([started] {
                if (auto job = started->lock())
                    job->cancel();
            });
        });
    auto initiate = [started, cancelled, make = std::move(make)](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        run_on_main([waiting, executor, started, cancelled, make] {
            auto job = make([waiting, executor](Result result) {
                boost::asio::post(executor, [waiting, result = std::move(result)]() mutable {
                    std::move (*waiting)(std::move(result));
                });
            });
            *started = job;
            if (cancelled->load())
                job->cancel();
        });
    };
    auto waiting = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        std::move(initiate), boost::asio::use_awaitable);
    Result result = co_await std::move(waiting);
    if (signal && signal->cancelled())
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return result;
}

} // namespace zornes::shell
