#include "core/planning/plan_builders.hpp"

#include "core/engine/role_postures.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/planning/text_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zornes::planning {

// ---- fixed texts ------------------------------------------------------------

const std::string RESEARCH_MODE_BLOCK = joinLines({
    "",
    "--- RESEARCH MODE ---",
    "Produce a rigorous, well-structured research answer, not a marketing blurb. Structure it as:",
    "1. **Executive summary** — 3-5 sentences answering the question directly.",
    "2. **Findings** — the substance, organized into clear sections. Every material factual claim MUST carry an "
    "inline citation to a provided source using its [Sx] marker. Do not assert facts you cannot cite.",
    "3. **Limitations** — what the available sources do NOT establish, and where confidence is low.",
    "Distinguish evidence from inference: cite the former, label the latter. Prefer primary/official sources. If "
    "sources conflict, say so and explain which you weight higher and why.",
});

const std::vector<std::string> WRITER_LENSES = {"Reviewer", "Developmental Editor", "Fact-Checker"};

namespace {

std::string outputKindList()
{
    std::string out;
    for (auto kind : engine::OUTPUT_KINDS) {
        if (!out.empty())
            out += ", ";
        out += kind;
    }
    return out;
}

} // namespace

const std::string DAG_PLANNER_PROMPT = joinLines({
    "You are a zorne orchestration architect. Decompose the user request into a small",
    "dependency DAG of specialized tasks (typically 3-8) that build on each other —",
    "e.g. research → draft → critique → merge. Independent tasks may share a stage.",
    "",
    "Return ONLY a JSON object of the form {\"tasks\": [...]}, each task shaped:",
    "  \"task_id\": a short unique slug such as research-1",
    "  \"title\": a short title",
    "  \"description\": the concrete brief the executing agent will follow",
    "  \"role\": an agent persona such as Researcher, Architect, Critic, Merger",
    "  \"output_kind\": one of " + outputKindList(),
    "  \"depends_on\": the task_ids this task consumes (empty for the first stage)",
    "  \"priority\": 1 (low) to 5 (high)",
    "  \"allow_markovian\": true or false",
    "  \"allow_tools\": true or false",
    "",
    "Rules: task_ids unique; depends_on must reference earlier task_ids only (no cycles,",
    "no self-references); the final task should depend on the others and merge them.",
});

const std::string RESEARCH_PLANNER_PROMPT = joinLines({
    "You are a research orchestration architect. Decompose the request into a small",
    "dependency DAG (typically 3-6 tasks) that GATHERS, then VERIFIES, then REPORTS —",
    "e.g. gather-sources -> cross-check-claims -> synthesize-report. Independent",
    "gathering tasks may share the first stage.",
    "",
    "Return ONLY a JSON object of the form {\"tasks\": [...]}, each task shaped:",
    "  {\"task_id\", \"title\", \"description\", \"role\" (Researcher, Fact-Checker, Editor),",
    "   \"output_kind\" (\"findings\" for gathering and verification, \"markdown\" for the final report),",
    "   \"depends_on\", \"priority\" (1-5), \"allow_markovian\", \"allow_tools\"}",
    "",
    "Rules: unique task_ids; depends_on references earlier task_ids only (acyclic);",
    "the final REPORT task depends on the others and must cite sources with [Sx] markers.",
});

// ---- helpers ----------------------------------------------------------------

namespace {

std::string threeDigits(int number)
{
    return fmt::format("{:03d}", number);
}

bool matchesWholeWord(std::string_view text, const char* pattern)
{
    auto regex = js::JsRegex::compile(pattern, "i");
    return regex && regex->test(text);
}

void addAgentSpec(engine::Plan& plan, const std::string& role, const std::string& provider, const std::string& model,
                  int64_t maxTokens)
{
    if (plan.agentSpecFor(role) == nullptr)
        plan.agent_specs.push_back(engine::AgentSpec{role, provider, model, maxTokens});
}

engine::TaskPtr makeTask(std::string id, std::string title, std::string description, std::string kind,
                         std::string role, int priority)
{
    auto task = std::make_shared<engine::TaskSpec>();
    task->task_id = std::move(id);
    task->title = std::move(title);
    task->description = std::move(description);
    task->output.kind = std::move(kind);
    task->inputs.from_user_prompt = true;
    task->execution.agent_role = std::move(role);
    task->execution.priority = priority;
    task->execution.allow_markovian = true;
    task->execution.allow_tools = false;
    return task;
}

} // namespace

