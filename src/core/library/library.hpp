#pragma once
// The library's three services over the kv table: the skill catalogue, the
// prompt library and the insight ledger. One instance for the core's life.
// Core thread only.

#include "core/library/insight_ledger.hpp"
#include "core/library/prompt_library.hpp"
#include "core/library/skills_service.hpp"

namespace zornes::library {

struct Library {
    Library(KeyValueStore& kv, const Sources& sources, core::EventBus& events)
        : skills(kv, &events), prompts(kv, sources, &events), insights(kv, sources, &events)
    {
    }

    SkillsService skills;
    PromptLibrary prompts;
    InsightLedger insights;
};

} // namespace zornes::library
