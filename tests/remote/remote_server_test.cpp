#include "agent_bridge/loopback_client.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_state.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <memory>

namespace zornes::remote {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using testing::loopback_request;

const std::string PAGE = "<!doctype html><title>controller</title>";

// A remote state whose LAN address is the loopback address, so tests never leave the machine.
struct RemoteFixture {
    explicit RemoteFixture(bool with_page = true, net_server::ServerLimits limits = RemoteOptions{}.limits)
        : state(RemoteOptions{[] { return ok(std::string("127.0.0.1")); },
                              [with_page] { return with_page ? std::optional<std::string>(PAGE) : std::nullopt; },
                              limits})
    {
    }
    ~RemoteFixture()
    {
        stop();
        pool.join();
    }

    Json start()
    {
        auto started = asio::co_spawn(pool, remote_server_start(state, pool.get_executor()), asio::use_future).get();
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
        return started ? *started : Json();
    }
    Json stop() { return asio::co_spawn(pool, remote_server_stop(state), asio::use_future).get(); }
    Json status() { return asio::co_spawn(pool, remote_server_status(state), asio::use_future).get(); }

    asio::thread_pool pool{4};
    RemoteState state;
};

std::string token_of(const Json& status)
{
    std::string url = status["ws_url"].get<std::string>();
    return url.substr(url.find("token=") + 6);
}

// A WebSocket client of the relay on 127.0.0.1.
class RelayClient {
public:
    RelayClient(uint16_t port, const std::string& token, std::optional<int> receive_buffer = std::nullopt)
        : m_socket(m_io)
    {
        auto& tcp = beast::get_lowest_layer(m_socket);
        tcp.socket().open(asio::ip::tcp::v4());
        if (receive_buffer)
            tcp.socket().set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        tcp.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        m_socket.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + token);
    }
    void send_text(const std::string& text)
    {
        m_socket.text(true);
        m_socket.write(asio::buffer(text));
    }
    void send_binary(const std::string& bytes)
    {
        m_socket.binary(true);
        m_socket.write(asio::buffer(bytes));
    }
    std::string read_text()
    {
        beast::flat_buffer buffer;
        m_socket.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    /// The next text, or nothing once the relay has ended the connection; within the client deadline.
    /// Ends the connection with a close frame, or by dropping the socket as a vanished peer does.
    void close(bool with_frame)
    {
        if (with_frame) {
            m_socket.close(websocket::close_code::going_away);
            return;
        }
        boost::system::error_code ignored;
        beast::get_lowest_layer(m_socket).socket().close(ignored);
    }
    std::optional<std::string> read_text_or_end()
    {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        beast::get_lowest_layer(m_socket).expires_after(testing::CLIENT_DEADLINE);
        m_socket.async_read(buffer, [&](boost::system::error_code e, std::size_t) { ec = e; });
        m_io.restart();
        m_io.run();
        if (ec == beast::error::timeout)
            throw std::runtime_error("the relay neither sent nor closed");
        if (ec)
            return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

private:
    asio::io_context m_io;
    websocket::stream<beast::tcp_stream> m_socket;
};

TEST(RemoteServer, StartStatusAndStopFollowTheRunningServer)
{
    RemoteFixture remote;
    Json first = remote.start();
    uint16_t port = first["port"].get<uint16_t>();
    std::string token = token_of(first);
    EXPECT_EQ(token.size(), 64u);
    std::string base = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(first.dump(), Json({{"url", "http://" + base},
                                  {"controller_url", "http://" + base + "/controller?token=" + token},
                                  {"ws_url", "ws://" + base + "/ws?token=" + token},
                                  {"lan_ip", "127.0.0.1"},
                                  {"port", port}})
                                .dump());
    EXPECT_EQ(remote.start().dump(), first.dump());
    EXPECT_EQ(remote.status().dump(), first.dump());

    EXPECT_EQ(remote.stop(), Json(nullptr));
    EXPECT_EQ(remote.status(), Json(nullptr));
    EXPECT_FALSE(testing::loopback_port_open(port));
    Json second = remote.start();
    EXPECT_NE(token_of(second), token);
    EXPECT_EQ(remote.stop(), Json(nullptr));
    EXPECT_EQ(remote.stop(), Json(nullptr));

    RemoteState lost{RemoteOptions{[] { return Result<std::string>(makeError("lan_ip", "The Local IP Address wasn't available in the network interfaces list/table")); }, {}}};
    auto failed = asio::co_spawn(remote.pool, remote_server_start(lost, remote.pool.get_executor()), asio::use_future).get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message,
              "could not detect LAN IP: The Local IP Address wasn't available in the network interfaces list/table");
}

TEST(RemoteServer, TheUserPicksWhichOfTheMachinesAddressesTheQrCodeCarries)
{
    RemoteFixture remote;
    const Json choices = Json::parse(R"([
        {"address":"127.0.0.1","interface":"lo0","defaultRoute":false,"vpn":false},
        {"address":"10.8.0.2","interface":"tun0","defaultRoute":true,"vpn":true}])");
    RemoteState state{RemoteOptions{[] { return ok(std::string("127.0.0.1")); }, {}, RemoteOptions{}.limits,
                                    [&choices]() -> Result<Json> { return ok(choices); }}};
    auto run = [&remote](auto operation) { return asio::co_spawn(remote.pool, std::move(operation), asio::use_future).get(); };
    EXPECT_EQ(run(remote_server_use_address(state, "10.8.0.2")).error().message, "The pairing server is off; start it first.");

