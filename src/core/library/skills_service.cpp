/*
 * Serves the skill catalogue from memory and mirrors it to storage. Methods that read or change
 * the catalogue call `init` first, so the stored array is loaded on first use, and changes then
 * pass through `changed`, which saves before it sends the event. Elements may come from storage or
 * an import unchecked, so the helpers test the type of a field before reading it.
 */
#include "core/library/skills_service.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/result.hpp"
#include "core/library/skill_catalogue.hpp"

#include <set>

namespace zornes::library {

namespace {

constexpr const char* SKILLS_SERVICE_LOG = "[SkillsService]";

// Gives empty text for a missing or non-text field, so callers can treat absent and empty alike.
std::string textField(const Json& skill, const char* key)
{
    if (!skill.is_object() || !skill.contains(key) || !skill.at(key).is_string())
        return {};
    return skill.at(key).get<std::string>();
}

// Only a boolean true counts as enabled; a skill without the field is muted.
bool isEnabled(const Json& skill)
{
    return skill.is_object() && skill.contains("enabled") && skill.at("enabled").is_boolean() &&
           skill.at("enabled").get<bool>();
}

} // namespace

SkillsService::SkillsService(KeyValueStore& kv, core::EventBus* events) : m_kv(kv), m_events(events) {}

void SkillsService::init()
{
    if (m_loaded)
        return;
    // Set before loading, so the storage is read once even if its content turns out unusable.
    m_loaded = true;
    std::optional<std::string> stored = m_kv.get(SKILLS_KEY);
    if (!stored) {
        m_skills = builtInSkills();
        save();
        return;
    }
    Json parsed = parseJsonOrDiscarded(*stored);
    if (!parsed.is_array()) {
        log::error(SKILLS_SERVICE_LOG, "Failed to parse stored skills, restoring defaults");
        m_skills = builtInSkills();
        save();
        return;
    }
    m_skills = std::move(parsed);
    std::set<std::string> ids;
    // Elements without a text id add an empty id here, which does no harm to the lookup of
    // built-in ids.
    for (const Json& skill : m_skills)
        ids.insert(textField(skill, "id"));
    bool appended = false;
    // Appends the built-in skills whose id is missing and leaves stored ones as they are, so a
    // user's muted or edited copy survives. A built-in left out of an import therefore comes back
    // at the next load.
    for (const Json& builtIn : builtInSkills())
        if (!ids.contains(builtIn.at("id").get<std::string>())) {
            m_skills.push_back(builtIn);
            appended = true;
        }
    if (appended)
        save();
}

bool SkillsService::save()
{
    if (!m_kv.set(SKILLS_KEY, dumpJson(m_skills))) {
        log::warn(SKILLS_SERVICE_LOG, "persist failed; skills held in memory only");
        return false;
    }
    return true;
}

// The event carries the catalogue in memory, so the page sees the change even when the save
// failed.
void SkillsService::changed()
{
    save();
    if (m_events)
        m_events->emit(SKILLS_CHANGED_EVENT, Json{{"skills", m_skills}});
}

std::vector<Json> SkillsService::getSkillsByIntent(std::string_view intent)
{
    init();
    std::vector<Json> matching;
    for (const Json& skill : m_skills)
        if (isEnabled(skill) && skill.contains("intent") && skill.at("intent").is_string() &&
            skill.at("intent").get<std::string>() == intent)
            matching.push_back(skill);
    return matching;
}

std::vector<std::string> SkillsService::skillTextsForIntent(std::string_view intent)
{
    std::vector<std::string> texts;
    for (const Json& skill : getSkillsByIntent(intent))
        texts.push_back(textField(skill, "content"));
    return texts;
}

// The reference is to the live catalogue, so later changes show through it; copy it to keep a
// snapshot.
const Json& SkillsService::getAllSkills()
{
    init();
    return m_skills;
}

std::vector<Json> SkillsService::allSkillsList()
{
    init();
    return std::vector<Json>(m_skills.begin(), m_skills.end());
}

void SkillsService::addSkill(const Json& skill)
{
    init();
    if (!skill.is_object())
        throw CoreError("bad_request", "A skill must be an object with an id, a name, an intent and its text.");
    // All checks run before the append, so a refused skill leaves the catalogue untouched.
    for (const char* key : {"id", "name", "intent", "content"})
        if (textField(skill, key).empty())
            throw CoreError("bad_request", std::string("A skill needs a non-empty `") + key + "`.");
    const std::string id = textField(skill, "id");
    for (const Json& existing : m_skills)
        if (textField(existing, "id") == id)
            throw CoreError("bad_request", "A skill with the id \"" + id + "\" exists already.");
    // An absent `enabled` means on for a new skill, unlike in `isEnabled`; a present value that is
    // not a boolean means off.
    const bool enabled = !skill.contains("enabled") || isEnabled(skill);
    // Built afresh from the five known fields, so extra fields in the input are not stored.
    m_skills.push_back(Json{{"id", id},
                            {"name", textField(skill, "name")},
                            {"intent", textField(skill, "intent")},
                            {"content", textField(skill, "content")},
                            {"enabled", enabled}});
    changed();
}

bool SkillsService::toggleSkill(std::string_view id)
{
    init();
    for (Json& skill : m_skills)
        if (skill.is_object() && textField(skill, "id") == id) {
            // A skill with no valid `enabled` counts as off, so its first toggle turns it on.
            skill["enabled"] = !isEnabled(skill);
            changed();
            return true;
        }
    return false;
}

void SkillsService::resetToDefaults()
{
    // Marks the catalogue as loaded; otherwise a later first use would load from storage over the
    // defaults set here.
    init();
    m_skills = builtInSkills();
    changed();
}

std::string SkillsService::exportSkills()
{
    init();
    return dumpJson(m_skills, 2);
}

std::optional<std::string> SkillsService::importSkills(std::string_view text)
{
    init();
    // Parsed into a local, so text that is refused leaves the current catalogue in place.
    Json parsed = parseJsonOrDiscarded(text);
    if (!parsed.is_array()) {
        std::string reason = parsed.is_discarded() ? "The text is not valid JSON" : "Expected an array";
        log::error(SKILLS_SERVICE_LOG, "Invalid skills JSON: {}", reason);
        return reason;
    }
    m_skills = std::move(parsed);
    changed();
    return std::nullopt;
}

} // namespace zornes::library
