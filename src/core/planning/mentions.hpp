#pragma once
// "@" mentions of a prompt: the pool of things a prompt can mention (skills,
// stored artifacts and pending attachments, memories, output formats), the
// expansion of "@kind:id" tokens into labelled blocks, and the output formats
// a prompt requests. The popup's filter lives with the composer in the page.
// Pure functions over records the caller reads from storage; any thread.

#include "core/foundation/json.hpp"
#include "core/planning/output_formats.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::planning {

struct MentionItem {
    /// "skill", "artifact", "memory" or "format".
    std::string kind;
    std::string id;
    std::string name;
    std::string subtitle;
    /// What the expansion inserts.
    std::string content;
    std::string badge;
};

struct MentionPool {
    std::vector<MentionItem> skills;
    std::vector<MentionItem> artifacts;
    std::vector<MentionItem> memories;
    std::vector<MentionItem> formats;
};

/// A file waiting in the composer's attachment tray.
struct PendingAttachment {
    std::string name;
    uint64_t size = 0;
};

/// The item of one stored `ArtifactRecord`.
MentionItem artifactMentionItem(const Json& artifact);

/// The four lists, from stored `Skill`, `ArtifactRecord` and `MemoryRecord` JSON records.
MentionPool buildMentionPool(const std::vector<Json>& skills, const std::vector<Json>& artifacts,
                             const std::vector<PendingAttachment>& pending, const std::vector<Json>& memories);

struct ExpandedPrompt {
    std::string text;
    /// Ids of the memories that were expanded, in order, once each, for their access to be recorded.
    std::vector<std::string> memoryIds;
};

struct Mention {
    std::string kind;
    std::string id;
};

/// The "@kind:id" tokens of the prompt, in order.
std::vector<Mention> mentionsIn(std::string_view prompt);

/// The most an expanded prompt may hold: 8 MiB.
inline constexpr size_t MAX_EXPANDED_PROMPT_BYTES = 8 * 1024 * 1024;

/// Each "@kind:id" token with an item in the pool becomes its labelled block; others stay as typed.
/// Throws CoreError "prompt_too_large" when the expanded prompt would pass MAX_EXPANDED_PROMPT_BYTES.
ExpandedPrompt expandMentions(std::string_view prompt, const MentionPool& pool);

/// The formats named by "@format:id" tokens, in order of first mention, each once.
std::vector<const OutputFormat*> collectRequestedFormats(std::string_view prompt);

/// Whether any requested format names a tool, which puts the run on the tool path.
bool formatsNeedTool(const std::vector<const OutputFormat*>& formats);

/// "html" when a requested format is "html", else "markdown" when one is "markdown", else none.
std::optional<std::string> mediumFromFormats(const std::vector<const OutputFormat*>& formats);

/// {kind, id, name, subtitle, content, badge}.
Json toJson(const MentionItem& item);

} // namespace zornes::planning
