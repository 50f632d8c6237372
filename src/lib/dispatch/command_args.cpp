/*
 * Reads named arguments out of a command's JSON payload and words the error when one is missing or
 * has the wrong type. The typed readers look the key up through find, pass its error on unchanged,
 * then check the type and copy the value out. Messages share one prefix, with a mistyped value
 * described as a debug print would show it.
 */
#include "lib/dispatch/command_args.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zornes::dispatch {

namespace {

// A double as the reader prints it: the shortest text that reads back the
// same, never in exponent form, always with a decimal point.
std::string plain_float(double value)
{
    char digits[64];
    // Scientific form puts one digit before the point, so the exponent alone tells where the point
    // belongs in the plain text.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
    if (ec != std::errc())
        return std::to_string(value);
    std::string text(digits, end);
    bool negative = text.front() == '-';
    if (negative)
        text.erase(0, 1);
    auto e = text.find('e');
    int exponent = std::stoi(text.substr(e + 1));
    std::string mantissa = text.substr(0, e);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    // mantissa holds the significant digits d0 d1 d2 ... with the point after d0.
    int point = 1 + exponent;
    std::string out;
    // Three cases by where the point falls: 0.00125 has digits 125 and point -2, giving "0." then
    // 00 then 125; 1500 has digits 15 and point 4, giving 1500.0; 12.5 has digits 125 and point 2,
    // giving 12.5.
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + mantissa;
    } else if (static_cast<size_t>(point) >= mantissa.size()) {
        out = mantissa + std::string(static_cast<size_t>(point) - mantissa.size(), '0') + ".0";
    } else {
        out = mantissa.substr(0, static_cast<size_t>(point)) + "." + mantissa.substr(static_cast<size_t>(point));
    }
    return negative ? "-" + out : out;
}

// A text in double quotes with the escapes of a debug print.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[16];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

} // namespace

std::string describe_json_value(const SortedJson& value)
{
    switch (value.type()) {
    case SortedJson::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case SortedJson::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case SortedJson::value_t::number_integer:
        return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case SortedJson::value_t::number_float:
        return "floating point `" + plain_float(value.get<double>()) + "`";
    case SortedJson::value_t::string:
        return "string " + quoted(value.get_ref<const std::string&>());
    case SortedJson::value_t::object:
        return "map";
    case SortedJson::value_t::array:
        return "sequence";
    default:
        return "null";
    }
}

Error ArgumentReader::invalid(std::string_view key, std::string_view reason) const
{
    std::string message = "invalid args `";
    message.append(key).append("` for command `").append(m_command).append("`: ").append(reason);
    return makeError("invalid_args", std::move(message));
}

// The pointer returned leads into the payload itself, so it holds just as long as the payload
// lives unchanged.
Result<const SortedJson*> ArgumentReader::find(std::string_view key) const
{
    // A null m_object stands for a call whose payload was raw bytes, which has no keys to look up.
    if (!m_object) {
        std::string reason = "command ";
        reason.append(m_command).append(" expected a value for key ").append(key);
        reason.append(" but the IPC call used a bytes payload");
        return invalid(key, reason);
    }
    // A payload that is JSON but not an object falls through to the missing-key error; a key
    // present with null counts as found.
    if (m_object->is_object()) {
        auto it = m_object->find(key);
        if (it != m_object->end())
            return &*it;
    }
    std::string reason = "command ";
    reason.append(m_command).append(" missing required key ").append(key);
    return invalid(key, reason);
}

Result<std::string> ArgumentReader::read_string(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return found.error();
    const SortedJson& value = **found;
    if (!value.is_string())
        return invalid(key, "invalid type: " + describe_json_value(value) + ", expected a string");
    return ok(value.get<std::string>());
}

Result<uint64_t> ArgumentReader::read_u64(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return found.error();
    const SortedJson& value = **found;
    // is_number_integer is true for unsigned numbers as well, and one above the int64 range would
    // come out negative there, so unsigned is taken first.
    if (value.is_number_unsigned())
        return ok(value.get<uint64_t>());
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number >= 0)
            return ok(static_cast<uint64_t>(number));
        // A negative integer such as -5 is reported as a wrong value; a float, even 5.0, falls to
        // the wrong-type error below.
        return invalid(key, "invalid value: integer `" + std::to_string(number) + "`, expected u64");
    }
    return invalid(key, "invalid type: " + describe_json_value(value) + ", expected u64");
}

// Checks just that the key is there; null and other types are handed over as a copy for the caller
// to judge.
Result<SortedJson> ArgumentReader::read_value(std::string_view key) const
{
    auto found = find(key);
    if (!found)
        return found.error();
    return ok(**found);
}

} // namespace zornes::dispatch
