#pragma once
// `SignalingSocket`: the desktop's WebSocket client of the remote server's
// relay ("ws://host:port/ws?token=..."). Text frames only; sends are queued
// and written one at a time. Handlers run on the socket's executor and are
// never called after `close()`. Create, use and close it on that executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace zornes::phone_remote {

struct SignalingHandlers {
    std::function<void()> onOpen;
    std::function<void(std::string text)> onText;
    std::function<void(std::string message)> onError;
    /// The socket closed after it had opened (the server or the network ended it).
    std::function<void()> onClose;
};

class SignalingSocket : public std::enable_shared_from_this<SignalingSocket> {
public:
    /// Connects to `url` at once.
    static std::shared_ptr<SignalingSocket> open(boost::asio::any_io_executor executor, std::string url,
                                                 SignalingHandlers handlers);
    ~SignalingSocket();

    bool isOpen() const { return m_open && !m_closed; }
    /// Queues one text frame; dropped unless the socket is open.
    void send(std::string text);
    /// Closes the socket; no handler is called afterwards.
    void close();

    struct Stream;

private:
    SignalingSocket(boost::asio::any_io_executor executor, SignalingHandlers handlers);
    void run(std::string url);
    static boost::asio::awaitable<void> session(std::weak_ptr<SignalingSocket> weak, std::shared_ptr<Stream> stream,
                                                std::string url);
    void writeNext();

    boost::asio::any_io_executor m_executor;
    SignalingHandlers m_handlers;
    std::shared_ptr<Stream> m_stream;
    std::deque<std::string> m_queue;
    bool m_writing = false;
    bool m_open = false;
    bool m_closed = false;
};

} // namespace zornes::phone_remote
