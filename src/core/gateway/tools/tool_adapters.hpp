#pragma once
// The tool adapters of the three hosted families (Gemini, OpenAI-style chat
// completions, Anthropic messages) over the wire formats, and `adapterFor`,
// which picks one by the model's provider. Tool turns are never streamed.
// Core thread only.

#include "core/gateway/tools/provider_http.hpp"
#include "core/gateway/tools/tool_adapter.hpp"
#include "core/gateway/wire/wire_types.hpp"

#include <memory>
#include <optional>

namespace zornes::gateway {

/// The request family of a model: "google" → Gemini; "openai", "openrouter",
/// "openai-compatible", "kestrivel" → OpenAI-style; "anthropic" → Anthropic;
/// "opencode-go" by its wire format. Nothing for other providers.
std::optional<WireFamily> wireFamilyFor(const ModelInfo& model);

/// The adapter of the model's provider. Throws CoreError
/// "[adapterFor] No tool adapter for provider " + provider for any other
/// ("webllm" needs the page's local adapter).
std::unique_ptr<ToolAdapter> adapterFor(const ModelInfo& model, ProviderHttp& http);

} // namespace zornes::gateway
