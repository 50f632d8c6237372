/*
 * Turns Unix milliseconds into one fixed UTC text and reads dates back. Reading tries the strict
 * ISO form first and hands the text to the HTTP date parser when that form does not match. No
 * state is kept between calls.
 */
#include "core/updates/update_dates.hpp"

#include "core/gateway/pacing/retry_after.hpp"

#include <cstdio>
#include <ctime>

namespace zornes::updates {

namespace {

// Reads exactly count digits from position at; on false, out may hold a partial number and must
// not be used.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    if (at + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<int64_t> parseIso(std::string_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // The first test proves four characters and the size test ten, so indexes 4 and 7 are in range
    // by the time they are read.
    if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day))
        return std::nullopt;
    std::size_t at = 10;
    int64_t offsetMinutes = 0;
    if (at < text.size()) {
        if (text[at] != 'T' || !digits(text, at + 1, 2, hour) || text.size() < at + 9 || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, minute) || text[at + 6] != ':' || !digits(text, at + 7, 2, second))
            return std::nullopt;
        at += 9;
        if (at < text.size() && text[at] == '.') {
            std::size_t start = ++at;
            // The first fraction digit counts 100 ms and the scale reaches 0 after the third, so
            // .5 gives 500 and .1239 gives 123.
            int scale = 100;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                millis += (text[at] - '0') * scale;
                scale /= 10;
                ++at;
            }
            if (at == start)
                return std::nullopt;
        }
        // A time with neither Z nor an offset keeps offsetMinutes at 0 and so counts as UTC.
        if (at < text.size() && text[at] == 'Z') {
            ++at;
        } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            int oh = 0, om = 0;
            if (!digits(text, at + 1, 2, oh) || text.size() < at + 6 || text[at + 3] != ':' || !digits(text, at + 4, 2, om))
                return std::nullopt;
            offsetMinutes = (text[at] == '+' ? 1 : -1) * (oh * 60 + om);
            at += 6;
        }
        if (at != text.size())
            return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC whatever the local zone is; the offset is then taken away, so
    // 12:00+02:00 loses 120 minutes and becomes 10:00 UTC.
    int64_t seconds = timegm(&parts);
    return (seconds - offsetMinutes * 60) * 1000 + millis;
}

} // namespace

std::string isoTimeText(int64_t unixMillis)
{
    // Rounds down before 1970 so that millis stays within 0 to 999: -1 gives second -1 and 999 ms,
    // where plain division would give second 0 and -1 ms.
    std::time_t seconds = static_cast<std::time_t>(unixMillis >= 0 ? unixMillis / 1000 : (unixMillis - 999) / 1000);
    int millis = static_cast<int>(unixMillis - static_cast<int64_t>(seconds) * 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
    return out;
}

std::optional<int64_t> parseDateText(std::string_view text)
{
    if (auto iso = parseIso(text))
        return iso;
    return gateway::parseHttpDate(text);
}

} // namespace zornes::updates
