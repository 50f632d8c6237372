#include "core/planning/lenient_json.hpp"

#include "core/foundation/js/js_regex.hpp"

#include <string>

namespace zornes::planning {

namespace {

std::string fencedContent(std::string_view reply)
{
    static const js::JsRegex fence = js::JsRegex::compile("```(?:json)?\\s*([\\s\\S]*?)```", "i").value();
    if (auto match = fence.exec(reply); match && match->groups.at(0)) {
        return *match->groups.at(0);
    }
    return std::string(reply);
}

std::optional<Json> readSpan(std::string_view reply, char open, char close)
{
    std::string text = fencedContent(reply);
    size_t first = text.find(open);
    size_t last = text.rfind(close);
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return std::nullopt;
    }
    Json parsed = parseJsonOrDiscarded(text.substr(first, last - first + 1));
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace

std::optional<Json> readJsonArrayReply(std::string_view reply)
{
    std::optional<Json> parsed = readSpan(reply, '[', ']');
    return parsed && parsed->is_array() ? parsed : std::nullopt;
}

std::optional<Json> readJsonObjectReply(std::string_view reply)
{
    std::optional<Json> parsed = readSpan(reply, '{', '}');
    return parsed && parsed->is_object() ? parsed : std::nullopt;
}

} // namespace zornes::planning
