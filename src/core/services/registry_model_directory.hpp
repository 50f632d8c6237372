#pragma once
// `RegistryModelDirectory`: the engine's view of the models, answered by the
// gateway's registry (lookups, routing, rotations, usability), its rate
// limiter (providers under penalty) and its error classifier. Borrows both,
// which must outlive it. Core thread only.

#include "core/engine/model_directory.hpp"
#include "core/gateway/pacing/provider_rate_limiter.hpp"
#include "core/gateway/registry/model_registry.hpp"

namespace zornes::services {

class RegistryModelDirectory : public engine::ModelDirectory {
public:
    RegistryModelDirectory(gateway::ModelRegistry& registry, gateway::ProviderRateLimiter& limiter)
        : m_registry(registry), m_limiter(limiter)
    {
    }

    std::optional<gateway::ModelInfo> getModelById(const std::string& id) const override;
    std::optional<gateway::ModelInfo> getModelForMode(gateway::AppMode mode) const override;
    std::vector<gateway::ModelInfo> resolveMixedRotation(std::string_view policy) const override;
    std::optional<gateway::ModelInfo> resolveMergerModel() const override;
    std::vector<gateway::ModelInfo> catalogue() const override;
    /// A model of a provider with a key (the runtime always has one), or of a
    /// custom provider still configured, or the in-page model resident in the page's engine.
    bool isKeyed(const gateway::ModelInfo& model) const override;
    std::vector<std::string> penalizedProviders() const override;
    engine::ErrorClassification classifyProviderError(const std::exception_ptr& error) const override;

private:
    gateway::ModelRegistry& m_registry;
    gateway::ProviderRateLimiter& m_limiter;
};

} // namespace zornes::services
