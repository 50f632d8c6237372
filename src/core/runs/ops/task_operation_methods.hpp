#pragma once
// The core methods of the operations on a saved or running run:
// "runs.resumeAudit" {runId}, "runs.continue" {runId}, "runs.evolve" {runId},
// "runs.retryTask" {runId, taskId}, "runs.resetTask" {runId, taskId}, "runs.resetDownstreamCheck" {runId,
// taskId} (the refusal banner or the question the page asks),
// "runs.resetDownstream" {runId, taskId}, "runs.changeModel" {runId, taskId,
// modelId?} and "runs.togglePin" {artifactId}. Refusals answer with the
// person's text. Core thread.

#include "core/foundation/method_registry.hpp"
#include "core/engine/model_directory.hpp"
#include "core/engine/zorne_settings.hpp"
#include "core/runs/run_lifecycle.hpp"

#include <functional>

namespace zornes::runs {

/// `models` and `settings` serve the retry's own agent runner.
void installTaskOperationMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle,
                                 storage::StorageService& storage, Sources sources, gateway::ModelGateway& gateway,
                                 const engine::ModelDirectory& models, std::function<engine::ZorneSettings()> settings);

} // namespace zornes::runs
