#pragma once
// `SkillsService`: the skill catalogue, held in memory and stored whole as a
// JSON array under the kv key "zornes-skills". The first use loads it (seeding
// or completing it with the built-in skills); every change saves it and tells
// the page through the event "skills.changed". A failed write keeps the
// catalogue in memory. Core thread only.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::library {

inline constexpr const char* SKILLS_KEY = "zornes-skills";
inline constexpr const char* SKILLS_CHANGED_EVENT = "skills.changed";

class SkillsService {
public:
    explicit SkillsService(KeyValueStore& kv, core::EventBus* events = nullptr);

    /// Loads the catalogue; only the first call does anything.
    void init();
    /// Writes the whole catalogue; false (with a warning) when the write failed.
    bool save();

    /// The enabled skills whose intent is exactly `intent`, in catalogue order.
    std::vector<Json> getSkillsByIntent(std::string_view intent);
    /// Their texts, for the assembled prompt.
    std::vector<std::string> skillTextsForIntent(std::string_view intent);
    /// The catalogue as it stands (a JSON array, elements as stored).
    const Json& getAllSkills();
    /// The catalogue's elements, for the mention pool.
    std::vector<Json> allSkillsList();

    /// Appends a skill {id, name, intent, content, enabled?}; throws CoreError "bad_request" naming what is
    /// missing, or when the id is taken.
    void addSkill(const Json& skill);
    /// Flips `enabled` of that skill; an unknown id does nothing. Gives whether a skill was found.
    bool toggleSkill(std::string_view id);
    /// Copies of the built-in skills replace the catalogue.
    void resetToDefaults();
    /// The catalogue as JSON indented by two spaces.
    std::string exportSkills();
    /// A JSON array replaces the catalogue (elements as they are); anything else changes nothing and
    /// gives the reason.
    std::optional<std::string> importSkills(std::string_view text);

private:
    void changed();

    KeyValueStore& m_kv;
    core::EventBus* m_events;
    Json m_skills = Json::array();
    bool m_loaded = false;
};

} // namespace zornes::library
