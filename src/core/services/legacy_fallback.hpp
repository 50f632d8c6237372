#pragma once
// The engine's legacy fallback answered by the gateway's legacy Google client:
// a plain call for a plain or chunked task, the tool chat (with no attached
// files) for a tool task. Borrows the client, which must outlive it. Core thread.

#include "core/engine/agent_runner.hpp"
#include "core/gateway/generate/legacy_tool_client.hpp"

namespace zornes::services {

engine::LegacyFallback legacyFallbackOf(gateway::LegacyToolClient& client);

} // namespace zornes::services
