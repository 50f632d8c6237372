// A stand-alone fake model provider for the end-to-end tests: serves the
// loopback fake on a free port, prints the port on the first line of standard
// output, and answers every request with the same short reply in the wire
// format of its path (OpenAI-style chat completions, Gemini, Anthropic),
// plain or streamed as the request asks, pausing between stream chunks so a
// running run can be watched. A chunk request of the chunked engine (its
// system prompt carries the marker rules) is answered as a model that follows
// them: the reply, a state summary and the completion marker. A request that
// offers tools and asks for a PDF report, a chart and a spreadsheet is
// answered by a tool-calling model (tests/fakes/tool_script.hpp). An element
// refine of an HTML document is answered with a fixed rewritten document. A
// request that offers tools and says "soak the tools" plays the soak script
// (web fetches of a private address and of --soak-page, a PDF, Python); one that says "bench the tool path"
// plays the core-wait benchmark's (an archive of its attached files, JavaScript). With --misbehave it answers as a broken
// provider would instead: huge-body (50 MB, as one body or 500 events),
// endless-stream (64 KB every 5 ms), late-status (the status line after
// --late-status-ms, 700,000 unless told), bad-utf8 (text with bytes that are
// not UTF-8), redirect (301 to --redirect-to), huge-500 (a 500 of 50 MB).
// Runs until SIGINT or SIGTERM.
//
//   zornes-fake-provider [--chunk-delay-ms N] [--chunks N] [--misbehave MODE]
//                        [--late-status-ms N] [--redirect-to URL] [--soak-page URL]

#include "fakes/fake_provider.hpp"
#include "fakes/misbehaving_replies.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/tool_script.hpp"

#include <algorithm>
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

/// How a chunk reply ends: a state summary, then the completion marker.
const std::string CHUNK_CLOSE = "\n[STATE_CHECKPOINT]\nThe draft is written; the three points are listed; nothing is open.\n[TASK_COMPLETE]\n";

struct Options {
    Pause chunkDelay{250};
    std::size_t chunks = 12;
    std::string misbehave;
    Pause lateStatus{700'000};
    std::string redirectTo = "http://localhost:9/elsewhere";
    std::string soakPage = "http://127.0.0.1:9/";
};

const char* const MODES[] = {"huge-body", "endless-stream", "late-status", "bad-utf8", "redirect", "huge-500"};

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
        if (i + 1 < argc && name == "--misbehave") {
            options.misbehave = argv[++i];
            if (std::find(std::begin(MODES), std::end(MODES), options.misbehave) == std::end(MODES))
                return false;
            continue;
        }
        if (i + 1 < argc && name == "--soak-page") {
            options.soakPage = argv[++i];
            continue;
        }
        if (i + 1 < argc && name == "--redirect-to") {
            options.redirectTo = argv[++i];
            continue;
        }
        if (i + 1 >= argc || !parseCount(argv[i + 1], name == "--chunks" ? 1 : 0, value))
            return false;
        if (name == "--chunk-delay-ms")
            options.chunkDelay = Pause{value};
        else if (name == "--chunks")
            options.chunks = static_cast<std::size_t>(value);
        else if (name == "--late-status-ms")
            options.lateStatus = Pause{value};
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

/// The answer of a broken provider, in the request's format where it has one.
ScriptedResponse misbehaving(const RecordedRequest& request, const Options& options)
{
    const std::string fill(FILL_MARKER);
    const Json body = request.json();
    const bool streamed = (body.is_object() && body.value("stream", false)) ||
                          request.path.ends_with(":streamGenerateContent");
    ScriptedResponse marked = replyInRequestFormat(request, fill, {fill}, FakeUsage{40, 60});
    const std::string& mode = options.misbehave;
    // A path no format serves keeps its plain refusal.
    if (marked.status != 200)
        return marked;
    if (mode == "huge-body")
        return streamed ? withRepeatedEvent(marked, std::string(100 * 1024, 'x'), 500)
                        : withHugeText(marked, std::string(100 * 1024, 'x'), 500);
    if (mode == "endless-stream")
        return streamed ? withRepeatedEvent(marked, std::string(64 * 1024, 'x'), ENDLESS, Pause{5})
                        : withHugeText(marked, std::string(64 * 1024, 'x'), ENDLESS);
    if (mode == "late-status")
        return withLateStatus(replyInRequestFormat(request, REPLY, splitText(REPLY, options.chunks), FakeUsage{40, 60}),
                              options.lateStatus);
    if (mode == "bad-utf8")
        return withRawText(marked, "caf\xE9 au lait \x80 and more");
    if (mode == "redirect")
        return redirectTo(options.redirectTo);
    return serverErrorWithHugeBody(50u * 1024u * 1024u);
}

/// A chunk request of the chunked engine carries its marker rules; the fake follows them
/// as a compliant model would, finishing in one chunk with a state summary.
bool isChunkRequest(const RecordedRequest& request)
{
    return request.body.find("MARKER RULES (strict):") != std::string::npos;
}

/// The element refine's request names its target; the fake answers with a whole rewritten document.
bool isElementRefineRequest(const RecordedRequest& request)
{
    return request.body.find("REFINEMENT TARGET:") != std::string::npos;
}

const std::string REFINED_HTML =
    "<!DOCTYPE html><html><body style=\"margin:0\"><h1 id=\"hero\">Refined by the fake provider</h1></body></html>";

ScriptedResponse reply(const RecordedRequest& request, const Options& options)
{
    if (!options.misbehave.empty())
        return misbehaving(request, options);
    if (auto tools = scriptedToolReply(request))
        return std::move(*tools);
    if (auto soak = scriptedSoakReply(request, options.soakPage))
        return std::move(*soak);
    // The files bench/core_wait attaches to its tool-path run.
    if (auto bench = scriptedBenchToolReply(request, {"bench-data-0.bin", "bench-data-1.bin", "bench-data-2.bin"}))
        return std::move(*bench);
    const FakeUsage usage{40, 60};
    if (isElementRefineRequest(request))
        return replyInRequestFormat(request, REFINED_HTML, {REFINED_HTML}, usage);
    const std::string text = isChunkRequest(request) ? REPLY + CHUNK_CLOSE : REPLY;
    const auto pieces = splitText(text, options.chunks);
    return paced(replyInRequestFormat(request, text, pieces, usage), options.chunkDelay);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << "usage: " << argv[0]
                  << " [--chunk-delay-ms N] [--chunks N] [--misbehave huge-body|endless-stream|late-status|bad-utf8|"
                     "redirect|huge-500] [--late-status-ms N] [--redirect-to URL] [--soak-page URL]\n";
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