    Json first = *run(remote_server_start(state, remote.pool.get_executor()));
    EXPECT_EQ(*run(remote_server_addresses(state)), (Json{{"addresses", choices}, {"chosen", "127.0.0.1"}}));
    uint16_t port = first["port"].get<uint16_t>();
    std::string token = token_of(first);

    auto chosen = run(remote_server_use_address(state, "10.8.0.2"));
    ASSERT_TRUE(chosen.has_value());
    std::string base = "10.8.0.2:" + std::to_string(port);
    EXPECT_EQ(*chosen, Json({{"url", "http://" + base},
                             {"controller_url", "http://" + base + "/controller?token=" + token},
                             {"ws_url", "ws://" + base + "/ws?token=" + token},
                             {"lan_ip", "10.8.0.2"},
                             {"port", port}}));
    EXPECT_EQ(run(remote_server_status(state)), *chosen);
    EXPECT_TRUE(testing::loopback_port_open(port)) << "the same server goes on listening";

    auto refused = run(remote_server_use_address(state, "8.8.8.8"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "8.8.8.8 is not an IPv4 address of this machine.");
    EXPECT_EQ(run(remote_server_status(state))["lan_ip"], "10.8.0.2");
    run(remote_server_stop(state));
}

TEST(RemoteServer, RoutesAnswerThroughTheCrossOriginLayer)
{
    RemoteFixture remote;
    Json status = remote.start();
    uint16_t port = status["port"].get<uint16_t>();
    std::string token = token_of(status);
    const testing::Headers upgrade = {{"Connection", "Upgrade"},
                                      {"Upgrade", "websocket"},
                                      {"Sec-WebSocket-Version", "13"},
                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    struct Case {
        const char* label;
        http::verb method;
        std::string target;
        testing::Headers headers;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"controller page", http::verb::get, "/controller?token=" + token, {}, 200, PAGE},
        {"controller without token", http::verb::get, "/controller", {}, 403, ""},
        {"controller with wrong token", http::verb::get, "/controller?token=" + std::string(64, '0'), {}, 403, ""},
        {"controller with a cut token", http::verb::get, "/controller?token=" + token.substr(0, 63), {}, 403, ""},
        {"relay without token", http::verb::get, "/ws", upgrade, 403, ""},
        {"relay with wrong token", http::verb::get, "/ws?token=" + std::string(64, '0'), upgrade, 403, ""},
        {"relay token without upgrade", http::verb::get, "/ws?token=" + token, {}, 400,
         "the Connection header does not name upgrade"},
        {"relay with an old version", http::verb::get, "/ws?token=" + token,
         {{"Connection", "keep-alive, Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "8"},
          {"Sec-WebSocket-Key", "x"}},
         400, "the Sec-WebSocket-Version header is not 13"},
        {"unknown path", http::verb::get, "/other", {}, 404, ""},
        {"wrong method", http::verb::post, "/controller", {}, 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto response = loopback_request(port, c.method, c.target, c.headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("access-control-allow-origin"), "*");
        EXPECT_EQ(response.header("access-control-expose-headers"), "*");
        EXPECT_EQ(response.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    }
    auto page = loopback_request(port, http::verb::get, "/controller?token=" + token);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");

    auto preflight = loopback_request(port, http::verb::options, "/controller",
                                      {{"Origin", "http://phone"}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "*");
    EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
    EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");

    RemoteFixture pageless(false);
    Json pageless_status = pageless.start();
    uint16_t pageless_port = pageless_status["port"].get<uint16_t>();
    EXPECT_EQ(loopback_request(pageless_port, http::verb::get, "/controller?token=" + token_of(pageless_status)).status,
              404);
}

TEST(RemoteServer, RelayForwardsEveryTextFrameToEveryOtherClient)
{
    RemoteFixture remote;
    Json status = remote.start();
    uint16_t port = status["port"].get<uint16_t>();
    std::string token = token_of(status);

    RelayClient a(port, token), b(port, token), c(port, token);
    a.send_binary("not relayed");
    a.send_text(R"({"type":"hello"})");
    EXPECT_EQ(b.read_text(), R"({"type":"hello"})");
    EXPECT_EQ(c.read_text(), R"({"type":"hello"})");
    // A never gets its own frame (nor the binary one): the next frame it reads is B's.
    b.send_text("offer from b");
    EXPECT_EQ(a.read_text(), "offer from b");
    EXPECT_EQ(c.read_text(), "offer from b");

    // Open relay connections outlive the server's stop.
    remote.stop();
    c.send_text("still relayed");
    EXPECT_EQ(a.read_text(), "still relayed");
    EXPECT_EQ(b.read_text(), "still relayed");
}

TEST(RemoteServer, RelayTakesMessagesUpTo64KiBAndDropsAPeerThatStopsReading)
{
    net_server::ServerLimits limits = RemoteOptions{}.limits;
    limits.write_timeout = std::chrono::milliseconds(300);
    RemoteFixture remote(true, limits);
    Json status = remote.start();
    uint16_t port = status["port"].get<uint16_t>();
    std::string token = token_of(status);

    RelayClient sender(port, token), reader(port, token), stalled(port, token, 4096);
    const std::string largest(64 * 1024, 'x');
    sender.send_text(largest);
    EXPECT_EQ(reader.read_text(), largest);

    // The stalled client reads nothing while the sender keeps going: the reader gets every
    // message, and the stalled one is cut off instead of holding them.
    const std::string piece(32 * 1024, 'p');
    for (int i = 0; i < 200; ++i) {
        sender.send_text(piece + std::to_string(i));
        EXPECT_EQ(reader.read_text(), piece + std::to_string(i));
    }
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i)
        ended = !stalled.read_text_or_end().has_value();
    EXPECT_TRUE(ended);

    // One byte over the limit ends the sender's connection, and nobody receives it.
    RelayClient oversized(port, token);
    oversized.send_text(largest + "y");
    EXPECT_FALSE(oversized.read_text_or_end().has_value());
    sender.send_text("after");
    EXPECT_EQ(reader.read_text(), "after");
}

TEST(RemoteServer, AClientThatGoesAwayIsAnnouncedToTheOthers)
{
    for (bool with_frame : {true, false}) {
        SCOPED_TRACE(with_frame ? "close frame" : "socket dropped");
        // A server of its own for each case: the last case's clients leaving would be
        // announced to this one's.
        RemoteFixture remote;
        Json status = remote.start();
        uint16_t port = status["port"].get<uint16_t>();
        std::string token = token_of(status);
        RelayClient host(port, token), phone(port, token);
        phone.send_text("hello");
        EXPECT_EQ(host.read_text_or_end(), std::optional<std::string>("hello"));
        phone.close(with_frame);
        EXPECT_EQ(host.read_text_or_end(), std::optional<std::string>(R"({"type":"peer-left"})"));
    }
}

TEST(RemoteServer, ConnectionsPastThePerAddressCapAreRefusedWhileOtherAddressesAreServed)
{
    net_server::ServerLimits limits = RemoteOptions{}.limits;
    limits.max_per_peer = 2;
    limits.header_timeout = std::chrono::seconds(60);
    RemoteFixture remote(true, limits);
    Json status = remote.start();
    uint16_t port = status["port"].get<uint16_t>();
    std::string token = token_of(status);
    std::string page_target = "/controller?token=" + token;

    // Idle connections of the address make room for its fresh request, the oldest first.
    testing::RawConnection first(port), second(port);
    EXPECT_EQ(loopback_request(port, http::verb::get, page_target).status, 200);
    EXPECT_TRUE(first.read_until_closed());

    // Relay connections are busy, not idle: past them the address is refused with a 503.
    RelayClient host(port, token), phone(port, token);
    testing::ClientResponse refused;
    ASSERT_TRUE(testing::eventually([&] {
        refused = loopback_request(port, http::verb::get, "/controller");
        return refused.status == 503;
    }));
    EXPECT_EQ(refused.body, "too many open connections; retry in a moment");
    // Another loopback address is a peer of its own.
    auto other = loopback_request(port, http::verb::get, page_target, {}, {}, std::nullopt, "127.0.0.2");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, PAGE);
}

TEST(RemoteServer, AFloodOfIdleConnectionsFromManyAddressesNeverKeepsThePhoneOut)
{
    net_server::ServerLimits limits = RemoteOptions{}.limits;
    limits.max_connections = 16;
    limits.header_timeout = std::chrono::seconds(60);
    RemoteFixture remote(true, limits);
    Json status = remote.start();
    uint16_t port = status["port"].get<uint16_t>();
    std::vector<std::string> sources;
    for (int i = 10; i < 110; ++i)
        sources.push_back("127.0.1." + std::to_string(i));
    testing::IdleFlood flood(port, 400, sources);
    auto page = loopback_request(port, http::verb::get, "/controller?token=" + token_of(status), {}, {}, std::nullopt,
                                 "127.0.0.9");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, PAGE);
    EXPECT_TRUE(testing::eventually([&] { return flood.closed(0); }));
}

// The listening socket of `port` in this process, found among its descriptors.
int listening_socket(uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        int listening = 0;
        socklen_t flag_size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.ss_family != AF_INET)
            continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || !listening)
            continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port)
            return fd;
    }
    return -1;
}

TEST(RemoteServer, AFailedListenerIsForgottenSoTheNextStartBindsAgain)
{
    RemoteFixture remote;
    uint16_t port = remote.start()["port"].get<uint16_t>();
    int fd = listening_socket(port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR); // the accept loop fails for good
    EXPECT_TRUE(testing::eventually([&] { return remote.status().is_null(); }));

    Json again = remote.start();
    uint16_t new_port = again["port"].get<uint16_t>();
    EXPECT_EQ(loopback_request(new_port, http::verb::get, "/controller?token=" + token_of(again)).status, 200);
}

} // namespace
} // namespace zornes::remote
