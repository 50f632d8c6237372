#pragma once
// What the engine asks of the model registry and of request pacing: model
// lookups, the routed model of a role, the mix rotations, the merger's model,
// whether a model is usable, the providers under rate penalty and the class of
// a failed call. The gateway implements it over its registry and pacing;
// tests script it. Core thread only.

#include "core/gateway/registry/model_info.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::engine {

/// The class of a failed model call and its retry decision.
struct ErrorClassification {
    /// "quota", "rate_limit", "transient" or "fatal".
    std::string errorClass;
    bool retryable = false;
    int64_t baseDelayMs = 0;
};

class ModelDirectory {
public:
    virtual ~ModelDirectory() = default;

    /// The catalogue model of an id, or nothing.
    virtual std::optional<gateway::ModelInfo> getModelById(const std::string& id) const = 0;
    /// The model routed to a role (never a mix policy).
    virtual std::optional<gateway::ModelInfo> getModelForMode(gateway::AppMode mode) const = 0;
    /// The available models of a mix policy's rotation, in rotation order.
    virtual std::vector<gateway::ModelInfo> resolveMixedRotation(std::string_view policy) const = 0;
    /// The dedicated merger model, or nothing.
    virtual std::optional<gateway::ModelInfo> resolveMergerModel() const = 0;
    /// Every model of the catalogue, in catalogue order.
    virtual std::vector<gateway::ModelInfo> catalogue() const = 0;
    /// Whether a model is usable (a key, a configured custom provider, the resident local model).
    virtual bool isKeyed(const gateway::ModelInfo& model) const = 0;
    /// Providers under rate penalty now.
    virtual std::vector<std::string> penalizedProviders() const = 0;
    /// The class of a failed call's error.
    virtual ErrorClassification classifyProviderError(const std::exception_ptr& error) const = 0;
};

} // namespace zornes::engine