// ---- worker binding ---------------------------------------------------------

WorkerBinding resolveWorkerBinding(gateway::ModelRegistry& registry, double chunkSize)
{
    WorkerBinding binding;
    binding.maxTokensPerCall = std::max<int64_t>(1024, static_cast<int64_t>(std::floor(chunkSize)));
    auto modeMap = registry.getModeMap();
    std::optional<gateway::ModelInfo> worker;
    auto routed = modeMap.find(gateway::AppMode::CODE_GEN);
    if (routed != modeMap.end() && gateway::ModelRegistry::isMixPolicy(routed->second)) {
        for (const auto& model : registry.resolveMixedRotation(routed->second))
            binding.rotation.push_back(model.id);
        if (!binding.rotation.empty())
            worker = registry.getModelById(binding.rotation.front());
        if (!worker) {
            auto available = registry.getAvailableModels();
            if (!available.empty())
                worker = available.front();
        }
    }
    if (!worker)
        worker = registry.getModelForMode(gateway::AppMode::CODE_GEN);
    if (worker && !worker->provider.empty())
        binding.provider = worker->provider;
    if (worker && !worker->id.empty())
        binding.model = worker->id;
    return binding;
}

std::string variantTaskId(int number)
{
    return "task-variant-" + threeDigits(number);
}

// ---- fan-out ----------------------------------------------------------------

VariantRoleContext postureRoleContext(bool toolPath, bool rolePosturesEnabled, std::vector<std::string> biasTopRoles)
{
    VariantRoleContext context;
    context.toolPath = toolPath;
    context.rolePosturesEnabled = rolePosturesEnabled;
    for (const engine::RolePosture& posture : engine::ROLE_POSTURES)
        context.postureNames.emplace_back(posture.role);
    context.postureForPerspective = [](std::string_view perspective) -> std::optional<std::string> {
        auto role = engine::roleForDescription(perspective);
        return role ? std::optional<std::string>(*role) : std::nullopt;
    };
    context.biasTopRoles = std::move(biasTopRoles);
    return context;
}

engine::Plan buildFanOutPlan(const FanOutInput& input)
{
    engine::Plan plan;
    plan.run_id = input.runId;
    for (int i = 0; i < input.count; ++i) {
        VariantAngle angle = static_cast<size_t>(i) < input.angles.size() ? input.angles[static_cast<size_t>(i)]
                                                                           : catalogVariantAngles(i + 1).back();
        std::string role = variantRole(i, input.angles, input.roles);
        auto task = makeTask(variantTaskId(i + 1), "Variant " + std::to_string(i + 1) + " — " + angle.angle,
                             buildVariantBrief(input.prompt, i, input.count, input.medium, angle), input.medium, role, 5);
        task->execution.allow_tools = input.toolPath;
        if (!input.worker.rotation.empty())
            task->model_override = input.worker.rotation[static_cast<size_t>(i) % input.worker.rotation.size()];
        task->temperature = variantTemperature(i, input.count, input.temperatureVarianceEnabled);
        plan.tasks.push_back(task);
        addAgentSpec(plan, role, input.worker.provider, input.worker.model, input.worker.maxTokensPerCall);
    }
    plan.constraints.max_agents = std::max<int64_t>(15, input.count + 5);
    return plan;
}

// ---- writer -----------------------------------------------------------------

int writerVersionCount(std::string_view prompt)
{
    return matchesWholeWord(prompt, "\\b(version|versions|alternate|alternative|alternatives|rewrite|variation)\\b") ? 2 : 0;
}

