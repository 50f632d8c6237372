#include "core/memory/memory_conflicts.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/memory/memory_terms.hpp"

#include <algorithm>
#include <set>

namespace zornes::memory {

namespace {

constexpr double KEPT_SCORE = 0.4;

struct OpposingPair {
    const char* first;
    const char* second;
};

constexpr OpposingPair OPPOSING[] = {
    {"\\balways\\b", "\\bnever\\b"},
    {"\\benable[ds]?\\b", "\\bdisable[ds]?\\b"},
    {"\\bprefer\\b", "\\bavoid\\b"},
    {"\\buse\\b", "\\bdon['’‘]?t\\s+use\\b"},
    {"\\bopen source\\b", "\\bproprietary\\b"},
    {"\\bpublic\\b", "\\bprivate\\b"},
};

bool matches(const char* pattern, const std::string& text)
{
    auto regex = js::JsRegex::compile(pattern, "i");
    return regex.has_value() && !regex->matchAll(text).empty();
}

std::optional<std::string> firstNumber(const std::string& text)
{
    static const js::JsRegex number = js::JsRegex::compile("\\b\\d+(?:\\.\\d+)?\\b").value();
    auto found = number.matchAll(text);
    if (found.empty())
        return std::nullopt;
    return found.front().text;
}

bool lists(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const MemoryRecord* findMemory(const std::vector<MemoryRecord>& memories, const std::string& id)
{
    auto it = std::find_if(memories.begin(), memories.end(), [&](const MemoryRecord& m) { return m.id == id; });
    return it == memories.end() ? nullptr : &*it;
}

} // namespace

Json toJson(const MemoryConflict& c)
{
    Json out{{"id", c.id}, {"memoryAId", c.memoryAId}, {"memoryBId", c.memoryBId}, {"reason", c.reason},
             {"detectedAt", c.detectedAt}, {"confidence", c.confidence}};
    if (c.resolution)
        out["resolution"] = *c.resolution;
    if (c.resolvedAt)
        out["resolvedAt"] = *c.resolvedAt;
    return out;
}

std::optional<MemoryConflict> conflictFromJson(const Json& value)
{
    auto id = textField(value, "id");
    auto a = textField(value, "memoryAId");
    auto b = textField(value, "memoryBId");
    if (!id || !a || !b)
        return std::nullopt;
    return MemoryConflict{*id, *a, *b, textOr(value, "reason"), integerField(value, "detectedAt").value_or(0),
                          numberField(value, "confidence").value_or(0), textField(value, "resolution"),
                          integerField(value, "resolvedAt")};
}

std::optional<ConflictScore> scoreConflict(const MemoryRecord& a, const MemoryRecord& b)
{
    if (a.supersedes == b.id || b.supersedes == a.id || a.hasTag(SUPERSEDED_TAG) || b.hasTag(SUPERSEDED_TAG))
        return std::nullopt;
    double score = 0;
    std::string reason;
    for (const auto& pair : OPPOSING) {
        if ((matches(pair.first, a.content) && matches(pair.second, b.content)) ||
            (matches(pair.second, a.content) && matches(pair.first, b.content))) {
            score = std::max(score, 0.55);
            reason = std::string("Opposing terms: ") + pair.first + " ↔ " + pair.second;
        }
    }
    auto numberA = firstNumber(a.content);
    auto numberB = firstNumber(b.content);
    if (numberA && numberB && *numberA != *numberB) {
        const double similarity = memorySimilarity(a, b);
        if (similarity >= 0.6) {
            score = std::max(score, 0.5 + 0.3 * similarity);
            if (reason.empty())
                reason = "Different numeric values (" + *numberA + " vs " + *numberB + ") on near-duplicate claims";
        }
    }
    if (score > 0) {
        if (sharedEntityCount(a, b) > 0)
            score += 0.1;
        if (a.domain && b.domain && *a.domain == *b.domain)
            score += 0.05;
        if (lists(a.relatedTo, b.id) || lists(b.relatedTo, a.id))
            score -= 0.15;
    }
    if (score < KEPT_SCORE)
        return std::nullopt;
    return ConflictScore{std::min(1.0, score), reason};
}

bool isResolution(const std::string& text)
{
    return text == "keep_a" || text == "keep_b" || text == "keep_both" || text == "delete_both" || text == "merge";
}

std::vector<MemoryConflict> HmemConflicts::list()
{
    auto stored = m_storage.getConflicts();
    if (stored.has_error())
        throw std::runtime_error(stored.error().message);
    std::vector<MemoryConflict> out;
    for (const auto& value : *stored) {
        if (auto conflict = conflictFromJson(value))
            out.push_back(std::move(*conflict));
        else
            log::warn("[hmemConflicts]", "skipped a damaged conflict record");
    }
    return out;
}

std::vector<MemoryConflict> HmemConflicts::scan(const std::vector<MemoryRecord>& memories)
{
    std::set<std::pair<std::string, std::string>> open;
    for (const auto& conflict : list()) {
        if (conflict.resolution)
            continue;
        open.insert({conflict.memoryAId, conflict.memoryBId});
        open.insert({conflict.memoryBId, conflict.memoryAId});
    }
    const Sources& sources = m_store.sources();
    std::vector<MemoryConflict> found;
    for (std::size_t i = 0; i < memories.size(); ++i) {
        for (std::size_t j = i + 1; j < memories.size(); ++j) {
            const MemoryRecord& a = memories[i];
            const MemoryRecord& b = memories[j];
            if (open.contains({a.id, b.id}))
                continue;
            auto scored = scoreConflict(a, b);
            if (!scored)
                continue;
            MemoryConflict conflict{timedId(sources, "conf", 6), a.id, b.id, scored->reason, sources.nowMillis(),
                                    scored->confidence, std::nullopt, std::nullopt};
            if (auto saved = m_storage.saveConflict(toJson(conflict)); saved.has_error())
                throw std::runtime_error(saved.error().message);
            m_store.trust().log({a.id, "conflict_detected", "system", std::nullopt, std::nullopt,
                                 Json{{"against", b.id}, {"reason", conflict.reason}, {"confidence", conflict.confidence}}});
            open.insert({a.id, b.id});
            open.insert({b.id, a.id});
            found.push_back(std::move(conflict));
        }
    }
    return found;
}

bool HmemConflicts::resolve(const std::string& conflictId, const std::string& resolution,
                            const std::vector<MemoryRecord>& memories)
{
    std::optional<MemoryConflict> conflict;
    for (auto& c : list())
        if (c.id == conflictId)
            conflict = std::move(c);
    if (!conflict || !isResolution(resolution))
        return false;
    const MemoryRecord* a = findMemory(memories, conflict->memoryAId);
    const MemoryRecord* b = findMemory(memories, conflict->memoryBId);
    if (!a || !b)
        return false;
    if (resolution == "keep_a") {
        m_store.erase(b->id);
    } else if (resolution == "keep_b") {
        m_store.erase(a->id);
    } else if (resolution == "delete_both") {
        m_store.erase(a->id);
        m_store.erase(b->id);
    } else if (resolution == "merge") {
        MemoryRecord merged = *a;
        merged.content = a->content + "\n" + b->content;
        for (const auto& tag : b->tags)
            merged.addTag(tag);
        for (const auto& id : {a->id, b->id})
            if (!lists(merged.derivedFrom, id))
                merged.derivedFrom.push_back(id);
        merged.lastAccessed = m_store.sources().nowMillis();
        // The entities are found again in the joined content.
        merged.entities.reset();
        m_store.saveRewritten(std::move(merged));
        m_store.erase(b->id);
    }
    conflict->resolution = resolution;
    conflict->resolvedAt = m_store.sources().nowMillis();
    if (auto saved = m_storage.saveConflict(toJson(*conflict)); saved.has_error())
        throw std::runtime_error(saved.error().message);
    m_store.trust().log({a->id, "conflict_resolved", "user", std::nullopt, std::nullopt,
                         Json{{"against", b->id}, {"strategy", resolution}}});
    return true;
}

} // namespace zornes::memory
