// A streamed chat answer of 125,000, 500,000 and 1,000,000 events of 8
// characters each (1, 4 and 8 MB of text)
// (the runtime's wire format, from the fake runtime on loopback; the fake
// holds one event and repeats it), through the runtime client's chat call.
// Each case runs in a child process of its own, so its peak resident memory
// is its own. Prints one line per case: the text size, the events, the time
// and the peak resident memory above the child's start.
#include "core/foundation/memory_key_value_store.hpp"
#include "core/runtime/runtime_client.hpp"
#include "fakes/fake_runtime.hpp"
#include "fakes/run_async.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zornes;
namespace asio = boost::asio;

constexpr std::size_t EVENT_TEXT = 8;

void measure(std::size_t events)
{
    fakes::FakeRuntime fake;
    const std::size_t textBytes = events * EVENT_TEXT;
    fakes::ScriptedResponse stream;
    stream.headers = {{"Content-Type", "text/event-stream"}};
    stream.framing = fakes::Framing::Chunked;
    stream.repeated = {"data: {\"model\":\"fake\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"abcdefg \"}}]}\n\n",
                       events, {}};
    stream.tail = {{"data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
                    "\"usage\":{\"total_tokens\":1},\"kestrivel\":{\"resolved_mode\":\"auto\"}}\n\ndata: [DONE]\n\n",
                    {}}};
    fake.server().enqueue("/v1/chat/completions", stream);

    MemoryKeyValueStore kv;
    std::optional<std::string> key;
    runtime::RuntimeConnection connection{&kv, runtime::RuntimeConnection::KeyAccess{[&] { return key; }, [](const std::string&) {}},
                                          [] {}};
    connection.setBaseUrl(fake.baseUrl());
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::size_t folded = 0;
    fakes::runAsync([&](auto executor) -> asio::awaitable<void> {
        net::HttpClient http(executor);
        runtime::RuntimeClient client{runtime::RuntimeClientDeps{.http = http, .connection = connection}};
        runtime::ChatRequest request;
        request.prompt = "stream";
        request.stream = true;
        request.onToken = [](std::string_view) {};
        runtime::ChatResult result = co_await client.chat(std::move(request));
        folded = result.text.size();
    });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%8zu events, %9zu bytes of text  folded %9zu bytes  %8.0f ms  peak +%7.1f MB\n", events,
                textBytes, folded, ms,
                static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0);
}

} // namespace

int main()
{
    // The fake sends a repeated piece at most ENDLESS times.
    for (std::size_t events : {std::size_t{125'000}, std::size_t{500'000}, fakes::ENDLESS}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            measure(events);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("%zu events  failed (status %d)\n", events, status);
    }
}
