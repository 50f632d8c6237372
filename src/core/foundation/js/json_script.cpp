#include "core/foundation/js/json_script.hpp"

#include <charconv>

namespace zornes::js {

namespace {

constexpr std::string_view PROTO = "__proto__";
/// The longest spelling of the key: every character escaped, and the quotes.
constexpr size_t LONGEST_PROTO_LITERAL = PROTO.size() * 6 + 2;

/// One past the closing quote of the string literal opening at `start`.
size_t stringEnd(std::string_view json, size_t start)
{
    size_t at = start + 1;
    for (;;) {
        at = json.find_first_of("\"\\", at);
        if (at == std::string_view::npos)
            return json.size();
        if (json[at] == '"')
            return at + 1;
        at += 2;
    }
}

/// True when the string literal (quotes included) reads "__proto__", its `\u` escapes decoded.
bool readsProto(std::string_view literal)
{
    if (literal.size() < PROTO.size() + 2 || literal.size() > LONGEST_PROTO_LITERAL)
        return false;
    const size_t end = literal.size() - 1;
    size_t matched = 0;
    for (size_t at = 1; at < end; ++matched) {
        char unit = literal[at];
        if (unit == '\\') {
            // Only a \u escape can stand for a letter of the key or an underscore.
            if (at + 6 > end || literal[at + 1] != 'u')
                return false;
            unsigned value = 0;
            const char* digits = literal.data() + at + 2;
            auto [stop, error] = std::from_chars(digits, digits + 4, value, 16);
            if (error != std::errc() || stop != digits + 4 || value > 0x7f)
                return false;
            unit = static_cast<char>(value);
            at += 6;
        } else {
            ++at;
        }
        if (matched == PROTO.size() || unit != PROTO[matched])
            return false;
    }
    return matched == PROTO.size();
}

} // namespace

void appendJsonAsScript(std::string& out, std::string_view json)
{
    size_t copied = 0;
    size_t at = json.find('"');
    while (at != std::string_view::npos) {
        const size_t end = stringEnd(json, at);
        const size_t next = json.find_first_not_of(" \t\r\n", end);
        const std::string_view literal = json.substr(at, end - at);
        // Outside strings a quote only opens one, and a string followed by a colon is a key.
        if (next != std::string_view::npos && json[next] == ':' && readsProto(literal)) {
            out.append(json.substr(copied, at - copied)).append("[").append(literal).append("]");
            copied = end;
        }
        at = json.find('"', end);
    }
    out.append(json.substr(copied));
}

} // namespace zornes::js
