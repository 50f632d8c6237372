#include "core/gateway/wire/provider_response.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/pacing/abortable.hpp"
#include "core/gateway/pacing/quota_markers.hpp"
#include "core/gateway/wire/wire_common.hpp"
#include "core/net/sse_parser.hpp"


#include <deque>

namespace zornes::gateway {

namespace asio = boost::asio;

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

/// One event's data as JSON payloads; data that is not JSON as a whole is
/// tried line by line (servers that send one JSON per line without blank lines).
void payloadsOf(std::string_view data, std::deque<Json>& out)
{
    std::string_view whole = trim(data);
    if (whole.empty() || whole == "[DONE]")
        return;
    Json parsed = parseJsonOrDiscarded(whole);
    if (!parsed.is_discarded()) {
        out.push_back(std::move(parsed));
        return;
    }
    std::size_t start = 0;
    while (start <= data.size()) {
        std::size_t end = data.find('\n', start);
        std::string_view line = trim(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line != "[DONE]") {
            Json piece = parseJsonOrDiscarded(line);
            if (!piece.is_discarded())
                out.push_back(std::move(piece));
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

/// Closes the response when reading ends, however it ends.
struct CloseOnExit {
    net::HttpResponse& response;
    ~CloseOnExit() { response.close(); }
};

} // namespace

void throwProviderFailure(const std::string& label, int status, const std::string& statusText,
                          const std::string& body)
{
    std::string quoted = js::jsSlice(body, 0, ERROR_BODY_CHARS);
    if (status == 429 && hasQuotaMarker(body))
        throw ProviderQuotaError(label, status, "[" + label + "] " + std::to_string(status) + ": " + quoted);
    throw ProviderError("[" + label + "] " + std::to_string(status) + " " + statusText + ": " + quoted);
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
        body = co_await readBody(response, signal);
    } catch (const net::NetworkError&) {
        // An unreadable body reads as empty.
    }
    if (signal && signal->cancelled())
        throw CancelledError("Aborted");
    throwProviderFailure(label, response.status, response.statusText, body);
}

asio::awaitable<void> readEventStream(net::HttpResponse& response, const CancelSignal& signal,
                                      const std::function<void(const Json& payload)>& onPayload)
{
    CloseOnExit closer{response};
    std::deque<Json> ready;
    net::SseParser parser([&](const net::SseEvent& event) { payloadsOf(event.data, ready); });
    while (true) {
        if (signal && signal->cancelled())
            throw CancelledError("Aborted");
        std::optional<std::string> chunk = co_await awaitAbortable(signal, response.nextChunk());
        if (chunk)
            parser.feed(*chunk);
        else
            parser.finish();
        while (!ready.empty()) {
            Json payload = std::move(ready.front());
            ready.pop_front();
            onPayload(payload);
        }
        if (!chunk)
            break;
    }
}

} // namespace zornes::gateway
