// A stand-alone fake model provider for the end-to-end tests: serves the
// loopback fake on a free port, prints the port on the first line of standard
// output, and answers every request with the same short reply in the wire
// format of its path (OpenAI-style chat completions, Gemini, Anthropic),
// plain or streamed as the request asks, pausing between stream chunks so a
// running run can be watched. Runs until SIGINT or SIGTERM.
//
//   zornes-fake-provider [--chunk-delay-ms N] [--chunks N]

#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace zornes::fakes;
using zornes::Json;

const std::string REPLY =
    "## Fake provider draft\n\n"
    "This answer comes from the loopback fake provider. It is the same for every prompt, "
    "so a run that uses it always stores the same text.\n\n"
    "- one\n- two\n- three\n";

struct Options {
    Pause chunkDelay{250};
    std::size_t chunks = 12;
};

bool parseCount(const char* text, long min, long& out)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min)
        return false;
    out = value;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        long value = 0;
        if (i + 1 >= argc || !parseCount(argv[i + 1], name == "--chunks" ? 1 : 0, value))
            return false;
        if (name == "--chunk-delay-ms")
            options.chunkDelay = Pause{value};
        else if (name == "--chunks")
            options.chunks = static_cast<std::size_t>(value);
        else
            return false;
        ++i;
    }
    return true;
}

/// The first chunk waits too, so even a one-chunk reply takes its time.
ScriptedResponse paced(ScriptedResponse response, Pause pause)
{
    for (auto& chunk : response.chunks)
        chunk.pauseBefore = pause;
    return response;
}

ScriptedResponse reply(const RecordedRequest& request, const Options& options)
{
    const FakeUsage usage{40, 60};
    const auto pieces = splitText(REPLY, options.chunks);
    return paced(replyInRequestFormat(request, REPLY, pieces, usage), options.chunkDelay);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << "usage: " << argv[0] << " [--chunk-delay-ms N] [--chunks N]\n";
        return 2;
    }
    // Blocked before the server thread starts, so only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    FakeProvider fake;
    fake.setResponder([options](const RecordedRequest& request) {
        std::cerr << "[fake-provider] " << request.method << ' ' << request.path << '\n';
        return reply(request, options);
    });
    std::cout << fake.port() << std::endl;

    int received = 0;
    sigwait(&stop, &received);
    std::cerr << "[fake-provider] stopping after " << fake.requestCount() << " request(s)\n";
    return 0;
}
