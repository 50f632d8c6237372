#pragma once
// The core thread: one io_context run by one thread, on which every record,
// decision and outside call of the core lives. Code interleaves only at
// co_await, so core state needs no lock. Other threads enter through `post`
// and `invoke`, which are the only members safe to call from any thread.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/sources.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace zornes::core {

class CoreRuntime {
public:
    explicit CoreRuntime(Sources sources = Sources::system());
    ~CoreRuntime();

    CoreRuntime(const CoreRuntime&) = delete;
    CoreRuntime& operator=(const CoreRuntime&) = delete;

    /// Starts the core thread. Call once.
    void start();
    /// Stops the loop and joins the core thread; pending work is dropped.
    void stop();

    boost::asio::io_context& context() { return m_context; }
    boost::asio::io_context::executor_type executor() { return m_context.get_executor(); }

    MethodRegistry& methods() { return m_methods; }
    EventBus& events() { return m_events; }
    const Sources& sources() const { return m_sources; }

    /// Runs `work` on the core thread. Any thread.
    template <class Work>
    void post(Work&& work)
    {
        boost::asio::post(m_context, std::forward<Work>(work));
    }

    /// Calls a core method on the core thread; `done` runs on the core thread. Any thread.
    void invoke(std::string method, Json params, std::function<void(Result<Json>)> done);

    /// Calls a core method and waits for its answer. Never from the core thread.
    Result<Json> invokeAndWait(std::string method, Json params);

    bool runningInThisThread() const { return std::this_thread::get_id() == m_threadId; }

private:
    Sources m_sources;
    boost::asio::io_context m_context{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::thread m_thread;
    std::thread::id m_threadId;
    MethodRegistry m_methods;
    EventBus m_events;
};

} // namespace zornes::core
