#pragma once
// `fetchWithRetry`: the HTTP request function of every provider request and
// every web request of research. It retries throttled (429) and failing (500,
// 502, 503, 504) responses and network errors, up to four attempts, waiting
// a server's Retry-After (capped at 8 s) or a full-jitter delay between them;
// a 429 naming a quota marker is returned at once. Other statuses, and the
// last attempt's response, are returned as they are for the caller to judge.
// A body past its size limit, and a time-out waiting for the status line or
// between body pieces, fail at once: another attempt would cost the same wait.
// Core thread; time, randomness and waits are injectable.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/pacing/sleeper.hpp"
#include "core/net/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>

namespace zornes::gateway {

/// Attempts of one request, the first included.
inline constexpr int RETRY_ATTEMPTS = 4;
/// Statuses worth another attempt.
inline constexpr std::array<int, 5> RETRIED_STATUSES = {429, 500, 502, 503, 504};
/// Full-jitter base, doubled per attempt.
inline constexpr int64_t RETRY_JITTER_BASE_MS = 800;
/// Characters of a persistent 500's body that are logged.
inline constexpr int64_t LOGGED_BODY_CHARS = 600;

struct FetchOptions {
    /// The caller reads the body as it arrives; otherwise the body is read
    /// whole before the response is returned.
    bool streaming = false;
    /// Cancels the request and every wait ("Aborted"); null never cancels.
    CancelSignal signal;
    /// Wall clock (HTTP dates) and randomness (jitter); the system's when null.
    const Sources* sources = nullptr;
    /// Waits between attempts; a steady timer when empty.
    Sleeper sleep;
};

/// Sends `request` with retries. Throws CancelledError("Aborted") when
/// cancelled, the last net::NetworkError when every attempt failed without a
/// response, a TooLarge or first-byte/idle Timeout NetworkError at once. A streamed successful response still has its body to read.
boost::asio::awaitable<net::HttpResponse> fetchWithRetry(net::HttpClient& client, net::HttpRequest request,
                                                         FetchOptions options = {});

/// The full-jitter wait before attempt `attempt` + 1: [0, min(8,000, 800 × 2^(attempt − 1))).
int64_t retryJitterMs(int attempt, const std::function<double()>& random);

} // namespace zornes::gateway
