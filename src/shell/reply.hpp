#pragma once
// How a page call is answered: once, with a JSON value or a plain error text
// (the error's message). The same shape as the command dispatcher's reply.
// A reply may be called on any thread; the page channel hops to the main thread.

#include "core/foundation/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace zornes::shell {

using Reply = std::function<void(zornes::Result<nlohmann::json>)>;

/// An error answer carrying only its text.
inline zornes::Error error_text(std::string text)
{
    return zornes::Error{"error", std::move(text)};
}

} // namespace zornes::shell
