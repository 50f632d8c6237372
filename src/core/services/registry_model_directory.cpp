// The engine's model directory over the gateway's registry and pacing.
#include "core/services/registry_model_directory.hpp"

#include "core/gateway/pacing/error_classification.hpp"

namespace zornes::services {

std::optional<gateway::ModelInfo> RegistryModelDirectory::getModelById(const std::string& id) const
{
    return m_registry.getModelById(id);
}

std::optional<gateway::ModelInfo> RegistryModelDirectory::getModelForMode(gateway::AppMode mode) const
{
    return m_registry.getModelForMode(mode);
}

std::vector<gateway::ModelInfo> RegistryModelDirectory::resolveMixedRotation(std::string_view policy) const
{
    return m_registry.resolveMixedRotation(policy);
}

std::optional<gateway::ModelInfo> RegistryModelDirectory::resolveMergerModel() const
{
    return m_registry.resolveMergerModel();
}

std::vector<gateway::ModelInfo> RegistryModelDirectory::catalogue() const
{
    return m_registry.getAllModels();
}

bool RegistryModelDirectory::isKeyed(const gateway::ModelInfo& model) const
{
    if (model.provider == gateway::provider::WEBLLM)
        return m_registry.isLocalModelResident(model.id);
    if (model.provider == gateway::provider::OPENAI_COMPATIBLE)
        return m_registry.getCustomProviderForModel(model.id).has_value();
    return m_registry.hasApiKey(model.provider);
}

std::vector<std::string> RegistryModelDirectory::penalizedProviders() const
{
    return m_limiter.penalizedProviders();
}

engine::ErrorClassification RegistryModelDirectory::classifyProviderError(const std::exception_ptr& error) const
{
    gateway::ErrorClassification found = gateway::classifyProviderError(error);
    return engine::ErrorClassification{std::string(found.className()), found.retryable, found.baseDelayMs};
}

} // namespace zornes::services
