/*
 * Keeps reusable prompts in one stored JSON array and holds no copy in memory between calls. Each
 * change reads the array, edits the entries and writes the whole array back, after which an event
 * goes out. Stored order and shown order are separate: `list` and `search` sort what they read,
 * and `save` sorts only to decide which templates to drop. Damaged storage reads as fewer
 * templates or none, not as an error.
 */
#include "core/library/prompt_library.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/clamped_integer.hpp"

#include <algorithm>

namespace zornes::library {

namespace {

// Folds anything but "research" and "writer" to "create", including a missing or non-text value.
// Both reading and saving go through it, so a template carries one of the three modes.
std::string modeOf(const Json& value)
{
    if (value.is_string()) {
        const std::string mode = value.get<std::string>();
        if (mode == "research" || mode == "writer")
            return mode;
    }
    return "create";
}

// Gives none for a missing or non-numeric field, so that the caller picks the fallback that suits
// the field.
std::optional<int64_t> integerOf(const Json& entry, const char* key)
{
    if (!entry.contains(key) || !entry.at(key).is_number())
        return std::nullopt;
    return clampedInteger(entry.at(key));
}

/// Most recently used first, ties newest first.
void sortInLibraryOrder(std::vector<PromptTemplate>& entries)
{
    // The comparison must stay strict for the sort to be valid. Templates used at 50 and 20 come
    // before unused ones (0), and two unused ones created at 10 and 30 come out as 30, 10. Full
    // ties keep their stored order.
    std::stable_sort(entries.begin(), entries.end(), [](const PromptTemplate& a, const PromptTemplate& b) {
        if (a.lastUsedAt != b.lastUsedAt)
            return a.lastUsedAt > b.lastUsedAt;
        return a.createdAt > b.createdAt;
    });
}

// Folds only the haystack; the needle must already be folded, or one with capitals would not
// match.
bool contains(const std::string& haystack, const std::string& needle)
{
    return js::lowerForMatching(haystack).find(needle) != std::string::npos;
}

} // namespace

Json toJson(const PromptTemplate& entry)
{
    return Json{{"id", entry.id},
                {"name", entry.name},
                {"prompt", entry.prompt},
                {"workflowMode", entry.workflowMode},
                {"createdAt", entry.createdAt},
                {"useCount", entry.useCount},
                {"lastUsedAt", entry.lastUsedAt}};
}

PromptLibrary::PromptLibrary(KeyValueStore& kv, const Sources& sources, core::EventBus* events)
    : m_kv(kv), m_sources(sources), m_events(events)
{
}

// Skips items that lack a text id, name or prompt instead of failing the whole read. Skipped items
// stay in storage only until the next write, which stores just the entries returned here.
std::vector<PromptTemplate> PromptLibrary::read()
{
    std::vector<PromptTemplate> entries;
    std::optional<std::string> stored = m_kv.get(PROMPT_LIBRARY_KEY);
    if (!stored)
        return entries;
    Json parsed = parseJsonOrDiscarded(*stored);
    if (!parsed.is_array())
        return entries;
    // Taken once, so all entries without a creation time get the same one within a read.
    const int64_t now = m_sources.nowMillis();
    for (const Json& item : parsed) {
        if (!item.is_object())
            continue;
        bool texts = true;
        for (const char* key : {"id", "name", "prompt"})
            texts = texts && item.contains(key) && item.at(key).is_string();
        if (!texts)
            continue;
        PromptTemplate entry;
        entry.id = item.at("id").get<std::string>();
        entry.name = item.at("name").get<std::string>();
        entry.prompt = item.at("prompt").get<std::string>();
        entry.workflowMode = modeOf(item.value("workflowMode", Json()));
        entry.createdAt = integerOf(item, "createdAt").value_or(now);
        entry.useCount = integerOf(item, "useCount").value_or(0);
        entry.lastUsedAt = integerOf(item, "lastUsedAt").value_or(0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The event is sent whether or not the write succeeded, and carries no entries, so a listener has
// to ask for the list again.
void PromptLibrary::write(const std::vector<PromptTemplate>& entries)
{
    Json list = Json::array();
    for (const PromptTemplate& entry : entries)
        list.push_back(toJson(entry));
    // A failed write is lost; the popover shows what storage holds.
    m_kv.set(PROMPT_LIBRARY_KEY, dumpJson(list));
    if (m_events)
        m_events->emit(PROMPTS_CHANGED_EVENT, Json::object());
}

std::vector<PromptTemplate> PromptLibrary::list()
{
    std::vector<PromptTemplate> entries = read();
    sortInLibraryOrder(entries);
    return entries;
}

std::vector<PromptTemplate> PromptLibrary::search(std::string_view query)
{
    // Trimming comes first, so a query of spaces counts as empty and gives the full list.
    const std::string needle = js::lowerForMatching(js::jsTrim(query));
    std::vector<PromptTemplate> entries = list();
    if (needle.empty())
        return entries;
    std::vector<PromptTemplate> found;
    for (PromptTemplate& entry : entries)
        if (contains(entry.name, needle) || contains(entry.prompt, needle))
            found.push_back(std::move(entry));
    return found;
}

PromptTemplate PromptLibrary::save(std::string_view name, std::string prompt, std::string_view workflowMode)
{
    // An unnamed save takes the shared default name before the lookup below, so a second unnamed
    // save overwrites the first.
    std::string trimmed = js::jsTrim(name);
    if (trimmed.empty())
        trimmed = UNTITLED_PROMPT;
    const std::string mode = modeOf(Json(std::string(workflowMode)));
    const int64_t now = m_sources.nowMillis();
    std::vector<PromptTemplate> entries = read();
    const std::string folded = js::lowerForMatching(trimmed);
    for (PromptTemplate& entry : entries)
        if (js::lowerForMatching(entry.name) == folded) {
            // Overwriting keeps the id, the stored name with its capitals, `useCount` and
            // `lastUsedAt`. The new `createdAt` moves the template ahead of others with the same
            // last use.
            entry.prompt = std::move(prompt);
            entry.workflowMode = mode;
            entry.createdAt = now;
            PromptTemplate saved = entry;
            write(entries);
            return saved;
        }
    PromptTemplate entry;
    // The random suffix keeps apart the ids of templates saved within the same millisecond.
    entry.id = "tpl-" + std::to_string(now) + "-" + randomBase36(m_sources, 6);
    entry.name = trimmed;
    entry.prompt = std::move(prompt);
    entry.workflowMode = mode;
    entry.createdAt = now;
    // A full library makes room among the old templates, never by dropping the one just saved.
    if (entries.size() >= PROMPT_LIBRARY_LIMIT) {
        // Sorting puts the least recently used last, where the resize cuts. With 200 stored, 199
        // stay and the new one makes 200; a longer stored list is brought down to the limit as
        // well.
        sortInLibraryOrder(entries);
        entries.resize(PROMPT_LIBRARY_LIMIT - 1);
    }
    // First place holds in storage only. `list` sorts again, so a template not yet used appears
    // after the used ones.
    entries.insert(entries.begin(), entry);
    write(entries);
    return entry;
}

std::optional<PromptTemplate> PromptLibrary::markUsed(std::string_view id)
{
    std::vector<PromptTemplate> entries = read();
    for (PromptTemplate& entry : entries)
        if (entry.id == id) {
            entry.useCount += 1;
            entry.lastUsedAt = m_sources.nowMillis();
            PromptTemplate used = entry;
            write(entries);
            return used;
        }
    // Nothing matched, so nothing is written and no event goes out.
    return std::nullopt;
}

bool PromptLibrary::remove(std::string_view id)
{
    std::vector<PromptTemplate> entries = read();
    // Drops every entry with this id, should storage hold duplicates, whereas `markUsed` stops at
    // the first.
    auto kept = std::remove_if(entries.begin(), entries.end(), [&](const PromptTemplate& e) { return e.id == id; });
    if (kept == entries.end())
        return false;
    entries.erase(kept, entries.end());
    write(entries);
    return true;
}

} // namespace zornes::library
