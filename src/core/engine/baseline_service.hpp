#pragma once
// The single-model baseline: one plain call on the user's prompt, alongside
// the run, so the report can compare the zorne with one call. Holds no state.
// Core thread only.

#include "core/engine/fitness_generate.hpp"
#include "core/engine/model_directory.hpp"
#include "core/engine/run_extensions.hpp"
#include "core/engine/run_types.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/generate/generate_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace zornes::engine {

struct BaselineOutcome {
    Artifact artifact;
    /// The baseline's verdict, or null when no verifier is installed.
    Json verdict = nullptr;
};

struct BaselineDeps {
    gateway::ModelGateway& gateway;
    const ModelDirectory& models;
    RunVerifier* verifier = nullptr;
    Sources sources;
    gateway::CostScope costScope;
};

/// The baseline of a run, or nothing (cancelled, no model, or a failed call).
boost::asio::awaitable<std::optional<BaselineOutcome>> runBaseline(const std::string& userPrompt, const Plan& plan,
    CancelSignal signal, const BaselineDeps& deps, const FitnessGenerate& generate);

} // namespace zornes::engine
