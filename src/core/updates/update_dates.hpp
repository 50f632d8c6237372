#pragma once
// The date texts the update checker stores and reads: ISO-8601 times it
// writes itself, and the HTTP dates of a host's "last-modified". Pure, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::updates {

/// "2026-12-15T21:00:00.000Z" for Unix milliseconds.
std::string isoTimeText(int64_t unixMillis);

/// Unix milliseconds of an ISO-8601 time ("YYYY-MM-DDTHH:MM:SS[.fff](Z|±HH:MM)",
/// or a date alone) or of an HTTP date; nothing for any other text.
std::optional<int64_t> parseDateText(std::string_view text);

} // namespace zornes::updates
