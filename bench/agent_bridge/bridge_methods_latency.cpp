// Latency of the bridge's reading methods as an outside agent sees it: the
// core services on a temporary data folder holding `runs` stored runs (each
// with four tasks and two artifacts), the real bridge server, client and
// method table, and `clients` keep-alive loopback connections each calling
// "run.get" (a random stored run) and "run.list" in turn. Prints p50 and p99
// per method and the failures; exits 1 when any call failed. Bounded in count
// and in time; talks to 127.0.0.1 only.
//
//   bridge_methods_latency [runs=500] [clients=64] [calls per client=40]

#include "agent_bridge/agent_bridge_state.hpp"
#include "agent_bridge/bridge_commands.hpp"
#include "core/bridge/agent_bridge_client.hpp"
#include "core/bridge/methods/bridge_method_host.hpp"
#include "core/foundation/core_runtime.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/runs/run_lifecycle.hpp"
#include "core/services/core_services.hpp"
#include "core/tools/web/web_retrieval_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace zornes;

namespace {

constexpr auto RUN_DEADLINE = std::chrono::seconds(300);

// The lock guards all three members while the clients run; main reads them without it after
// joining the threads.
struct Samples {
    std::mutex lock;
    std::vector<double> get;
    std::vector<double> list;
    long failed = 0;
};

// Fills the data folder through a storage service of its own, which is gone when this returns,
// before the core services open the same folder.
void seed(const std::filesystem::path& dataDir, int runs)
{
    storage::StorageService storage(dataDir);
    for (int r = 0; r < runs; ++r) {
        const std::string id = "run-" + std::to_string(r);
        Json tasks = Json::array();
        // Four tasks share two artifacts: tasks 0 and 2 name "-a0", tasks 1 and 3 name "-a1". The
        // ids must match those saved below.
        for (int t = 0; t < 4; ++t)
            tasks.push_back(Json{{"id", "task-" + std::to_string(t)}, {"prompt", "Variant " + std::to_string(t)},
                                 {"status", "done"}, {"artifacts", {id + "-a" + std::to_string(t % 2)}},
                                 {"createdAt", 1'700'000'000'000 + r}});
        // Each run's times lie one millisecond after the previous run's, so no two runs share a
        // timestamp. The dots pad the prompt so that a stored run has some size.
        storage.saveRun(Json{{"id", id}, {"name", "Zorne " + id}, {"prompt", "Write slogans for shop number " +
                                                                              std::to_string(r) + std::string(400, '.')},
                             {"status", "complete"}, {"workflowMode", "create"}, {"tasks", tasks},
                             {"createdAt", 1'700'000'000'000 + r}, {"updatedAt", 1'700'000'000'000 + r}});
        // The metadata links each artifact back to its run and to the task with the same number,
        // so tasks 2 and 3 are not named by any artifact.
        for (int a = 0; a < 2; ++a)
            storage.saveArtifact(Json{{"id", id + "-a" + std::to_string(a)}, {"name", "Variant " + std::to_string(a)},
                                      {"type", "md"}, {"content", std::string(2000, 'x')}, {"createdAt", 1}, {"updatedAt", 1},
                                      {"version", 1}, {"prompt", ""}, {"score", 0.9},
                                      {"metadata", {{"runId", id}, {"taskId", "task-" + std::to_string(a)}}}});
    }
}

// Runs on a thread of its own with its own connection, buffer and generator; only `samples` is
// shared with the other clients.
void runClient(uint16_t port, const std::string& token, int runs, int calls, Samples& samples, unsigned seedValue,
               std::chrono::steady_clock::time_point deadline)
{
    asio::io_context io;
    std::optional<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    // Each client has a fixed seed, so with the same arguments it asks for the same sequence of
    // runs each time.
    std::mt19937 random(seedValue);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < calls; ++i) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The rest of this client's calls count as failed: stopping at i = 30 of 40 adds 10.
            std::lock_guard guard(samples.lock);
            samples.failed += calls - i;
            return;
        }
        const bool get = i % 2 == 0;
        // The remainder keeps the id within what seed() stored: with 500 runs, a draw of 1234 asks
        // for "run-234". The body is built before the clock starts, so making it is not measured.
        std::string body = get ? R"({"method":"run.get","params":{"runId":"run-)" +
                                     std::to_string(random() % static_cast<unsigned>(runs)) + "\"}}"
                               : R"({"method":"run.list","params":{"limit":20}})";
        bool good = false;
        // Taken before the connect, so the first call and any call after a dropped connection
        // include the time to connect.
        auto begin = std::chrono::steady_clock::now();
        try {
            if (!stream) {
                stream.emplace(io);
                stream->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            }
            http::request<http::string_body> request{http::verb::post, "/v1/rpc", 11};
            request.set(http::field::host, host);
            request.set(http::field::authorization, "Bearer " + token);
            request.body() = body;
            // Must follow the body, since it sets the content length from it.
            request.prepare_payload();
            http::write(*stream, request);
            http::response<http::string_body> response;
            http::read(*stream, buffer, response);
            // Both are needed: an answer with status 200 but without "ok":true still counts as a
            // failure.
            good = response.result() == http::status::ok && response.body().find(R"("ok":true)") != std::string::npos;
            if (!response.keep_alive())
                stream.reset();
        } catch (const std::exception&) {
            // `good` is still false here, so the failure is counted below with the others and only
            // the connection has to be dropped.
            stream.reset();
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        // Locked after the time is taken, so waiting for other clients does not lengthen the
        // sample. Failed calls leave no sample, so the percentiles describe successful calls only.
        std::lock_guard guard(samples.lock);
        if (!good)
            ++samples.failed;
        else
            (get ? samples.get : samples.list).push_back(ms);
    }
}

