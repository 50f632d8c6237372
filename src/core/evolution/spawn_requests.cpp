/*
 * Builds spawn requests as JSON, each from a fixed role and wording plus whatever the context
 * supplies. The reviewers of the merged document share one helper and differ only in text,
 * priority and tool use, while the stabilizer and the resolver fill in their own inputs and
 * outputs. Nothing is scheduled here: the caller decides when a request is due and whether its
 * role is already covered. That caller compares role strings, so a role renamed here must be
 * renamed there too.
 */
#include "core/evolution/spawn_requests.hpp"

namespace zornes::evolution {

namespace {

using engine::SpawnRequest;

/// A reviewer of the merged document: it reads the document, which exists before it is requested,
/// so it depends on no task.
SpawnRequest mergedDocumentReviewer(std::string reason, std::string role, std::string title, std::string description,
    int priority, bool allowTools)
{
    // The settings shared by all reviewers are fixed here: they return findings under one schema,
    // and those findings stay out of the merge because they comment on the document rather than
    // form part of it.
    SpawnRequest r;
    r.reason = std::move(reason);
    r.role = std::move(role);
    r.title = std::move(title);
    r.description = std::move(description);
    r.output.kind = "findings";
    r.output.schema_id = "schema.json.findings.v1";
    r.inputs.from_blackboard = std::vector<std::string>{std::string(MERGED_DOCUMENT_KEY)};
    r.priority = priority;
    r.allow_markovian = true;
    r.allow_tools = allowTools;
    r.include_in_merge = false;
    return r;
}

} // namespace

Json createSchemaStabilizerRequest(const engine::SpawnContext& context)
{
    SpawnRequest r;
    r.reason = "task_failed_twice";
    r.role = "Schema Stabilizer";
    r.title = "Schema Stabilization";
    // Without a failed task the id is empty, and the description then ends after "for task ".
    const std::string failedId = context.failedTaskId.value_or("");
    r.description = "Fixing schema violations for task " + failedId;
    // Null when the plan or the id is absent, or when the plan has no such task; all three cases
    // take the generic JSON output below.
    const engine::TaskPtr* failed = context.plan && context.failedTaskId ? context.plan->findTask(failedId) : nullptr;
    if (failed) {
        // The repair takes over the failed task's kind and schema, so its result has the form the
        // failed one was meant to have.
        r.output.kind = (*failed)->output.kind;
        r.output.schema_id = (*failed)->output.schema_id;
    } else {
        r.output.kind = "json";
        r.output.schema_id = "standard.schema.fix.v1";
    }
    // The failed task is read, not waited for: a failed task never releases its dependents.
    if (context.failedTaskId)
        r.inputs.from_blackboard = std::vector<std::string>{failedId};
    r.priority = 2;
    r.allow_markovian = false;
    r.allow_tools = false;
    r.include_in_merge = true;
    return engine::toJson(r);
}

Json createSecurityHawkRequest(const engine::SpawnContext&)
{
    return engine::toJson(mergedDocumentReviewer("missing_expertise_security", "Security Hawk", "Security Review",
        "Formal security review of the proposed solution", 3, true));
}

Json createUxAuditorRequest(const engine::SpawnContext&)
{
    return engine::toJson(mergedDocumentReviewer("missing_expertise_ux", "UX Auditor", "UX Audit",
        "Reviewing interface and user flow for usability", 3, false));
}

Json createConflictResolverRequest(const engine::SpawnContext& context)
{
    SpawnRequest r;
    r.reason = "conflicting_artifacts";
    r.role = "Conflict Resolver";
    r.title = "Conflict Resolution";
    const auto& report = context.mergeConflictReport;
    // The generic wording covers both a missing report and a report with an empty description.
    r.description = report && !report->description.empty() ? report->description : "Resolving contradictory outputs";
    r.output.kind = "markdown";
    r.output.schema_id = "standard.merge.v1";
    // Artifact ids; the run driver maps them onto the tasks that made them.
    std::vector<std::string> ids = report ? report->artifact_ids : std::vector<std::string>{};
    // The same ids serve as reading list and as dependencies, so the resolver waits for what it
    // reads, unlike the stabilizer. Without a report both lists are empty.
    r.inputs.from_blackboard = ids;
    r.depends_on = ids;
    r.priority = 1;
    r.allow_markovian = true;
    r.allow_tools = false;
    r.include_in_merge = true;
    return engine::toJson(r);
}

Json createEdgeCaseProsecutorRequest(const engine::SpawnContext&)
{
    return engine::toJson(mergedDocumentReviewer("high_uncertainty", "Edge Case Prosecutor", "Edge Case Analysis",
        "Testing the solution against detected uncertainties and edge cases", 2, true));
}

// Names are matched exactly, case included. An unknown follow-up is no error; the caller simply
// adds nothing for it.
std::optional<Json> mapFollowUpToRequest(std::string_view followUp, const engine::SpawnContext& context)
{
    if (followUp == "security_review")
        return createSecurityHawkRequest(context);
    if (followUp == "ux_review")
        return createUxAuditorRequest(context);
    return std::nullopt;
}

} // namespace zornes::evolution
