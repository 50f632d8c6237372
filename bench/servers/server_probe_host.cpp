// The agent bridge and the phone remote, started through their real commands
// in a process of their own, for the loopback probe (probe_servers.py). Every
// bridge call is answered at once with {"ok":true,"result":null}; the remote
// reports 127.0.0.1 as its LAN address. It prints one JSON line with the
// ports and tokens, then takes commands on standard input, one a line:
//   emit <count> <bytes> <name>   publish <count> events of about <bytes> each
//   off                          turn the bridge off
//   on <token>                   turn it on again with a new token
//   quit
// Each command answers with one JSON line. Loopback only.

#include "agent_bridge/agent_bridge_state.hpp"
#include "agent_bridge/bridge_commands.hpp"
#include "net_server/server_limits.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace asio = boost::asio;
using namespace zornes;

int main()
{
    std::size_t descriptors = net_server::raise_descriptor_limit();
    asio::thread_pool pool(4);
    auto bridge_options = agent_bridge::BridgeOptions::system();
    bridge_options.preferred_port = 0; // never the port of a running application
    agent_bridge::AgentBridgeState bridge(bridge_options);
    bridge.set_request_handler([&bridge](agent_bridge::BridgeRequest request) -> Result<void> {
        agent_bridge::respond_to_request(bridge, request.id, SortedJson{{"ok", true}, {"result", nullptr}});
        return {};
    });
    remote::RemoteOptions remote_options;
    remote_options.detect_lan_ipv4 = [] { return ok(std::string("127.0.0.1")); };
    remote_options.controller_page = [] { return std::optional<std::string>("<!doctype html><title>controller</title>"); };
    remote::RemoteState remote(remote_options);

    auto start_bridge = [&](const std::string& token) {
        return asio::co_spawn(pool, agent_bridge::agent_bridge_start(bridge, pool.get_executor(), token, "0.1.15"),
                              asio::use_future)
            .get();
    };
    auto bridge_status = start_bridge(std::string(64, 'a'));
    auto remote_status = asio::co_spawn(pool, remote::remote_server_start(remote, pool.get_executor()), asio::use_future).get();
    if (!bridge_status || !remote_status) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    std::string ws_url = (*remote_status)["ws_url"].get<std::string>();
    Json ready{{"pid", ::getpid()},
               {"descriptors", descriptors},
               {"bridge_port", (*bridge_status)["port"]},
               {"token", std::string(64, 'a')},
               {"remote_port", (*remote_status)["port"]},
               {"ws_token", ws_url.substr(ws_url.find("token=") + 6)}};
    std::cout << ready.dump() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        Json answer{{"ok", true}};
        if (command == "emit") {
            std::size_t count = 0, bytes = 0;
            std::string name;
            words >> count >> bytes >> name;
            const std::string filler(bytes, 'f');
            for (std::size_t i = 0; i < count && i < 100'000; ++i)
                agent_bridge::publish_bridge_event(bridge, name, SortedJson(filler));
        } else if (command == "off") {
            asio::co_spawn(pool, agent_bridge::agent_bridge_stop(bridge), asio::use_future).get();
        } else if (command == "on") {
            std::string token;
            words >> token;
            auto started = start_bridge(token);
            answer = started ? Json{{"ok", true}, {"bridge_port", (*started)["port"]}} : Json{{"ok", false}};
        } else if (command == "quit") {
            break;
        }
        std::cout << answer.dump() << std::endl;
    }
    asio::co_spawn(pool, agent_bridge::agent_bridge_stop(bridge), asio::use_future).get();
    asio::co_spawn(pool, remote::remote_server_stop(remote), asio::use_future).get();
    pool.stop();
    pool.join();
    return 0;
}
