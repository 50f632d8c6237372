/*
 * Parses and checks the messages of both page channels and writes the text of their answers. Both
 * readers go through one shared step that parses within bounds, requires an object and compares
 * the secret, before they pick out their own fields. Failures carry one of two codes, and
 * refusal_text uses the code to decide how much the page learns. Uploads have two lighter checks:
 * one looks at the opening bytes alone, the other recognises a short message that names a token.
 */
#include "shell/page_message.hpp"

#include "core/foundation/bounded_json.hpp"

#include <sodium.h>

#include <type_traits>

namespace zornes::shell {

namespace {

// The reason given here is for the log; refusal_text replaces it with the bare code word before it
// reaches the page.
zornes::Error refused(std::string why)
{
    return zornes::Error{REFUSED, std::move(why)};
}

zornes::Error unreadable(std::string what)
{
    return zornes::Error{INVALID_MESSAGE, std::move(what)};
}

// An empty secret matches nothing, not even an empty string. The lengths are compared first
// because sodium_memcmp reads the same number of bytes from both sides; it takes the same time
// wherever they differ.
bool same_secret(std::string_view given, std::string_view secret)
{
    return !secret.empty() && given.size() == secret.size() &&
           sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

/// The JSON reader's complaint about a string it cannot hold: a lone surrogate
/// escape (JSON.stringify writes a lone surrogate as one) or bytes that are not UTF-8.
bool invalid_character(std::string_view what)
{
    // These are the JSON library's own phrases. If its wording changes, such a message is reported
    // as not being JSON.
    return what.find("invalid string: surrogate") != std::string_view::npos ||
           what.find("invalid string: ill-formed UTF-8") != std::string_view::npos;
}

template <class J>
zornes::Result<J> parse_bounded(std::string_view text)
{
    if constexpr (std::is_same_v<J, zornes::Json>)
        return zornes::parseBoundedJson(text);
    else
        return zornes::parseBoundedSortedJson(text);
}

// Parsing has to come before the secret check, as the secret is a field of the body. An unreadable
// text is therefore described to the sender whether or not it held the secret. The returned body
// still contains the secret field.
template <class J>
zornes::Result<J> read_with_secret(std::string_view text, std::string_view secret)
{
    auto parsed = parse_bounded<J>(text);
    if (!parsed) {
        const std::string& why = parsed.error().message;
        if (invalid_character(why))
            return unreadable(INVALID_CHARACTER_TEXT);
        if (why.starts_with("nesting deeper"))
            return unreadable("the message is nested deeper than " + std::to_string(zornes::MAX_JSON_DEPTH) + " levels");
        return unreadable("the message is not JSON");
    }
    J body = std::move(*parsed);
    if (!body.is_object())
        return unreadable("the message is not a JSON object");
    auto it = body.find("secret");
    if (it == body.end() || !it->is_string())
        return refused("no page secret");
    // Read by reference, so the secret is not copied once more.
    const auto& given = it->template get_ref<const std::string&>();
    if (!same_secret(given, secret))
        return refused("wrong page secret");
    return ok(std::move(body));
}

} // namespace

zornes::Result<InvokeMessage> read_invoke_message(std::string_view text, std::string_view secret)
{
    auto body = read_with_secret<nlohmann::json>(text, secret);
    if (!body)
        return body.error();
    auto cmd = body->find("cmd");
    if (cmd == body->end() || !cmd->is_string())
        return unreadable("the message names no command");
    InvokeMessage message{cmd->get<std::string>(), nlohmann::json::object()};
    auto args = body->find("args");
    // Missing or null args leave the empty object, {"a":1} is moved in as it is, and [1] or "x"
    // becomes no value, which leaves it to the receiver to tell a wrong argument from none.
    if (args != body->end() && !args->is_null())
        message.args = args->is_object() ? std::optional<nlohmann::json>(std::move(*args)) : std::nullopt;
    return ok(std::move(message));
}

zornes::Result<CoreMessage> read_core_message(std::string_view text, std::string_view secret)
{
    auto body = read_with_secret<zornes::Json>(text, secret);
    if (!body)
        return body.error();
    auto method = body->find("method");
    if (method == body->end() || !method->is_string())
        return unreadable("the message names no method");
    CoreMessage message{method->get<std::string>(), zornes::Json::object()};
    auto params = body->find("params");
    // Params of any JSON type pass through, null included; only a missing field becomes an empty
    // object.
    if (params != body->end())
        message.params = std::move(*params);
    return ok(std::move(message));
}

bool opens_with_secret(std::string_view text, std::string_view secret)
{
    constexpr std::string_view OPENING = "{\"secret\":\"";
    if (!text.starts_with(OPENING))
        return false;
    text.remove_prefix(OPENING.size());
    // With the secret "abc", the rest must hold at least five characters, as in abc", and the last
    // two must be the closing quote and the comma. A space or another key order fails, since this
    // compares bytes and does not parse.
    return text.size() > secret.size() + 1 && same_secret(text.substr(0, secret.size()), secret) &&
           text.substr(secret.size(), 2) == "\",";
}

std::optional<std::string> upload_token(std::string_view text, std::string_view secret)
{
    // Such a message is short; any other is read as a message.
    constexpr std::size_t MOST = 1024;
    // Two cheap tests spare ordinary messages a second parse.
    if (text.size() > MOST || text.find("\"upload\"") == std::string_view::npos)
        return std::nullopt;
    auto body = read_with_secret<nlohmann::json>(text, secret);
    // The word "upload" may also occur inside a normal message, so the body must have exactly two
    // fields. A failure here is not reported: the text goes on to the full reader, which finds the
    // same fault and words the refusal.
    if (!body || body->size() != 2)
        return std::nullopt;
    auto token = body->find("upload");
    if (token == body->end() || !token->is_string())
        return std::nullopt;
    return token->get<std::string>();
}

std::string refusal_text(const zornes::Error& refusal)
{
    return refusal.code == INVALID_MESSAGE ? refusal.message : std::string(REFUSED);
}

// The error is a plain string on this channel. Invalid UTF-8 is replaced, so the dump does not
// throw over a bad byte in a command's result.
std::string invoke_answer(const zornes::Result<nlohmann::json>& result)
{
    constexpr auto REPLACE = nlohmann::json::error_handler_t::replace;
    if (result)
        return "{\"ok\":true,\"value\":" + result->dump(-1, ' ', false, REPLACE) + "}";
    return "{\"ok\":false,\"error\":" + nlohmann::json(result.error().message).dump(-1, ' ', false, REPLACE) + "}";
}

std::string core_answer(const zornes::Result<zornes::Json>& result)
{
    // The envelope is written around the value's text, so the value is never copied into one.
    if (result)
        return "{\"ok\":true,\"value\":" + zornes::dumpJson(*result) + "}";
    zornes::Json error = {{"code", result.error().code}, {"message", result.error().message}};
    // The data field is left out when null, so the page sees it just when the error carries some.
    if (!result.error().data.is_null())
        error["data"] = result.error().data;
    return "{\"ok\":false,\"error\":" + zornes::dumpJson(error) + "}";
}

} // namespace zornes::shell
