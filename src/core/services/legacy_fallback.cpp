#include "core/services/legacy_fallback.hpp"

namespace zornes::services {

engine::LegacyFallback legacyFallbackOf(gateway::LegacyToolClient& client)
{
    engine::LegacyFallback fallback;
    fallback.model = [&client] { return client.model(); };
    fallback.generateArtifact = [&client](std::string prompt, std::string context, CancelSignal signal) {
        return client.generateArtifact(std::move(prompt), std::move(context), std::move(signal));
    };
    fallback.executeWithTools = [&client](std::string prompt, std::string system, CancelSignal signal,
                                          gateway::StoreFile store) {
        return client.executeWithTools(std::move(prompt), std::move(system), {}, std::move(signal), std::move(store));
    };
    return fallback;
}

} // namespace zornes::services
