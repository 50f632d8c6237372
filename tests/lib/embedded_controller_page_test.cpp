#include "agent_bridge/loopback_client.hpp"
#include "lib/embedded_controller_page.hpp"
#include "remote/remote_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zornes::lib {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using testing::loopback_request;

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmbeddedControllerPage, IsTheBuiltPageServedOnlyWithThePairingToken)
{
    const std::string built = read_file(ZORNES_CONTROLLER_FILE);
    ASSERT_NE(built.find("<title>Kestrivel Zornes · Remote</title>"), std::string::npos);
    ASSERT_TRUE(embedded_controller_page().has_value());
    EXPECT_EQ(*embedded_controller_page(), built);

    // The application's options, with the loopback address so the test stays on this machine.
    remote::RemoteOptions options = application_remote_options();
    options.detect_lan_ipv4 = [] { return ok(std::string("127.0.0.1")); };
    remote::RemoteState state(std::move(options));
    asio::thread_pool pool{2};
    auto started = asio::co_spawn(pool, remote::remote_server_start(state, pool.get_executor()), asio::use_future).get();
    ASSERT_TRUE(started.has_value());
    const uint16_t port = (*started)["port"].get<uint16_t>();
    const std::string url = (*started)["controller_url"].get<std::string>();
    const std::string target = url.substr(url.find("/controller"));
    const std::string token = target.substr(target.find("token=") + 6);

    auto page = loopback_request(port, http::verb::get, target);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, built);

    struct Refused {
        const char* label;
        http::verb method;
        std::string target;
    };
    const std::vector<Refused> refused = {
        {"no token", http::verb::get, "/controller"},
        {"empty token", http::verb::get, "/controller?token="},
        {"another start's token", http::verb::get, "/controller?token=" + std::string(64, 'a')},
        {"token with a byte more", http::verb::get, "/controller?token=" + token + "0"},
        {"head without token", http::verb::head, "/controller"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.label);
        auto response = loopback_request(port, c.method, c.target);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.header("content-type"), "");
    }

    asio::co_spawn(pool, remote::remote_server_stop(state), asio::use_future).get();
    pool.join();
}

} // namespace
} // namespace zornes::lib
