#pragma once
// The core methods of the operations on a saved or running run:
// "runs.resumeAudit" {runId}, "runs.continue" {runId}, "runs.evolve" {runId},
// "runs.retryTask" {runId, taskId}, "runs.resetTask" {runId, taskId}, "runs.resetDownstreamCheck" {runId,
// taskId} (the refusal banner or the question the page asks),
// "runs.resetDownstream" {runId, taskId}, "runs.changeModel" {runId, taskId,
// modelId?} and "runs.togglePin" {artifactId}. Refusals answer with the
// person's text. Core thread.

#include "core/foundation/method_registry.hpp"
#include "core/engine/engine_methods.hpp"
#include "core/runs/run_lifecycle.hpp"


namespace zornes::runs {

/// A retry runs its task through the engine's own dispatch and answers "runs.cancel" of its run.
void installTaskOperationMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle,
                                 storage::StorageService& storage, Sources sources, engine::EngineHost& host);

} // namespace zornes::runs
