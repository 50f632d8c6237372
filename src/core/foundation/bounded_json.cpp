#include "core/foundation/bounded_json.hpp"

#include <algorithm>
#include <string>

namespace zornes {

namespace {

// The deepest nesting of arrays and objects in the text, brackets inside strings not counted.
// One pass over the bytes before the parser builds anything; stops once past `limit`.
int nestingDepth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string withoutExceptionPrefix(std::string message)
{
    if (!message.empty() && message.front() == '[') {
        auto close = message.find("] ");
        if (close != std::string::npos)
            message.erase(0, close + 2);
    }
    return message;
}

const std::string TOO_DEEP_TEXT = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";

template <class J>
Result<J> parseBounded(std::string_view text)
{
    if (nestingDepth(text, MAX_JSON_DEPTH) > MAX_JSON_DEPTH)
        return makeError("bad_json", TOO_DEEP_TEXT);
    try {
        return ok(J::parse(text.begin(), text.end()));
    } catch (const typename J::exception& error) {
        return makeError("bad_json", withoutExceptionPrefix(error.what()));
    }
}

/// Thrown by the stream parser's callback to stop at the first container past the limit.
struct BoundedJsonTooDeep {};

} // namespace

Result<Json> parseBoundedJson(std::string_view text) { return parseBounded<Json>(text); }

Result<Json> parseBoundedJson(std::istream& in)
{
    return parseBoundedJson(in, [](int, Json::parse_event_t, Json&) { return true; });
}

Result<Json> parseBoundedJson(std::istream& in, const Json::parser_callback_t& keep)
{
    // The callback's depth counts the containers around the one that starts.
    auto bounded = [&keep](int depth, Json::parse_event_t event, Json& parsed) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 > MAX_JSON_DEPTH)
            throw BoundedJsonTooDeep{};
        return keep(depth, event, parsed);
    };
    try {
        return ok(Json::parse(in, bounded));
    } catch (const BoundedJsonTooDeep&) {
        return makeError("bad_json", TOO_DEEP_TEXT);
    } catch (const Json::exception& error) {
        return makeError("bad_json", withoutExceptionPrefix(error.what()));
    }
}

Result<SortedJson> parseBoundedSortedJson(std::string_view text) { return parseBounded<SortedJson>(text); }

bool nestedTooDeep(const Error& refusal) { return refusal.code == "bad_json" && refusal.message == TOO_DEEP_TEXT; }

Json parseJsonOrDiscarded(std::string_view text)
{
    auto parsed = parseBoundedJson(text);
    return parsed ? std::move(*parsed) : Json(Json::value_t::discarded);
}

} // namespace zornes
