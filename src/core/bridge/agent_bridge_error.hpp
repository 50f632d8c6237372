#pragma once
// The error a bridge method throws to answer {ok: false, error: {code,
// message, data}}. Codes of the methods: "bad_request", "not_found",
// "rejected", "busy"; the client adds "not_ready", "unknown_method" and
// "internal". Any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace zornes::bridge {

class AgentBridgeError : public std::runtime_error {
public:
    AgentBridgeError(std::string code, const std::string& message, std::optional<Json> data = std::nullopt)
        : std::runtime_error(message), m_code(std::move(code)), m_data(std::move(data))
    {
    }

    static constexpr const char* name() { return "AgentBridgeError"; }
    const std::string& code() const { return m_code; }
    const std::optional<Json>& data() const { return m_data; }

private:
    std::string m_code;
    std::optional<Json> m_data;
};

} // namespace zornes::bridge
