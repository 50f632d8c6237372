#pragma once
// The spawn requests of a running plan's repair: one builder per specialist
// (schema stabilizer, security hawk, UX auditor, conflict resolver, edge case
// prosecutor) and the map from a verdict's follow-up to its specialist. Each
// builds the request's JSON from the situation in the context. Pure; core thread.

#include "core/engine/run_extensions.hpp"

#include <optional>
#include <string_view>

namespace zornes::evolution {

/// The merged document's blackboard key, read by reviewers of the whole result.
inline constexpr std::string_view MERGED_DOCUMENT_KEY = "__merge__";

/// Fixes the failed task's schema violations; reads the failed task's entry.
Json createSchemaStabilizerRequest(const engine::SpawnContext& context);
/// A formal security review of the merged document.
Json createSecurityHawkRequest(const engine::SpawnContext& context);
/// A usability review of the merged document.
Json createUxAuditorRequest(const engine::SpawnContext& context);
/// Resolves the contradicting artifacts of the merge conflict report.
Json createConflictResolverRequest(const engine::SpawnContext& context);
/// Tests the merged document against the uncertainties the verifier raised.
Json createEdgeCaseProsecutorRequest(const engine::SpawnContext& context);
/// "security_review" and "ux_review" give their reviewer; any other follow-up nothing.
std::optional<Json> mapFollowUpToRequest(std::string_view followUp, const engine::SpawnContext& context);

} // namespace zornes::evolution
