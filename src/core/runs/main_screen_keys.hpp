#pragma once
// The main screen's key-value keys and the prompt history kept under one of
// them: newest first, at most 50 texts, no duplicates; a value that cannot be
// parsed is removed and entries that are not texts are dropped. Reads give
// the default on a missing or damaged value; writes ignore storage errors.
// Core thread only.

#include "core/foundation/key_value_store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zornes::runs {

namespace keys {
inline constexpr std::string_view PROMPT_DRAFT = "kestrivel_prompt_draft_v1";
inline constexpr std::string_view WORKFLOW_MODE = "kestrivel_workflow_mode_v1";
inline constexpr std::string_view COMPARE_BASELINE = "kestrivel_compare_baseline_v1";
inline constexpr std::string_view WORKSPACE = "kestrivel_workspace_v1";
inline constexpr std::string_view THEME = "app-theme";
inline constexpr std::string_view PROMPT_HISTORY = "zornes-prompt-history";
inline constexpr std::string_view IMPORTED_ARCHIVE_IDS = "kestrivel_imported_archive_ids_v1";
inline constexpr std::string_view ONBOARDING_COMPLETE = "ostrevane_onboarding_complete";
} // namespace keys

inline constexpr size_t PROMPT_HISTORY_LIMIT = 50;

/// The stored history, newest first.
std::vector<std::string> readPromptHistory(KeyValueStore& kv);

/// Puts the prompt first (an equal older entry removed, at most 50 kept) and writes the history.
void rememberPrompt(KeyValueStore& kv, const std::string& prompt);

} // namespace zornes::runs
