#pragma once
// Reads a "retry-after" header: whole or fractional seconds, or an HTTP date
// (IMF-fixdate, RFC 850 or asctime). Pure, any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zornes::gateway {

/// Longest wait between two attempts, a server's Retry-After included.
inline constexpr int64_t RETRY_DELAY_CAP_MS = 8'000;

/// The wait the header asks for in ms, capped at RETRY_DELAY_CAP_MS; nothing
/// when the header is neither a non-negative number nor a date.
std::optional<int64_t> retryAfterDelayMs(std::string_view header, int64_t nowUnixMillis);

/// Unix ms of an HTTP date; nothing when the text is not one.
std::optional<int64_t> parseHttpDate(std::string_view text);

} // namespace zornes::gateway
