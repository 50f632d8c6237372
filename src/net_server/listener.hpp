#pragma once
// The accept loop of one server (the bridge's and the remote's). It hands
// every accepted socket, on a strand of its own, to `on_accept`; it rides out
// transient accept failures (descriptor limits, aborted handshakes) by pausing,
// longer while they go on, logging once per episode, and gives
// up only on a failure of the listening socket itself, which it reports to
// `on_fatal`. While `hold` says so it accepts nothing (new connections wait in
// the system's backlog) until `resume`. `close` runs on the listener's strand;
// any thread may call it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/foundation/result.hpp"
#include "net_server/wake_signal.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zornes::net_server {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using Accept = std::function<void(boost::asio::ip::tcp::socket)>;
    using Fatal = std::function<void(const boost::system::error_code&)>;
    /// True while the listener must not accept. Called on the listener's strand.
    using Hold = std::function<bool()>;

    /// `acceptor` is bound and listening, made on a strand of `runtime`.
    static std::shared_ptr<Listener> create(boost::asio::ip::tcp::acceptor acceptor,
                                            boost::asio::any_io_executor runtime, std::string log_prefix,
                                            Accept on_accept, Fatal on_fatal, Hold hold = {});

    void start();
    /// Has a held listener look at `hold` again. Any thread.
    void resume();
    /// Closes the listening socket; once this returns, nothing listens on the port.
    boost::asio::awaitable<void> close();
    /// Closes the listening socket soon, without waiting. Any thread.
    void close_soon();

private:
    Listener(boost::asio::ip::tcp::acceptor acceptor, boost::asio::any_io_executor runtime, std::string log_prefix,
             Accept on_accept, Fatal on_fatal, Hold hold);
    boost::asio::awaitable<void> accept_loop();

    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::any_io_executor m_runtime;
    std::string m_log_prefix;
    Accept m_on_accept;
    Fatal m_on_fatal;
    Hold m_hold;
    std::shared_ptr<WakeSignal> m_resume;
};

/// A socket listening on `endpoint`, made on a strand of `runtime`; the error is the system's message.
Result<boost::asio::ip::tcp::acceptor> bind_listener(boost::asio::any_io_executor runtime,
                                                     const boost::asio::ip::tcp::endpoint& endpoint);

} // namespace zornes::net_server
