#pragma once
// Sockets whose descriptors programs started later (the web view's helper
// processes, a tool's child) do not inherit: made close-on-exec by the call
// that creates them, so no thread can start a program in between. Header
// only; any thread.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/error_code.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

namespace zornes {

/// Opens `socket` for `protocol` as close-on-exec; on failure `ec` holds the system's error.
template <class Socket>
void openCloseOnExec(Socket& socket, const typename Socket::protocol_type& protocol, boost::system::error_code& ec)
{
    int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
}

/// Connects `stream` (a `beast::tcp_stream`) to the first of `endpoints` that answers, each on a
/// close-on-exec socket; stops early on cancellation or the stream's deadline.
template <class Stream, class Endpoints>
boost::asio::awaitable<boost::system::error_code> connectCloseOnExec(Stream& stream, const Endpoints& endpoints)
{
    boost::system::error_code ec = boost::asio::error::host_not_found;
    for (const auto& entry : endpoints) {
        typename Stream::endpoint_type endpoint = entry;
        boost::system::error_code ignored;
        stream.socket().close(ignored);
        openCloseOnExec(stream.socket(), endpoint.protocol(), ec);
        if (ec)
            continue;
        std::tie(ec) = co_await stream.async_connect(endpoint, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (!ec || ec == boost::asio::error::operation_aborted || ec == boost::beast::error::timeout)
            break;
    }
    co_return ec;
}

} // namespace zornes
