#pragma once
// Reads the JSON text a page posts to the `invoke` and `core` channels. A
// message is accepted only when it carries this launch's page secret; every
// other message is refused. A message that cannot be read (not JSON, an
// invalid character, no command) is refused with what was wrong; one without
// the secret only with "refused". Any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zornes::shell {

/// {secret, cmd, args}: `args` is empty when the call carried something other
/// than an argument object; a missing `args` reads as an empty object.
struct InvokeMessage {
    std::string cmd;
    std::optional<nlohmann::json> args;
};

/// {secret, method, params}
struct CoreMessage {
    std::string method;
    zornes::Json params;
};

/// The error code of a message without this launch's secret.
inline constexpr const char* REFUSED = "refused";
/// The error code of a message the channel cannot read.
inline constexpr const char* INVALID_MESSAGE = "invalid_message";
/// The text for a page's message holding a lone surrogate or bytes that are not UTF-8.
inline constexpr const char* INVALID_CHARACTER_TEXT = "the text holds an invalid character";

/// What the page is told about a refused message: what was wrong with one it
/// could not read, only "refused" for one without the secret.
std::string refusal_text(const zornes::Error& refusal);

zornes::Result<InvokeMessage> read_invoke_message(std::string_view text, std::string_view secret);

/// True when `text` opens as the page's channels write every message, `{"secret":"<secret>",`:
/// the check an upload passes before it is kept, without reading the rest of it.
bool opens_with_secret(std::string_view text, std::string_view secret);

/// The token of a message that stands for an upload, {"secret":..,"upload":"<token>"} with this
/// launch's secret and nothing else; nothing for any other message.
std::optional<std::string> upload_token(std::string_view text, std::string_view secret);
zornes::Result<CoreMessage> read_core_message(std::string_view text, std::string_view secret);

/// {"ok":true,"value":v} or {"ok":false,"error":"<text>"}: the `invoke` channel's answer.
std::string invoke_answer(const zornes::Result<nlohmann::json>& result);

/// {"ok":true,"value":v} or {"ok":false,"error":{"code":..,"message":..}}: the `core` channel's answer.
std::string core_answer(const zornes::Result<zornes::Json>& result);

} // namespace zornes::shell
