// A stand-alone fake local runtime for the end-to-end tests: serves the
// loopback fake runtime on a free port, prints the port on the first line of
// standard output and answers as the runtime does until SIGINT or SIGTERM.
//
//   zornes-fake-runtime [--key KEY] [--chunk-delay-ms N] [--refuse WIRE_MODEL=CODE]...
//                       [--slow-ms N] [--garbage] [--unhealthy]

#include "fakes/fake_runtime.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Takes the whole text or nothing: out is written only on success, so a refused value leaves the
// caller's number as it was.
bool parseMillis(const char* text, long& out)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Refuses text without digits, trailing characters and negatives: "200" passes, while "",
    // "200ms" and "-1" do not.
    if (end == text || *end != '\0' || value < 0)
        return false;
    out = value;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the runtime exists, because a thread started later inherits this mask. SIGINT
    // or SIGTERM then stays pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    zornes::fakes::FakeRuntime runtime;
    runtime.setReply("## Fake runtime draft\n\nThis answer comes from the loopback fake runtime, routed by mode.\n", 6);
    long chunkDelay = 200;
    long slow = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        long value = 0;
        if (name == "--garbage") {
            runtime.setGarbage(true);
        } else if (name == "--unhealthy") {
            runtime.setHealthy(false);
        } else if (i + 1 < argc && name == "--key") {
            // An option that needs a value matches only when another argument follows, so a
            // trailing --key ends in the usage message.
            runtime.setAccessKey(argv[++i]);
        } else if (i + 1 < argc && name == "--refuse") {
            std::string rule = argv[++i];
            // Splits at the first '=', so "m=a=b" refuses model "m" with the code "a=b".
            auto eq = rule.find('=');
            if (eq == std::string::npos) {
                std::cerr << "--refuse takes WIRE_MODEL=CODE\n";
                return 2;
            }
            runtime.refuseModel(rule.substr(0, eq), rule.substr(eq + 1));
        } else if (i + 1 < argc && name == "--chunk-delay-ms" && parseMillis(argv[i + 1], value)) {
            chunkDelay = value;
            ++i;
        } else if (i + 1 < argc && name == "--slow-ms" && parseMillis(argv[i + 1], value)) {
            slow = value;
            ++i;
        } else {
            std::cerr << "usage: " << argv[0]
                      << " [--key KEY] [--chunk-delay-ms N] [--refuse WIRE_MODEL=CODE]... [--slow-ms N] [--garbage] "
                         "[--unhealthy]\n";
            return 2;
        }
    }
    // Set after the loop, so the two delays may come in either order on the command line.
    runtime.setSlowness(std::chrono::milliseconds(slow), std::chrono::milliseconds(chunkDelay));
    runtime.setLog([](const std::string& line) { std::cerr << "[fake-runtime] " << line << std::endl; });
    // std::endl flushes, so a parent reading through a pipe gets the port at once.
    std::cout << runtime.port() << std::endl;

    int received = 0;
    sigwait(&stop, &received);
    std::cerr << "[fake-runtime] stopping after " << runtime.requests().size() << " request(s)\n";
    return 0;
}
