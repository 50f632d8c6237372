#pragma once
// The run lifecycle's core methods for the page and the agent bridge:
//   runs.send          {prompt, options?{workflowMode, variantCount, compareBaseline, attachments, mission}}
//                      -> {runId}; the options are read on the worker pool (the files' Base64 is decoded
//                      there); a refusal answers the code "rejected", a start failure "start_failed"
//   runs.enhancePrompt {text} -> {enhanced} (the original is kept in the prompt history)
//   runs.state         {} -> {inFlight, activeRunId, progress}
//   runs.startupNotice {} -> {text} (the interrupted-run notice of this start, or null)
// Pause, resume, steering and cancel are the engine's methods. Core thread only.

#include "core/foundation/method_registry.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/run_lifecycle.hpp"

namespace zornes::runs {

/// Registers the methods; `lifecycle` and `decoder` (where a send's options are read) must outlive the registry.
void installRunLifecycleMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle, core::WorkerPool& decoder);

} // namespace zornes::runs
