/*
 * Pins down the decisions that pacing rests on: which class a provider failure falls into, how
 * long to back off, and how much of a server's Retry-After to honour. The functions under test get
 * the status, the random source and the current time as arguments, so tables of inputs and exact
 * results are enough and nothing waits. Classification yields a retryable flag and a base delay;
 * `backoffDelay` takes such a base and turns it into a jittered wait. Retry-After is read
 * separately and has its own, lower cap.
 */
#include "core/gateway/pacing/error_classification.hpp"
#include "core/gateway/pacing/retry_after.hpp"

#include "core/gateway/gateway_types.hpp"
#include "core/net/http_message.hpp"

#include <gtest/gtest.h>

namespace zornes::gateway {
namespace {

struct ClassCase {
    const char* message;
    // Empty when only the text is known; the classifier then has to find its evidence in the
    // message.
    std::optional<int> status;
    ErrorClass expected;
    bool retryable;
    // Zero in the rows that are not retryable, 2000 for rate limits and 1000 for transient
    // failures.
    int64_t baseDelayMs;
};

TEST(ClassifyProviderError, SortsFailuresInTheOrderOfTheTests)
{
    // Many rows match more than one pattern, and the expected class shows which test wins. The
    // first has status 429 but names insufficient_quota, so it is Quota with no retry.
    // "curator_window_too_small timed out" is Fatal although "timed out" alone would be Transient.
    // "STEPRPMX" is Fatal because RPM inside a longer word does not count.
    const ClassCase cases[] = {
        // Quota comes before the 429 status.
        {"[OpenAI] 429 Too Many Requests: {\"error\":{\"code\":\"insufficient_quota\"}}", 429, ErrorClass::Quota, false, 0},
        {"You exceeded your current quota", std::nullopt, ErrorClass::Quota, false, 0},
        {"Payment Required", std::nullopt, ErrorClass::Quota, false, 0},
        {"insufficient account balance", std::nullopt, ErrorClass::Quota, false, 0},
        {"account has been suspended", std::nullopt, ErrorClass::Quota, false, 0},
        {"billing hard limit", std::nullopt, ErrorClass::Quota, false, 0},
        // A Google 429 naming RESOURCE_EXHAUSTED is a rate limit, not quota.
        {"[Google] 429: {\"error\":{\"status\":\"RESOURCE_EXHAUSTED\"}}", 429, ErrorClass::RateLimit, true, 2000},
        {"[Anthropic] 429 Too Many Requests: {}", std::nullopt, ErrorClass::RateLimit, true, 2000},
        {"anything", 429, ErrorClass::RateLimit, true, 2000},
        {"Rate-limit reached", std::nullopt, ErrorClass::RateLimit, true, 2000},
        {"requests per minute exceeded", std::nullopt, ErrorClass::RateLimit, true, 2000},
        {"over the TPM", std::nullopt, ErrorClass::RateLimit, true, 2000},
        {"STEPRPMX", std::nullopt, ErrorClass::Fatal, false, 0},
        // Runtime capacity and refusals.
        {"class_no_capacity: try later", std::nullopt, ErrorClass::Transient, true, 1000},
        {"cluster_busy", std::nullopt, ErrorClass::Transient, true, 1000},
        {"class_not_ready", std::nullopt, ErrorClass::Fatal, false, 0},
        {"curator_window_too_small timed out", std::nullopt, ErrorClass::Fatal, false, 0},
        // Transient by status or words.
        {"[OpenAI] 503 Service Unavailable: down", std::nullopt, ErrorClass::Transient, true, 1000},
        {"[OpenAI] 502 Bad Gateway: x", std::nullopt, ErrorClass::Transient, true, 1000},
        {"whatever", 500, ErrorClass::Transient, true, 1000},
        {"whatever", 408, ErrorClass::Transient, true, 1000},
        {"socket hang up", std::nullopt, ErrorClass::Transient, true, 1000},
        {"model is overloaded", std::nullopt, ErrorClass::Transient, true, 1000},
        {"Failed to fetch http://x/: timed out waiting for the response", std::nullopt, ErrorClass::Transient, true, 1000},
        {"Failed to fetch http://x/: network error: the connection closed before the response was complete",
         std::nullopt, ErrorClass::Transient, true, 1000},
        // A plain 500 text without a status is fatal: \b50[234]\b leaves 500 out.
        {"[OpenAI] 500 Internal Server Error: oops", std::nullopt, ErrorClass::Fatal, false, 0},
        {"Failed to fetch", std::nullopt, ErrorClass::Fatal, false, 0},
        {"Failed to fetch http://127.0.0.1:9/v1: cannot connect to 127.0.0.1:9", std::nullopt, ErrorClass::Fatal, false, 0},
        {"", std::nullopt, ErrorClass::Fatal, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto got = classifyProviderError(c.message, c.status);
        // Compared by name, so a mismatch prints readable words.
        EXPECT_EQ(got.className(), errorClassName(c.expected));
        EXPECT_EQ(got.retryable, c.retryable);
        EXPECT_EQ(got.baseDelayMs, c.baseDelayMs);
    }
}

// Covers the typed errors and the `exception_ptr` form. Both quota errors carry 429, so only their
// text separates them: RESOURCE_EXHAUSTED is a rate limit, insufficient_quota is quota.
TEST(ClassifyProviderError, ReadsTheStatusOfAQuotaErrorAndTheTextOfOthers)
{
    ProviderQuotaError google("Google", 429, "[Google] 429: {\"status\":\"RESOURCE_EXHAUSTED\"}");
    EXPECT_EQ(classifyProviderError(google).errorClass, ErrorClass::RateLimit);
    ProviderQuotaError openai("OpenAI", 429, "[OpenAI] 429: insufficient_quota");
    EXPECT_EQ(classifyProviderError(openai).errorClass, ErrorClass::Quota);
    // Built from a message alone, so Transient has to come from the text.
    ProviderError plain("[Anthropic] 529 Overloaded: {}");
    EXPECT_EQ(classifyProviderError(std::make_exception_ptr(plain)).errorClass, ErrorClass::Transient);
    // A refused connection is Fatal to the classifier, although `fetchWithRetry` retries the same
    // kind of failure by itself.
    net::NetworkError refused(net::NetworkFailure::Connect, "Failed to fetch http://h/: cannot connect to h");
    EXPECT_EQ(classifyProviderError(refused).errorClass, ErrorClass::Fatal);
}

// The ceiling is the base doubled per attempt and limited by the cap; the random number picks a
// point below it, rounded down. Base 1000 at attempt 2 gives 4000, cut to the cap of 3000, and
// 0.25 of that is 750. A random value of 1.0 would hit the cap exactly, so the result is held one
// below: 29999. At attempt 40 the doubled base is far beyond the cap and must still yield 15000.
TEST(BackoffDelay, IsFullJitterBelowTheCap)
{
    struct Case {
        int64_t base;
        int attempt;
        double random;
        int64_t cap;
        int64_t expected;
    };
    const Case cases[] = {
        {2000, 0, 0.5, BACKOFF_CAP_MS, 1000},
        {2000, 1, 0.5, BACKOFF_CAP_MS, 2000},
        {2000, 5, 0.999999, BACKOFF_CAP_MS, 29999},
        {2000, 5, 1.0, BACKOFF_CAP_MS, 29999},
        {2000, 40, 0.5, BACKOFF_CAP_MS, 15000},
        {1000, 2, 0.25, 3000, 750},
        {1000, 3, 0.0, BACKOFF_CAP_MS, 0},
        {0, 3, 0.7, BACKOFF_CAP_MS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + " attempt " + std::to_string(c.attempt));
        EXPECT_EQ(backoffDelay(c.base, c.attempt, [&] { return c.random; }, c.cap), c.expected);
    }
}

TEST(RetryAfter, ReadsSecondsAndHttpDatesCappedAtEightSeconds)
{
    // The reference time for the date rows: 08:00:03 is three seconds later and gives 3000, while
    // 09:00:00 is an hour ahead and is cut to 8000.
    const int64_t now = *parseHttpDate("Tue, 15 Dec 2026 08:00:00 GMT");
    struct Case {
        const char* header;
        std::optional<int64_t> expected;
    };
    // Empty means the header is unusable (negative, blank or a word), which differs from 0,
    // meaning retry at once. A date in the past gives 0. The last three forms of date are the ones
    // HTTP recipients have to accept.
    const Case cases[] = {
        {"30", 8000},
        {"0", 0},
        {" 2 ", 2000},
        {"1.5", 1500},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"Tue, 15 Dec 2026 08:00:03 GMT", 3000},
        {"Tue, 15 Dec 2026 07:59:00 GMT", 0},
        {"Tue, 15 Dec 2026 09:00:00 GMT", 8000},
        {"Tuesday, 15-Dec-26 08:00:05 GMT", 5000},
        {"Tue Dec 15 08:00:04 2026", 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(retryAfterDelayMs(c.header, now), c.expected);
    }
}

} // namespace
} // namespace zornes::gateway
