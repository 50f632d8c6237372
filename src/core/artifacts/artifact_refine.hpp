#pragma once
// "Refine & Adapt": one stored artifact rewritten by a model on an
// instruction and saved as its next version. The call goes through
// `generateForMode` on the code-generation role; the answer loses the code
// fences a model may wrap it in. Core thread.

#include "core/foundation/json.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/planning/generate_for_mode.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace zornes::artifacts {

/// The system instruction of the rewrite.
extern const char* const REFINE_SYSTEM_INSTRUCTION;

/// The refusal when the artifact's content or version changed during the call.
extern const char* const REFINE_CONFLICT_MESSAGE;

/// The prompt of the rewrite.
std::string refinePrompt(std::string_view instruction, std::string_view content);

/// "code" for the types html, css, js, ts and py, else "text".
std::string refineCallShape(std::string_view type);

/// The answer, trimmed, without a fence around the whole of it (or, when it only begins and ends with
/// one, without both and a language word on the first line).
std::string stripRefineFences(std::string_view answer);

/// Rewrites the stored artifact and saves it with the new content, `updatedAt` now and `version` + 1
/// over the record as stored after the call; the saved record. Throws a `CoreError` with the user's
/// message on failure, when the answer stopped at the output limit, or when the content or version
/// changed during the call.
boost::asio::awaitable<Json> refineArtifact(const planning::GenerateForModeServices& models,
                                            storage::StorageService& storage, std::string artifactId,
                                            std::string instruction, long long nowMillis);

} // namespace zornes::artifacts