engine::Plan buildWriterPlan(const WriterPlanInput& input)
{
    int reviewers = std::clamp(input.reviewerCount, 1, 8);
    int versions = std::clamp(input.versionCount.value_or(0), 0, 4);
    engine::Plan plan;
    plan.run_id = input.runId;
    std::vector<std::string> reviewIds;
    for (int k = 1; k <= reviewers; ++k) {
        const std::string& lens = WRITER_LENSES[static_cast<size_t>(k - 1) % WRITER_LENSES.size()];
        std::string id = "task-review-" + threeDigits(k);
        std::string description = "You are reviewer " + std::to_string(k) + " of " + std::to_string(reviewers) + " (" +
                                  lens +
                                  "). Review the BODY OF WORK provided in the user prompt (and any attached files). Do "
                                  "NOT rewrite it. Produce a prioritized, specific critique: quote the passages you "
                                  "refer to, say what is weak/unclear/unsupported/redundant, and give a concrete fix for "
                                  "each. Focus on your lens (" +
                                  lens + "). Output a findings list, most important first.";
        plan.tasks.push_back(makeTask(id, "Review " + std::to_string(k) + " — " + lens, description, "findings", lens, 5));
        reviewIds.push_back(id);
    }
    auto digest = makeTask("task-review-digest", "Consolidated review",
                           "Consolidate the reviewer critiques above into ONE prioritized, de-duplicated editorial brief "
                           "for an editor to act on. Group related points, resolve any contradictions between reviewers "
                           "(state which you side with and why), and drop anything trivial. Output the consolidated "
                           "findings — do NOT edit the document yourself.",
                           "findings", "Critic", 4);
    digest->depends_on = reviewIds;
    digest->inputs.from_blackboard = reviewIds;
    for (const auto& id : reviewIds)
        plan.edges.push_back({id, digest->task_id});
    plan.tasks.push_back(digest);

    auto edit = makeTask("task-edit-001", "Edited revision",
                         "Produce the improved version of the BODY OF WORK provided in the user prompt, applying the "
                         "consolidated editorial review above. Apply the flagged edits faithfully, preserve the author's "
                         "voice and intent, and change nothing that was not called out or clearly implied. Do not invent "
                         "new claims. Return the FULL edited document as clean, complete, self-contained markdown — this "
                         "is the deliverable.",
                         "markdown", "Editor", 5);
    edit->depends_on = {digest->task_id};
    edit->inputs.from_blackboard = std::vector<std::string>{digest->task_id};
    plan.edges.push_back({digest->task_id, edit->task_id});
    plan.tasks.push_back(edit);

    for (int k = 1; k <= versions; ++k) {
        plan.tasks.push_back(makeTask(
            "task-version-" + threeDigits(k), "Alternate version " + std::to_string(k),
            "Produce alternate version " + std::to_string(k) + " of " + std::to_string(versions) +
                " of the BODY OF WORK provided in the user prompt: a complete re-expression in a distinct framing or "
                "voice, preserving its intent and factual content. Do not invent claims the original does not make. "
                "Return the full revised markdown document.",
            "markdown", "Version Writer", 4));
    }
    for (const auto& task : plan.tasks)
        addAgentSpec(plan, task->execution.agent_role, input.provider, input.model, input.maxTokensPerCall);
    plan.constraints.max_agents = std::max<int64_t>(15, static_cast<int64_t>(plan.tasks.size()) + 5);
    plan.mutableMetadata()["workflow"] = Json{{"mode", "writer"}};
    return plan;
}

bool promptAsksForSources(std::string_view prompt)
{
    return matchesWholeWord(prompt,
                            "\\b(research|verify|verif|cite|citation|source|sources|according to|evidence|latest|current|"
                            "recent|newest|up to date|as of|fact check|fact-check|factcheck|confirm|investigate|find out|"
                            "look up|state of the art)\\b");
}

} // namespace zornes::planning