// Takes the values by copy, so sorting does not disturb the samples, which main passes once for
// each percentile.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest position in the sorted list. With 1280 values, p 0.5 gives 639.5 + 0.5
    // = 640, and p 0.99 gives 1266.21 + 0.5, cut to 1266.
    auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Returns an empty string while the file is missing or not yet complete JSON; main's waiting loop
// takes that as "try again".
std::string readToken(const std::filesystem::path& discovery)
{
    std::ifstream in(discovery);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last argument turns parse exceptions off: bad text gives a discarded value, which is not
    // an object.
    auto parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed.value("token", "") : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 64;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 40;
    if (runs <= 0 || clients <= 0 || calls <= 0)
        return 2;

    const auto root = std::filesystem::temp_directory_path() / ("bridge-latency-" + std::to_string(::getpid()));
    const auto home = root / "home";
    const auto data = root / "data";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(data);
    // Runs before the services are installed, so they find the stored runs when they open the
    // folder.
    seed(data, runs);

    auto options = agent_bridge::BridgeOptions::system();
    options.preferred_port = 0;
    // Sends the bridge to the temporary home, where main then looks for the discovery file.
    options.home_folder = [home] { return ok(home); };
    // Declared before the pool, so it outlives the pool's threads.
    agent_bridge::AgentBridgeState native(options);
    asio::thread_pool pool(4);
    core::CoreRuntime core;
    auto services = installCoreServices(core, data, std::make_unique<gateway::MemoryCredentialStore>());
    core.start();
    auto client = bridge::startAgentBridgeAtLaunch(core, native, pool.get_executor(), coreSettings(*services), "bench");
    std::unique_ptr<bridge::BridgeMethodHost> host;
    {
        std::promise<void> installed;
        // The host is built in a task posted to the core, not on the main thread. The task
        // captures locals by reference, so the wait below must stay: it keeps them alive until the
        // task is done and makes `host` ready for use.
        core.post([&] {
            host = std::make_unique<bridge::BridgeMethodHost>(
                *client, core.events(),
                bridge::BridgeServices{coreStorage(*services), coreRuns(*services), coreEngineHost(*services),
                                       coreRegistry(*services), coreScheduler(*services), coreMissions(*services),
                                   coreWebRetrieval(*services).isSupported(), "bench",
                                       core.sources()});
            installed.set_value();
        });
        installed.get_future().wait();
    }
    // The client starts the bridge at launch; wait for its discovery file.
    const auto discovery = home / ".kestrivel-zornes" / "agent-bridge.json";
    std::string token;
    // At most 200 pauses of 50 ms, so about ten seconds; ends as soon as a token can be read.
    for (int i = 0; i < 200 && token.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token = readToken(discovery);
    }
    std::promise<int64_t> bound;
    // The client's state is also read in a task on the core. A port that is not set becomes 0,
    // which the check below treats as a failed start.
    core.post([&] { bound.set_value(client->getState().port.value_or(0)); });
    const auto port = static_cast<uint16_t>(bound.get_future().get());
    if (token.empty() || port == 0) {
        std::fprintf(stderr, "the bridge did not start\n");
        return 2;
    }

    Samples samples;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // Seeds run from 1 to `clients`, so the clients do not all ask for the same runs. The thread
    // copies its arguments, so `samples` needs std::ref to stay the shared object.
    for (int c = 0; c < clients; ++c)
        threads.emplace_back(runClient, port, token, runs, calls, std::ref(samples), static_cast<unsigned>(c + 1),
                             begin + RUN_DEADLINE);
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    {
        std::promise<void> removed;
        // Removed the way it was built, in a task on the core. This has to come before
        // core.stop(), because the wait needs a core that still runs tasks.
        core.post([&] {
            host.reset();
            removed.set_value();
        });
        removed.get_future().wait();
    }
    core.stop();
    // Taken down in reverse order of use: the host was given the client and the services, and the
    // client was given the services' settings.
    client.reset();
    services.reset();
    // Runs on the pool, so it must finish before the join; the folder is removed last, when its
    // users are gone.
    asio::co_spawn(pool, agent_bridge::agent_bridge_stop(native), asio::use_future).get();
    pool.join();
    std::filesystem::remove_all(root);

    // The calls here are the planned total, 64 × 40 = 2560 by default. The method lines below
    // count only successful ones, up to 1280 each.
    std::printf("runs stored %d, clients %d, calls %d, seconds %.2f\n", runs, clients, clients * calls, seconds);
    std::printf("run.get   p50 %.2f ms  p99 %.2f ms  (%zu calls)\n", percentile(samples.get, 0.5),
                percentile(samples.get, 0.99), samples.get.size());
    std::printf("run.list  p50 %.2f ms  p99 %.2f ms  (%zu calls)\n", percentile(samples.list, 0.5),
                percentile(samples.list, 0.99), samples.list.size());
    std::printf("failed %ld\n", samples.failed);
    return samples.failed == 0 ? 0 : 1;
}
