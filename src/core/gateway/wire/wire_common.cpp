/*
 * Small stateless helpers for building provider requests and reading loosely typed JSON replies.
 * The readers answer a missing or mistyped field with an empty value instead of throwing, so
 * callers need no checks of their own.
 */
#include "core/gateway/wire/wire_common.hpp"

#include "core/foundation/clamped_integer.hpp"

#include <cctype>
#include <cmath>

namespace zornes::gateway {

// No slash is inserted, so the path must bring its own: "a/v1//" and "/chat" give "a/v1/chat".
std::string joinUrl(std::string_view base, std::string_view path)
{
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

// Works byte by byte on UTF-8, keeping the same characters as JavaScript's encodeURIComponent:
// "a/é" becomes "a%2F%C3%A9".
std::string encodeUriComponent(std::string_view text)
{
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 127 give a valid index into HEX.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
            c == '(' || c == ')') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

// The merge is shallow: a nested object in extra replaces the one in body whole.
void mergeExtraBody(Json& body, const Json& extra)
{
    if (!extra.is_object())
        return;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body[it.key()] = it.value();
}

std::optional<int64_t> numberField(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    // Infinity and NaN have no integer value, so they count as absent.
    if (it->is_number_float() && !std::isfinite(it->get<double>()))
        return std::nullopt;
    return clampedInteger(*it);
}

std::string stringField(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return "";
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json parseToolArguments(std::string_view text)
{
    bool blank = true;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            blank = false;
    // Must precede parsing, since empty text is not valid JSON and would be marked as a parse
    // error.
    if (blank)
        return Json::object();
    Json parsed = parseJsonOrDiscarded(text);
    if (parsed.is_discarded())
        return Json{{"__raw_arguments__", std::string(text)}, {"__parse_error__", true}};
    return parsed.is_object() ? parsed : Json::object();
}

// The index keeps apart calls made in the same millisecond.
std::string fallbackCallId(std::string_view prefix, int64_t nowMillis, std::size_t index)
{
    return std::string(prefix) + "-" + std::to_string(nowMillis) + "-" + std::to_string(index);
}

std::optional<TokenUsage> usageOf(std::optional<int64_t> input, std::optional<int64_t> output,
                                  std::optional<int64_t> total)
{
    TokenUsage usage{input, output, total};
    if (usage.empty())
        return std::nullopt;
    return usage;
}

} // namespace zornes::gateway
