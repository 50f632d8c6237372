#pragma once
// Basic types shared by the model gateway, the engine and the tools: token
// usage, tool declarations and calls, produced files, the neutral chat message
// the wire formats translate, a provider's transport, and the gateway's error
// classes. Plain values; any thread may use them.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::gateway {

/// Tokens a provider reported for one call; each count may be absent.
struct TokenUsage {
    std::optional<int64_t> inputTokens;
    std::optional<int64_t> outputTokens;
    std::optional<int64_t> totalTokens;

    /// True when no count is known.
    bool empty() const { return !inputTokens && !outputTokens && !totalTokens; }
    bool operator==(const TokenUsage&) const = default;
};

inline Json toJson(const TokenUsage& usage)
{
    Json out = Json::object();
    if (usage.inputTokens)
        out["inputTokens"] = *usage.inputTokens;
    if (usage.outputTokens)
        out["outputTokens"] = *usage.outputTokens;
    if (usage.totalTokens)
        out["totalTokens"] = *usage.totalTokens;
    return out;
}

/// A tool offered to a model: name, description and a JSON-schema object.
struct ToolDeclaration {
    std::string name;
    std::string description;
    Json parameters = Json::object();

    bool operator==(const ToolDeclaration&) const = default;
};

/// One tool call a model asked for. `args` is always a JSON object.
struct ToolCall {
    std::string id;
    std::string name;
    Json args = Json::object();

    bool operator==(const ToolCall&) const = default;
};

/// A file a tool or a runtime produced: its bytes and MIME type.
struct GeneratedFile {
    std::string name;
    std::vector<uint8_t> data;
    std::string mimeType;

    bool operator==(const GeneratedFile&) const = default;
};

enum class MessageRole { User, Assistant };

/// One plain text turn of a conversation, before any provider's format.
struct ChatMessage {
    MessageRole role = MessageRole::User;
    std::string text;

    bool operator==(const ChatMessage&) const = default;
};

/// Where and how one provider is reached for one model.
struct ProviderTransport {
    /// Text used in error messages and logs ("OpenAI").
    std::string label;
    /// API base, for example "https://api.openai.com/v1"; settings may point it elsewhere.
    std::string baseUrl;
    /// May be empty (a custom provider without authentication).
    std::string apiKey;
    /// The model name the provider expects.
    std::string remoteModelId;
    /// Extra request headers, sent after the format's own.
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    /// Fields merged into the request body (an object, or null for none).
    Json extraBody = nullptr;
};

/// A provider answered 429 naming a quota marker: retrying will not help.
class ProviderQuotaError : public CoreError {
public:
    ProviderQuotaError(std::string providerLabel, int status, std::string message)
        : CoreError("provider_quota", std::move(message)), m_providerLabel(std::move(providerLabel)), m_status(status)
    {
    }

    static constexpr const char* NAME = "ProviderQuotaError";
    const char* name() const { return NAME; }
    const std::string& providerLabel() const { return m_providerLabel; }
    int status() const { return m_status; }

private:
    std::string m_providerLabel;
    int m_status;
};

/// The provider refused tool calling for this model; the caller may retry without tools.
class ToolsUnsupportedError : public CoreError {
public:
    ToolsUnsupportedError(std::string provider, std::string modelId, std::string message)
        : CoreError("tools_unsupported", std::move(message)), m_provider(std::move(provider)),
          m_modelId(std::move(modelId))
    {
    }

    static constexpr const char* NAME = "ToolsUnsupportedError";
    const char* name() const { return NAME; }
    /// The transport's label.
    const std::string& provider() const { return m_provider; }
    /// The remote model id.
    const std::string& modelId() const { return m_modelId; }

private:
    std::string m_provider;
    std::string m_modelId;
};

/// A failed provider request: "[label] status statusText: body". It carries no
/// status on purpose, so that classification reads the message.
class ProviderError : public CoreError {
public:
    explicit ProviderError(std::string message) : CoreError("provider_error", std::move(message)) {}

    static constexpr const char* NAME = "ProviderError";
    const char* name() const { return NAME; }
};

/// The work was cancelled ("Aborted", "Aborted while waiting for rate-limit slot").
class CancelledError : public CoreError {
public:
    explicit CancelledError(std::string message = "Aborted") : CoreError("aborted", std::move(message)) {}

    static constexpr const char* NAME = "CancelledError";
    const char* name() const { return NAME; }
};

} // namespace zornes::gateway
