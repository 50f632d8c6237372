#include "core/foundation/freed_memory.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <malloc.h>

#include <atomic>
#include <memory>

namespace zornes::core {
namespace {

std::atomic<bool> returnPending{false};

boost::asio::thread_pool& returnThread()
{
    static boost::asio::thread_pool thread(1);
    return thread;
}

} // namespace

void returnFreedMemorySoon(std::chrono::milliseconds delay)
{
    if (returnPending.exchange(true))
        return;
    auto timer = std::make_shared<boost::asio::steady_timer>(returnThread().get_executor(), delay);
    timer->async_wait([timer](const boost::system::error_code& error) {
        returnPending = false;
        if (error)
            return;
        const auto took = returnFreedMemoryNow();
        log::debug("[memory]", "returned freed heap pages in {:.1f} ms", static_cast<double>(took.count()) / 1000.0);
    });
}

std::chrono::microseconds returnFreedMemoryNow()
{
    const auto start = std::chrono::steady_clock::now();
    ::malloc_trim(0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace zornes::core
