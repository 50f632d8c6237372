/*
 * Turns a header value into a wait by trying a number first and a date second; text that is
 * neither gives no value, which stays distinct from a wait of 0.
 */
#include "core/gateway/pacing/retry_after.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string>

namespace zornes::gateway {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::optional<double> parseSeconds(std::string_view text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "5s" is refused. from_chars also accepts "inf" and
    // "nan", which must not reach the integer conversion.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int64_t> parseHttpDate(std::string_view input)
{
    std::string text(trim(input));
    // IMF-fixdate, the obsolete RFC 850 form and asctime.
    static const char* const FORMATS[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                          "%a %b %e %H:%M:%S %Y"};
    for (const char* format : FORMATS) {
        std::tm parts{};
        const char* end = ::strptime(text.c_str(), format, &parts);
        // strptime stops where the format ends, so leftover text means no match. timegm reads the
        // fields as UTC, whatever the local time zone.
        if (end && *end == '\0')
            return static_cast<int64_t>(::timegm(&parts)) * 1000;
    }
    return std::nullopt;
}

std::optional<int64_t> retryAfterDelayMs(std::string_view header, int64_t nowUnixMillis)
{
    std::string_view text = trim(header);
    if (text.empty())
        return std::nullopt;
    if (auto seconds = parseSeconds(text)) {
        if (*seconds < 0)
            return std::nullopt;
        // The cap is applied while the value is still a double, since casting a huge one to
        // int64_t is undefined: 1.5 gives 1500, 1e300 gives 8000.
        return static_cast<int64_t>(std::min(static_cast<double>(RETRY_DELAY_CAP_MS), std::floor(*seconds * 1000)));
    }
    // A date already past gives 0, an immediate retry.
    if (auto date = parseHttpDate(text))
        return std::min(RETRY_DELAY_CAP_MS, std::max<int64_t>(0, *date - nowUnixMillis));
    return std::nullopt;
}

} // namespace zornes::gateway
