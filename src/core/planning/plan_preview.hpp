#pragma once
// The plan a prompt would get, built without any model call so the composer
// can show its shape while the user types: the run parameters, the intent, and
// the tasks of the deterministic plan (catalogue angles, the writer pipeline or
// the single tool agent), with which steps a send would hand to a model.
// Pure; any thread.

#include "core/engine/zorne_settings.hpp"
#include "core/foundation/json.hpp"
#include "core/planning/run_parameters.hpp"

namespace zornes::planning {

struct PlanPreviewInput {
    RunParameterInput run;
    bool compareBaseline = false;
    int referenceYear = 0;
    engine::ZorneSettings settings;
};

/// {mode, count, toolPath, medium, formats, intent, shape, modelSteps, tasks, edges, maxAgents, forage}.
Json previewPlan(const PlanPreviewInput& input);

} // namespace zornes::planning
