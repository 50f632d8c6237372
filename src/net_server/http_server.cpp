#include "net_server/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace zornes::net_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Refused connections that get their 503 at the same time; past it the listener waits for one to end.
constexpr int MAX_REFUSALS_UNDER_WAY = 32;
// How long a refused connection may take to read its 503.
constexpr auto REFUSAL_TIMEOUT = std::chrono::seconds(1);

std::string serialized(HttpResponse response)
{
    response.keep_alive(false);
    std::ostringstream out;
    out << response;
    return out.str();
}

/// The refusals under way, and the listener they hold back while there are too many.
struct Refusals {
    std::atomic<int> under_way{0};
    std::weak_ptr<Listener> listener;

    void ended()
    {
        if (under_way.fetch_sub(1) == MAX_REFUSALS_UNDER_WAY)
            if (auto held = listener.lock())
                held->resume();
    }
};

// Past a cap: write the 503, end our side, read what the client still sends, close.
asio::awaitable<void> answer_busy(asio::ip::tcp::socket socket, std::shared_ptr<const std::string> answer,
                                  std::shared_ptr<Refusals> refusals)
{
    beast::tcp_stream stream(std::move(socket));
    stream.expires_after(REFUSAL_TIMEOUT);
    auto [write_ec, written] =
        co_await asio::async_write(stream, asio::buffer(*answer), asio::as_tuple(asio::use_awaitable));
    error_code ignored;
    if (!write_ec) {
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        std::array<char, 4096> scratch;
        for (int reads = 0; reads < 16; ++reads) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
            if (ec)
                break;
        }
    }
    stream.socket().close(ignored);
    refusals->ended();
}

void refuse_connection(asio::ip::tcp::socket socket, const std::shared_ptr<const std::string>& answer,
                       const std::shared_ptr<Refusals>& refusals)
{
    if (answer) {
        ++refusals->under_way;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, answer_busy(std::move(socket), answer, refusals), asio::detached);
        return;
    }
    // Stopping: the listener closes next.
    error_code ignored;
    socket.close(ignored);
}

} // namespace

std::shared_ptr<HttpServer> HttpServer::start(asio::ip::tcp::acceptor acceptor, asio::any_io_executor runtime,
                                              std::shared_ptr<const HttpRoutes> routes, std::string log_prefix,
                                              std::function<void(const std::string& cause)> on_failed)
{
    auto registry = std::make_shared<ConnectionRegistry>(routes->limits, log_prefix);
    auto busy = routes->busy ? std::make_shared<const std::string>(serialized(routes->busy())) : nullptr;
    auto refusals = std::make_shared<Refusals>();
    auto on_accept = [routes = std::move(routes), registry, busy, refusals](asio::ip::tcp::socket socket) {
        error_code ec;
        auto peer = socket.remote_endpoint(ec);
        if (ec)
            return; // the client is gone already
        auto [admission, slot] = registry->admit(peer.address());
        if (admission != Admission::admitted) {
            refuse_connection(std::move(socket), admission == Admission::stopping ? nullptr : busy, refusals);
            return;
        }
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        HttpSession::start(std::move(socket), routes, registry, std::move(slot));
    };
    auto on_fatal = [registry, log_prefix, on_failed = std::move(on_failed)](const error_code& ec) {
        std::string line = log_prefix + " server error: " + ec.message() + "\n";
        std::fputs(line.c_str(), stderr);
        registry->stop_all();
        if (on_failed)
            on_failed(ec.message());
    };
    // Connections past the refusals under way wait in the backlog for their 503, never reset.
    auto hold = [refusals] { return refusals->under_way.load() >= MAX_REFUSALS_UNDER_WAY; };
    auto listener = Listener::create(std::move(acceptor), std::move(runtime), log_prefix, std::move(on_accept),
                                     std::move(on_fatal), std::move(hold));
    refusals->listener = listener;
    listener->start();
    return std::shared_ptr<HttpServer>(new HttpServer(std::move(listener), std::move(registry)));
}

asio::awaitable<void> HttpServer::shutdown()
{
    co_await m_listener->close();
    m_registry->stop_all();
}

void HttpServer::begin_shutdown()
{
    m_listener->close_soon();
    m_registry->stop_all();
}

} // namespace zornes::net_server
