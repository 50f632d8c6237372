#include "net_server/listener.hpp"

#include "core/foundation/close_on_exec_socket.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zornes::net_server {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// After a failed accept the loop pauses, doubling the pause while the failures go on.
constexpr auto FIRST_RETRY_DELAY = std::chrono::milliseconds(50);
constexpr auto LONGEST_RETRY_DELAY = std::chrono::milliseconds(1'000);
// A held listener looks again this often even when nobody resumes it.
constexpr auto HOLD_RECHECK = std::chrono::milliseconds(250);

// Failures that say nothing about the listening socket: wait a little and go on.
bool transient_accept_error(const error_code& ec)
{
    return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == asio::error::connection_reset || ec == error_code(ENFILE, boost::system::system_category()) ||
           ec == error_code(EPROTO, boost::system::system_category());
}

// One accepted connection whose descriptor is close-on-exec from the start (asio's own accept is not).
asio::awaitable<std::pair<error_code, asio::ip::tcp::socket>> accept_close_on_exec(asio::ip::tcp::acceptor& acceptor,
                                                                                   asio::any_io_executor executor)
{
    asio::ip::tcp::socket socket(std::move(executor));
    for (;;) {
        auto [wait_ec] = co_await acceptor.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (wait_ec)
            co_return std::pair{wait_ec, std::move(socket)};
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue; // the connection went before we took it
            co_return std::pair{error_code(errno, boost::system::system_category()), std::move(socket)};
        }
        error_code ec;
        socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
        if (ec)
            ::close(fd);
        co_return std::pair{ec, std::move(socket)};
    }
}

} // namespace

Listener::Listener(asio::ip::tcp::acceptor acceptor, asio::any_io_executor runtime, std::string log_prefix,
                   Accept on_accept, Fatal on_fatal, Hold hold)
    : m_acceptor(std::move(acceptor)), m_runtime(std::move(runtime)), m_log_prefix(std::move(log_prefix)),
      m_on_accept(std::move(on_accept)), m_on_fatal(std::move(on_fatal)), m_hold(std::move(hold)),
      m_resume(WakeSignal::create(m_acceptor.get_executor()))
{
}

std::shared_ptr<Listener> Listener::create(asio::ip::tcp::acceptor acceptor, asio::any_io_executor runtime,
                                           std::string log_prefix, Accept on_accept, Fatal on_fatal, Hold hold)
{
    return std::shared_ptr<Listener>(new Listener(std::move(acceptor), std::move(runtime), std::move(log_prefix),
                                                  std::move(on_accept), std::move(on_fatal), std::move(hold)));
}

void Listener::resume()
{
    m_resume->notify();
}

void Listener::start()
{
    asio::co_spawn(m_acceptor.get_executor(), [self = shared_from_this()] { return self->accept_loop(); },
                   asio::detached);
}

asio::awaitable<void> Listener::accept_loop()
{
    // One episode of failed accepts (descriptors used up, say) is logged once, at its start and its end.
    uint64_t failures = 0;
    auto delay = FIRST_RETRY_DELAY;
    for (;;) {
        while (m_hold && m_hold() && m_acceptor.is_open())
            co_await m_resume->wait_until(WakeSignal::Clock::now() + HOLD_RECHECK);
        if (!m_acceptor.is_open())
            co_return;
        auto [ec, socket] = co_await accept_close_on_exec(m_acceptor, asio::make_strand(m_runtime));
        if (!m_acceptor.is_open())
            co_return;
        if (ec == asio::error::operation_aborted)
            co_return;
        if (ec) {
            if (transient_accept_error(ec)) {
                if (failures++ == 0)
                    log::warn(m_log_prefix, "accepting connections failed, pausing: {}", ec.message());
                asio::steady_timer pause(co_await asio::this_coro::executor, delay);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                delay = std::min(delay * 2, LONGEST_RETRY_DELAY);
                continue;
            }
            error_code ignored;
            m_acceptor.close(ignored);
            if (m_on_fatal)
                m_on_fatal(ec);
            co_return;
        }
        if (failures > 0) {
            log::info(m_log_prefix, "accepting connections again after {} failed attempts", failures);
            failures = 0;
            delay = FIRST_RETRY_DELAY;
        }
        m_on_accept(std::move(socket));
    }
}

asio::awaitable<void> Listener::close()
{
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice, which here
    // dropped the listener's last reference while its accept loop still ran.
    auto close_on_strand = [self = shared_from_this()]() -> asio::awaitable<void> {
        error_code ignored;
        self->m_acceptor.close(ignored);
        self->m_resume->wake_here();
        co_return;
    };
    co_await asio::co_spawn(m_acceptor.get_executor(), std::move(close_on_strand), asio::use_awaitable);
}

Result<asio::ip::tcp::acceptor> bind_listener(asio::any_io_executor runtime, const asio::ip::tcp::endpoint& endpoint)
{
    error_code ec;
    asio::ip::tcp::acceptor acceptor(asio::make_strand(runtime));
    openCloseOnExec(acceptor, endpoint.protocol(), ec);
    if (!ec)
        acceptor.native_non_blocking(true, ec); // accept4 after a wait never blocks on a connection gone meanwhile
    if (!ec)
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return makeError("bind_failed", ec.message());
    return ok(std::move(acceptor));
}

void Listener::close_soon()
{
    asio::dispatch(m_acceptor.get_executor(), [self = shared_from_this()] {
        error_code ignored;
        self->m_acceptor.close(ignored);
        self->m_resume->wake_here();
    });
}

} // namespace zornes::net_server
