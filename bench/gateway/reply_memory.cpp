// Memory of the process around provider replies that never should have been
// read whole: a 50 MB JSON body, a stream of 500 events of 100 KB, and a
// stream that never ends (64 KB every 5 ms), each through `generate` from a
// loopback fake provider, a token callback keeping the streamed text as a
// view would. Prints, per reply, the resident memory before the call, its
// peak during the call and after it, the heap in use before and after (what
// the allocator keeps cached for reuse is resident but not in use), and the
// error the call ended with.
//
//   reply_memory            (run_reply_memory.sh builds and runs it)

#include "gateway/bench_gateway.hpp"

#include "core/foundation/logger.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/misbehaving_replies.hpp"
#include "fakes/provider_replies.hpp"

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace zornes;
using namespace std::chrono_literals;

constexpr std::size_t KB = 1024;

/// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

/// Heap bytes in use (allocated and not freed), in MB.
double heapInUseMb()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

/// Starts a new peak from the current resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Reply {
    const char* name;
    const char* modelId;
    const char* path;
    fakes::ScriptedResponse script;
    bool stream;
};

/// A call of `modelId`, streamed into `kept` when given, as a view keeps the text.
gateway::GenerateOptions options(const char* modelId, std::string* kept)
{
    gateway::GenerateOptions call;
    call.modelId = modelId;
    if (kept)
        call.onToken = [kept](std::string_view piece) { *kept += piece; };
    return call;
}

} // namespace

int main()
{
    log::setSink([](const log::LogLine&) {});
    fakes::FakeProvider fake;
    bench::BenchGateway gateway(fake);
    const std::string fill(fakes::FILL_MARKER);
    Reply replies[] = {
        {"one JSON body of 50 MB", "gpt-5.6-luna", "/chat/completions",
         fakes::withHugeText(fakes::ScriptedResponse::json(200, fakes::openAiChatReply(fill)),
                             std::string(100 * KB, 'x'), 500),
         false},
        {"500 stream events of 100 KB", "gpt-5.6-luna", "/chat/completions",
         fakes::withRepeatedEvent(fakes::openAiChatStream({fill}), std::string(100 * KB, 'y'), 500), true},
        {"a stream that never ends (64 KB every 5 ms)", "claude-fable-5", "/messages",
         fakes::withRepeatedEvent(fakes::anthropicStream({fill}), std::string(64 * KB, 'z'), fakes::ENDLESS, 5ms),
         true},
    };
    // One ordinary call first, so what any call sets up once counts as "before".
    fake.enqueue("/chat/completions", fakes::ScriptedResponse::json(200, fakes::openAiChatReply("warm")));
    gateway.call(options("gpt-5.6-luna", nullptr));

    std::printf("%-44s %20s %9s %9s %20s  %s\n", "", "resident before", "peak", "after", "heap in use", "");
    std::printf("%-44s %20s %9s %9s %9s %10s  %s\n", "reply", "", "", "", "before", "after", "error");
    for (auto& reply : replies) {
        fake.enqueue(reply.path, reply.script);
        long before = statusKiB("VmRSS");
        double heapBefore = heapInUseMb();
        resetPeak();
        std::string error;
        {
            std::string kept;
            error = gateway.call(options(reply.modelId, reply.stream ? &kept : nullptr)).error;
        }
        long peak = statusKiB("VmHWM");
        long after = statusKiB("VmRSS");
        std::printf("%-44s %17.1f MB %6.1f MB %6.1f MB %6.1f MB %7.1f MB  %s\n", reply.name, before / 1024.0,
                    peak / 1024.0, after / 1024.0, heapBefore, heapInUseMb(), error.c_str());
    }
    return 0;
}
