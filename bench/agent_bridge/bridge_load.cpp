// Loopback load on the agent bridge: a fixed number of health and rpc calls
// spread over keep-alive connections, every call answered at once by an
// in-process handler. Prints requests per second and the failures; exits 1
// when any call failed. Bounded in count and in time; talks to 127.0.0.1 only.
//
//   bridge_load [requests=20000] [connections=64]

#include "agent_bridge/agent_bridge_state.hpp"
#include "agent_bridge/bridge_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace zornes;

namespace {

// Compared with the clock before each call, not during one.
constexpr auto RUN_DEADLINE = std::chrono::seconds(120);
const std::string TOKEN(64, 'a');

// Shared by the client threads, hence the atomics. Each planned call ends in exactly one of the
// two, so ok + failed equals the requested number once the threads are joined.
struct Counts {
    std::atomic<long> ok{0};
    std::atomic<long> failed{0};
};

// One client connection: `count` calls, alternating health and rpc, reconnecting after a failure.
void run_client(uint16_t port, long count, Counts& counts, std::chrono::steady_clock::time_point deadline)
{
    // Never run: connect, write and read are the blocking calls, so each client thread has one
    // request under way at a time.
    asio::io_context io;
    std::optional<beast::tcp_stream> stream;
    // Holds bytes read past the end of a response, so it lives as long as the connection and is
    // cleared only when a new one opens.
    beast::flat_buffer buffer;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (long i = 0; i < count; ++i) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The calls never sent count as failures: with count 313 and i 300, that adds 13.
            counts.failed += count - i;
            return;
        }
        try {
            if (!stream) {
                stream.emplace(io);
                stream->connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
                buffer.clear();
            }
            stream->expires_after(std::chrono::seconds(30));
            // Even calls are health, odd ones rpc, so a client with 313 calls sends 157 health and
            // 156 rpc.
            bool rpc = i % 2 == 1;
            http::request<http::string_body> request{rpc ? http::verb::post : http::verb::get,
                                                     rpc ? "/v1/rpc" : "/v1/health", 11};
            request.set(http::field::host, host);
            if (rpc) {
                request.set(http::field::authorization, "Bearer " + TOKEN);
                // For i = 1 the body is {"method":"app.info","params":{"n":1}}.
                request.body() = R"({"method":"app.info","params":{"n":)" + std::to_string(i) + "}}";
                // Derives the content length from the body, so it must come after the body is set.
                request.prepare_payload();
            }
            http::write(*stream, request);
            http::response<http::string_body> response;
            http::read(*stream, buffer, response);
            // Health is judged by the status alone; rpc also needs the exact text "ok":true, with
            // no space after the colon.
            bool good = response.result() == http::status::ok &&
                        (!rpc || response.body().find(R"("ok":true)") != std::string::npos);
            (good ? counts.ok : counts.failed)++;
            if (!response.keep_alive())
                stream.reset();
        } catch (const std::exception&) {
            // A failed call is not repeated. Dropping the stream makes the next call open a new
            // connection.
            counts.failed++;
            stream.reset();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 and ends with code 2, which keeps bad arguments apart
    // from failed calls, code 1.
    long requests = argc > 1 ? std::atol(argv[1]) : 20'000;
    long connections = argc > 2 ? std::atol(argv[2]) : 64;
    if (requests <= 0 || connections <= 0)
        return 2;

    auto home = std::filesystem::temp_directory_path() / ("bridge-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    auto options = agent_bridge::BridgeOptions::system();
    // The clients use the port found in the start result, not this preference.
    options.preferred_port = 0;
    options.home_folder = [home] { return ok(home); };
    // Declared before the pool, so it outlives the pool's threads; the handler below keeps a
    // reference to it.
    agent_bridge::AgentBridgeState state(options);
    // The core's part, reduced to an immediate answer.
    state.set_request_handler([&state](agent_bridge::BridgeRequest request) -> Result<void> {
        // Answers before the handler returns, so no core work enters the measured rate.
        agent_bridge::respond_to_request(state, request.id,
                                         SortedJson{{"ok", true}, {"result", {{"method", request.method}}}});
        return {};
    });

    asio::thread_pool pool(4);
    // The pool's threads run the coroutine while main blocks on the future.
    auto started = asio::co_spawn(pool, agent_bridge::agent_bridge_start(state, pool.get_executor(), TOKEN, "bench"),
                                  asio::use_future)
                       .get();
    if (!started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
        return 2;
    }
    auto port = (*started)["port"].get<uint16_t>();

    Counts counts;
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (long c = 0; c < connections; ++c) {
        // The remainder goes to the first clients: 20000 over 64 gives 312 each, and the first 32
        // take one more.
        long share = requests / connections + (c < requests % connections ? 1 : 0);
        // Every client gets the same deadline, counted from one start time, however late its
        // thread begins.
        clients.emplace_back(run_client, port, share, std::ref(counts), begin + RUN_DEADLINE);
    }
    for (auto& client : clients)
        client.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    // The stop coroutine needs the pool's threads, so it must finish before join; the folder goes
    // once nothing runs on the pool.
    asio::co_spawn(pool, agent_bridge::agent_bridge_stop(state), asio::use_future).get();
    pool.join();
    std::filesystem::remove_all(home);

    // The rate counts failed calls too, including those given up at the deadline.
    std::printf("requests %ld (health and rpc alternating), connections %ld, seconds %.3f, "
                "requests/s %.0f, ok %ld, failed %ld\n",
                requests, connections, seconds, static_cast<double>(counts.ok + counts.failed) / seconds,
                counts.ok.load(), counts.failed.load());
    return counts.failed == 0 ? 0 : 1;
}
