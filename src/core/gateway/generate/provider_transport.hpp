#pragma once
// Where and how each hosted provider is reached (`ProviderEndpoints`, settings
// values) and the resolution of a catalogue model into the transport of its
// provider, with the user-readable texts of a missing key, a vanished custom
// provider and an unsupported provider. Core thread only (reads the registry).

#include "core/gateway/gateway_types.hpp"
#include "core/gateway/registry/model_info.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/gateway/wire/wire_types.hpp"

#include <string>

namespace zornes::gateway {

/// API bases of the providers; settings may point any of them elsewhere.
struct ProviderEndpoints {
    std::string google = "https://generativelanguage.googleapis.com/v1beta";
    std::string openai = "https://api.openai.com/v1";
    std::string anthropic = "https://api.anthropic.com/v1";
    std::string opencodeGo = "https://opencode.ai/zen/go/v1";
    std::string openrouter = "https://openrouter.ai/api/v1";
    /// The runtime's default origin, named in the not-running text when no runtime client is installed.
    std::string kestrivelRuntime = "http://127.0.0.1:8088";
    /// Sent as "HTTP-Referer" to OpenRouter.
    std::string productOrigin = "https://kestrivel.app";
};

struct ResolvedTransport {
    WireFamily family = WireFamily::OpenAi;
    ProviderTransport transport;
};

/// "Missing " + label + " API key. Add one in Settings → Cloud Models."
std::string missingKeyMessage(std::string_view label);

/// The hosted transport of `model`. Throws ProviderError with the missing-key
/// texts, "Custom provider not found for " + id, "Custom provider \"name\"
/// requires an API key." or "Unsupported provider for model " + id + ": " +
/// provider (the latter also for "kestrivel" and "webllm", which are not
/// reached over a hosted transport).
ResolvedTransport resolveTransport(ModelRegistry& registry, const ModelInfo& model, const ProviderEndpoints& endpoints);

} // namespace zornes::gateway
