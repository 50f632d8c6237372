#pragma once
// `promptLibrary`: prompts kept for reuse, each with a name and the workflow
// mode it was written for, stored as a JSON array of `PromptTemplate` under
// the kv key "kestrivel_prompt_library_v1" (at most 200). Every operation reads
// storage afresh; every write tells the page through "prompts.changed".
// Core thread only.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/sources.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::library {

inline constexpr const char* PROMPT_LIBRARY_KEY = "kestrivel_prompt_library_v1";
inline constexpr const char* PROMPTS_CHANGED_EVENT = "prompts.changed";
inline constexpr size_t PROMPT_LIBRARY_LIMIT = 200;
inline constexpr const char* UNTITLED_PROMPT = "Untitled prompt";

struct PromptTemplate {
    std::string id;
    std::string name;
    std::string prompt;
    /// "create", "research" or "writer".
    std::string workflowMode = "create";
    int64_t createdAt = 0;
    int64_t useCount = 0;
    /// 0 = never used.
    int64_t lastUsedAt = 0;
};

Json toJson(const PromptTemplate& entry);

class PromptLibrary {
public:
    PromptLibrary(KeyValueStore& kv, const Sources& sources, core::EventBus* events = nullptr);

    /// Every template, most recently used first, ties newest first.
    std::vector<PromptTemplate> list();
    /// The templates whose name or prompt contains the trimmed query in any case; all for an empty query.
    std::vector<PromptTemplate> search(std::string_view query);
    /// Saves under the name (trimmed; "Untitled prompt" when empty): a name already there in any case
    /// is overwritten in place, else a new template goes first and the least recently used fall out.
    PromptTemplate save(std::string_view name, std::string prompt, std::string_view workflowMode);
    /// One more use, now; none for an unknown id.
    std::optional<PromptTemplate> markUsed(std::string_view id);
    /// Removes the template; gives whether one was removed.
    bool remove(std::string_view id);

private:
    std::vector<PromptTemplate> read();
    void write(const std::vector<PromptTemplate>& entries);

    KeyValueStore& m_kv;
    Sources m_sources;
    core::EventBus* m_events;
};

} // namespace zornes::library
