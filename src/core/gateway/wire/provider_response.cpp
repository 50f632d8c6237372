/*
 * Turns a provider's HTTP response into text, JSON or a run of streamed payloads, and turns each
 * way it can fail into an exception whose message starts with the bracketed label. The status
 * check lets a successful response through and reads a refused one for its error text. A buffered
 * body is then decoded and parsed in one go, while a streamed one goes chunk by chunk through an
 * SSE parser into a queue that is emptied after each chunk. Both routes replace invalid UTF-8
 * before parsing and treat excessive nesting as an error of its own.
 */
#include "core/gateway/wire/provider_response.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/js/text_decoder.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/pacing/abortable.hpp"
#include "core/gateway/pacing/quota_markers.hpp"
#include "core/gateway/wire/wire_common.hpp"
#include "core/net/sse_parser.hpp"

#include <fmt/format.h>

#include <cmath>
#include <deque>

namespace zornes::gateway {

namespace asio = boost::asio;

namespace {

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

/// Characters of a body that is not JSON quoted in its error.
constexpr int64_t INVALID_JSON_QUOTED_CHARS = 200;

// Other 3xx codes, 304 for instance, do not count here and are reported with their body like any
// other failure.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// Seconds for a message: whole when whole, else to a tenth.
std::string secondsText(std::chrono::milliseconds wait)
{
    // Rounds to tenths of a second and lets the format drop a trailing zero: 300000 ms gives
    // "300", 1250 ms gives 12.5 tenths, rounded to 13, so "1.3".
    return fmt::format("{:g}", std::round(static_cast<double>(wait.count()) / 100.0) / 10.0);
}

/// Why a reply nested past the parser's limit was refused, instead of reading it as empty.
[[noreturn]] void throwNestedTooDeep(const std::string& label)
{
    throw ProviderError("[" + label + "] the reply was refused: it is nested deeper than " +
                        std::to_string(MAX_JSON_DEPTH) + " levels");
}

/// One event's data as JSON payloads; data that is not JSON as a whole is
/// tried line by line (servers that send one JSON per line without blank lines).
void payloadsOf(std::string_view rawData, const std::string& label, std::deque<Json>& out, std::size_t& replaced)
{
    // Decoding comes first because the parser needs valid UTF-8; the views below point into this
    // local, which has to live until the function returns.
    js::DecodedText decoded = js::decodeUtf8(rawData);
    replaced += decoded.replaced;
    std::string_view data = decoded.text;
    std::string_view whole = trim(data);
    if (whole.empty() || whole == "[DONE]")
        return;
    auto parsed = parseBoundedJson(whole);
    if (parsed) {
        out.push_back(std::move(*parsed));
        return;
    }
    // Has to stop here: a deep document spread over several lines would otherwise reach the line
    // pass below, where its fragments fail to parse and vanish without an error.
    if (nestedTooDeep(parsed.error()))
        throwNestedTooDeep(label);
    std::size_t start = 0;
    // The bound includes data.size() so that data ending in a newline yields one last empty line,
    // which is skipped. For example, {"a":1} and {"b":2} on two lines fail as a whole but give two
    // payloads here, in order. A line that is not JSON is dropped.
    while (start <= data.size()) {
        std::size_t end = data.find('\n', start);
        std::string_view line = trim(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line != "[DONE]") {
            auto piece = parseBoundedJson(line);
            if (piece)
                out.push_back(std::move(*piece));
            else if (nestedTooDeep(piece.error()))
                throwNestedTooDeep(label);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

/// Closes the response when reading ends, however it ends.
struct CloseOnExit {
    // Held by reference, so the response must outlive the reader. The destructor also runs when a
    // callback throws or the wait is cancelled.
    net::HttpResponse& response;
    ~CloseOnExit() { response.close(); }
};

} // namespace

// The redirect is tested first and needs both a redirect status and a Location header; without the
// header the body is quoted as usual. A 429 becomes a quota error only when its body carries a
// marker, otherwise it stays a ProviderError.
void throwProviderFailure(const std::string& label, const net::HttpResponse& response, const std::string& body)
{
    const int status = response.status;
    const std::string head = "[" + label + "] " + std::to_string(status) + " " + response.statusText + ": ";
    if (auto location = response.header("location"); location && isRedirect(status))
        throw ProviderError(head + "the reply was redirected to another host and not followed (" +
                            net::displayUrl(*location) + ")");
    std::string quoted = js::jsSlice(body, 0, ERROR_BODY_CHARS);
    // The marker is looked for in the whole body, not in the shortened quote, so one that comes
    // after the cut still counts.
    if (status == 429 && hasQuotaMarker(body))
        throw ProviderQuotaError(label, status, "[" + label + "] " + std::to_string(status) + ": " + quoted);
    throw ProviderError(head + quoted);
}

void noteReplacedUtf8(const std::string& label, std::size_t replaced)
{
    if (replaced > 0)
        log::warn("[cloudModelService]", "the reply from {} held {} invalid UTF-8 sequence(s), replaced with U+FFFD",
                  label, replaced);
}

// Replaced bytes are logged before parsing, so the warning appears even when the text then turns
// out not to be JSON.
Json parseReplyJson(const std::string& label, const std::string& body)
{
    js::DecodedText decoded = js::decodeUtf8(body);
    noteReplacedUtf8(label, decoded.replaced);
    auto parsed = parseBoundedJson(decoded.text);
    if (!parsed && nestedTooDeep(parsed.error()))
        throwNestedTooDeep(label);
    if (!parsed)
        throw ProviderError("[" + label + "] the reply was not valid JSON: " +
                            js::jsSlice(decoded.text, 0, INVALID_JSON_QUOTED_CHARS));
    return std::move(*parsed);
}

// Rounds the limit up to whole megabytes, so a limit of 1.5 MB reads as "2 MB" and a small one
// never as "0 MB".
std::string replyTooLargeMessage(const std::string& label, std::size_t byteLimit)
{
    constexpr std::size_t MB = 1024 * 1024;
    return "[" + label + "] the provider's reply exceeded " + std::to_string((byteLimit + MB - 1) / MB) + " MB";
}

// Meant to be called with the error caught while reading a reply. Only the size limit and the two
// timeout phases get a provider text; a timeout in another phase passes through as a network
// error.
void throwReplyFailure(const std::string& label, std::size_t byteLimit, const net::NetworkError& error)
{
    if (error.failure() == net::NetworkFailure::TooLarge)
        throw ProviderError(replyTooLargeMessage(label, byteLimit));
    if (error.failure() == net::NetworkFailure::Timeout && error.phase() == net::TimeoutPhase::FirstByte)
        throw ProviderError("[" + label + "] timed out: no answer from " + label + " in " +
                            secondsText(error.waited()) + " s");
    if (error.failure() == net::NetworkFailure::Timeout && error.phase() == net::TimeoutPhase::Idle)
        throw ProviderError("[" + label + "] timed out: the reply from " + label + " stalled for " +
                            secondsText(error.waited()) + " s");
    throw error;
}

asio::awaitable<std::string> readBody(net::HttpResponse& response, const CancelSignal& signal)
{
    co_return co_await awaitAbortable(signal, response.text());
}

asio::awaitable<void> checkProviderResponse(const std::string& label, net::HttpResponse& response,
                                            const CancelSignal& signal)
{
    if (response.ok())
        co_return;
    std::string body;
    try {
        // A network failure here must not hide the status, which is the more useful news, so it
        // leaves the body empty and the status is still reported.
        body = co_await readBody(response, signal);
    } catch (const net::NetworkError&) {
        // An unreadable body reads as empty.
    }
    // Tested again because a cancellation can surface as a failed read, swallowed above; without
    // this it would be reported as the provider's failure.
    if (signal && signal->cancelled())
        throw CancelledError("Aborted");
    throwProviderFailure(label, response, body);
}

// The parameters are references used across suspensions, so the caller must keep the response,
// label, signal and callbacks alive until this coroutine finishes.
asio::awaitable<std::size_t> readEventStream(net::HttpResponse& response, const std::string& label,
                                             const CancelSignal& signal,
                                             const std::function<void(const Json& payload)>& onPayload,
                                             const std::function<bool(std::string_view data)>& shortcut)
{
    CloseOnExit closer{response};
    std::deque<Json> ready;
    std::size_t replaced = 0;
    // Runs inside feed() and finish(). It only queues payloads or offers them to the shortcut;
    // onPayload is called later from the loop, once the parser has returned.
    net::SseParser parser([&](const net::SseEvent& event) {
        // Only while no parsed payload waits, or the shortcut's event would pass it.
        if (shortcut && ready.empty()) {
            // The shortcut sees the bytes as received, before any UTF-8 replacement, so what it
            // consumes is not in the returned count.
            std::string_view data = trim(event.data);
            if (data.empty() || data == "[DONE]" || shortcut(data))
                return;
        }
        payloadsOf(event.data, label, ready, replaced);
    });
    while (true) {
        if (signal && signal->cancelled())
            throw CancelledError("Aborted");
        // Without a signal the read is awaited as it is: no cancellable wrapper per piece.
        std::optional<std::string> chunk;
        if (signal)
            chunk = co_await awaitAbortable(signal, response.nextChunk());
        else
            chunk = co_await response.nextChunk();
        // A missing chunk marks the end of the body. The parser is told so, and whatever that last
        // step queues is still delivered below before the loop ends.
        if (chunk)
            parser.feed(*chunk);
        else
            parser.finish();
        while (!ready.empty()) {
            // Taken off the queue before the callback runs, so the payload is owned here while it
            // is being handled.
            Json payload = std::move(ready.front());
            ready.pop_front();
            onPayload(payload);
        }
        if (!chunk)
            break;
    }
    co_return replaced;
}

} // namespace zornes::gateway
