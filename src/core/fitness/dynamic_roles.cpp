/*
 * Keeps a fixed table of role definitions and answers lookups by scanning it for an exact,
 * case-sensitive name. Results are copies, so callers may change them without touching the table.
 * The entries share one provider and model.
 */
#include "core/fitness/dynamic_roles.hpp"

namespace zornes::fitness {

namespace {

constexpr const char* PROVIDER = "google";
constexpr const char* MODEL = "gemini-3-flash-preview";

// `name` goes into both the definition and its agent spec, so the two cannot differ; it is copied
// for that reason, while the other strings are moved.
DynamicRoleDefinition role(std::string name, int64_t maxTokens, std::string schemaId, std::string kind,
    std::vector<std::string> triggers)
{
    return DynamicRoleDefinition{name, engine::AgentSpec{name, PROVIDER, MODEL, maxTokens}, std::move(schemaId),
        std::move(kind), std::move(triggers)};
}

} // namespace

const std::vector<DynamicRoleDefinition>& DYNAMIC_ROLES()
{
    // Built on the first call; C++ makes that initialisation thread-safe. A trigger may belong to
    // several roles, as "conflicting_artifacts" does.
    static const std::vector<DynamicRoleDefinition> roles = {
        role("Schema Stabilizer", 2048, "standard.schema.fix.v1", "json", {"task_failed_twice", "missing_expertise_schema"}),
        role("Patch Discipline Cop", 4096, "schema.code.patch.v1", "code_patch", {"patch_discipline"}),
        role("Edge Case Prosecutor", 4096, "schema.json.findings.v1", "findings", {"conflicting_artifacts", "high_uncertainty"}),
        role("Conflict Resolver", 4096, "standard.merge.v1", "markdown", {"conflicting_artifacts"}),
        role("Security Hawk", 4096, "schema.json.findings.v1", "findings", {"missing_expertise_security"}),
        role("UX Auditor", 4096, "schema.json.findings.v1", "findings", {"missing_expertise_ux"}),
    };
    return roles;
}

std::optional<DynamicRoleDefinition> getDefinition(std::string_view name)
{
    for (const auto& definition : DYNAMIC_ROLES())
        if (definition.role == name)
            return definition;
    return std::nullopt;
}

std::optional<engine::AgentSpec> getAgentSpec(std::string_view name)
{
    auto definition = getDefinition(name);
    return definition ? std::optional(definition->spec) : std::nullopt;
}

} // namespace zornes::fitness
