/*
 * Sends one request repeatedly until a response is worth returning or the attempts run out.
 * Failures without a response and responses with a retried status lead to another attempt after a
 * wait, which is either the server's own or a random one that grows. Other statuses, a 429 that
 * reports a spent quota and whatever the last attempt receives go back to the caller as ordinary
 * responses, so the caller must still check the status. Cancellation is checked around each step
 * and ends the loop with CancelledError.
 */
#include "core/gateway/pacing/fetch_with_retry.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/pacing/abortable.hpp"
#include "core/gateway/pacing/quota_markers.hpp"
#include "core/gateway/pacing/retry_after.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>

namespace zornes::gateway {

namespace asio = boost::asio;

namespace {

bool isRetriedStatus(int status)
{
    return std::find(RETRIED_STATUSES.begin(), RETRIED_STATUSES.end(), status) != RETRIED_STATUSES.end();
}

// A cancel can come through the caller's signal, which may be null, or through the Asio
// coroutine's own cancellation state, so both are asked.
asio::awaitable<bool> cancelled(const CancelSignal& signal)
{
    if (signal && signal->cancelled())
        co_return true;
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

/// A failure that another attempt would only repeat at the same cost: a reply
/// past its size limit, or a provider that did not answer (or fell silent)
/// for the whole allowance. The caller's classification decides about those.
bool isFinal(const net::NetworkError& error)
{
    if (error.failure() == net::NetworkFailure::TooLarge)
        return true;
    // A timeout in any other phase is not final and gets another attempt.
    return error.failure() == net::NetworkFailure::Timeout &&
           (error.phase() == net::TimeoutPhase::FirstByte || error.phase() == net::TimeoutPhase::Idle);
}

/// Waits, ending early with CancelledError("Aborted").
asio::awaitable<void> wait(const FetchOptions& options, const Sleeper& sleep, int64_t delayMs)
{
    co_await awaitAbortable(options.signal, sleep(std::chrono::milliseconds(delayMs)));
}

} // namespace

// Attempts count from 1, unlike in backoffDelay, hence the exponent of attempt - 1: the first
// retry draws below the base, the third below four times the base, until the cap holds. The
// ceiling must be at least 1, or the clamp's bounds would cross.
int64_t retryJitterMs(int attempt, const std::function<double()>& random)
{
    double ceiling = std::min(static_cast<double>(RETRY_DELAY_CAP_MS),
                              static_cast<double>(RETRY_JITTER_BASE_MS) * std::pow(2.0, attempt - 1));
    auto delay = static_cast<int64_t>(std::floor(random() * ceiling));
    return std::clamp<int64_t>(delay, 0, static_cast<int64_t>(ceiling) - 1);
}

asio::awaitable<net::HttpResponse> fetchWithRetry(net::HttpClient& client, net::HttpRequest request,
                                                  FetchOptions options)
{
    // Kept as a named local because `sources` may refer to it for the whole call.
    const Sources systemSources = options.sources ? Sources{} : Sources::system();
    const Sources& sources = options.sources ? *options.sources : systemSources;
    const Sleeper sleep = options.sleep ? options.sleep : timerSleeper();
    const auto mode = options.streaming ? net::BodyMode::Streamed : net::BodyMode::Buffered;
    std::exception_ptr lastNetworkError;

    for (int attempt = 1; attempt <= RETRY_ATTEMPTS; ++attempt) {
        if (co_await cancelled(options.signal))
            throw CancelledError("Aborted");

        // Send; a failure without a response is retried after the jitter.
        std::optional<net::HttpResponse> sent;
        try {
            // The request is passed without being moved, since later attempts and the log line
            // need it intact.
            sent.emplace(co_await awaitAbortable(options.signal, client.fetch(request, mode)));
        } catch (const net::NetworkError& error) {
            if (isFinal(error))
                throw;
            // The error is only stored here: C++ does not allow co_await inside a catch handler,
            // so the wait has to happen after it.
            lastNetworkError = std::current_exception();
        }
        if (!sent) {
            // Asked again so that a cancel that surfaced as a network error is reported as a
            // cancel and not retried.
            if (co_await cancelled(options.signal))
                throw CancelledError("Aborted");
            // The last attempt skips the wait, as nothing follows it.
            if (attempt < RETRY_ATTEMPTS)
                co_await wait(options, sleep, retryJitterMs(attempt, sources.random));
            continue;
        }
        net::HttpResponse& response = *sent;

        if (response.ok())
            co_return std::move(response);
        // On the last attempt even a retried status is returned and not thrown, which lets the
        // caller read the real answer.
        if (!isRetriedStatus(response.status) || attempt == RETRY_ATTEMPTS) {
            if (response.status == 500) {
                std::string body = co_await awaitAbortable(options.signal, response.text());
                log::warn("[retry]", "500 persisted after {} attempts at {}\n  body: {}", attempt,
                          net::displayUrl(request.url), js::jsSlice(body, 0, LOGGED_BODY_CHARS));
            }
            co_return std::move(response);
        }
        if (response.status == 429) {
            // A spent quota will not recover within these waits, so such a 429 is handed back at
            // once, even with attempts left.
            std::string body = co_await awaitAbortable(options.signal, response.text());
            if (hasQuotaMarker(body))
                co_return std::move(response);
        }

        // Wait as the server asks, else a full-jitter delay, and try again.
        std::optional<int64_t> delay;
        // Retry-After may hold seconds or a date, and a date needs the current time to become a
        // delay.
        if (auto header = response.header("retry-after"))
            delay = retryAfterDelayMs(*header, sources.nowMillis());
        // Closed before the wait so that the discarded response is not held open through it. The
        // optional is tested, not its number, so a server delay of 0 is honoured.
        response.close();
        co_await wait(options, sleep, delay ? *delay : retryJitterMs(attempt, sources.random));
    }
    // Reached when the last attempt got no response, because any response on that attempt returns
    // above. The most recent network error is rethrown with its original type.
    if (lastNetworkError)
        std::rethrow_exception(lastNetworkError);
    throw CoreError("network", "fetchWithRetry exhausted retries");
}

} // namespace zornes::gateway
