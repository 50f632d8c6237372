/*
 * Finds pairs of memories that seem to contradict each other, records them and carries out the
 * choice made about them. Each memory is first boiled down to traits, then pairs are scored from
 * those traits, strongest first. A scan does this on the pool over a fixed snapshot, then checks
 * the candidates against the live store on the core before saving. A stored conflict without a
 * resolution is open, and open pairs are left out of later scans until resolve settles them.
 */
#include "core/memory/memory_conflicts.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/yield_now.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/memory/memory_terms.hpp"

#include <algorithm>
#include <iterator>
#include <memory>

namespace zornes::memory {

namespace asio = boost::asio;

namespace {

// A pair with no sign of conflict stays at 0 and is dropped here. Opposing terms start at 0.55 and
// differing numbers at 0.68 or more, before the adjustments.
constexpr double KEPT_SCORE = 0.4;

struct OpposingPair {
    const char* first;
    const char* second;
};

// Pair p owns bits 2p and 2p + 1 of ConflictTraits::opposing. Inserting a pair before "use" moves
// its bit, so POSITIVE_USE must move with it: "use" is in pair 3, hence 2 * 3 = 6.
constexpr OpposingPair OPPOSING[] = {
    {"\\balways\\b", "\\bnever\\b"},
    {"\\benable[ds]?\\b", "\\bdisable[ds]?\\b"},
    {"\\bprefer\\b", "\\bavoid\\b"},
    {"\\buse\\b", "\\bdon['’‘]?t\\s+use\\b"},
    {"\\bopen source\\b", "\\bproprietary\\b"},
    {"\\bpublic\\b", "\\bprivate\\b"},
};

constexpr std::size_t OPPOSING_COUNT = std::size(OPPOSING);
/// The bit of the plain "use", which a negated use ("don't use", "never use") does not set.
constexpr std::size_t POSITIVE_USE = 6;

/// The text without its negated uses, so that "use" is read only where it is meant.
std::string withoutNegatedUse(const std::string& text)
{
    // The "g" flag removes each negated use, not just the first. A space takes its place so that
    // the words around it do not run together.
    static const js::JsRegex negated =
        js::JsRegex::compile("\\b(?:don['’‘]?t|do\\s+not|never|avoid)\\s+us(?:e|ing)\\b", "gi").value();
    return negated.replace(text, " ");
}

/// The opposing patterns compiled once, first and second of each pair side by side.
const std::vector<js::JsRegex>& opposingRegexes()
{
    // The order of this list is the bit order of the traits. Being a local static, it is built
    // once even if the pool and the core thread arrive together.
    static const std::vector<js::JsRegex> compiled = [] {
        std::vector<js::JsRegex> out;
        for (const auto& pair : OPPOSING)
            for (const char* pattern : {pair.first, pair.second})
                out.push_back(js::JsRegex::compile(pattern, "i").value());
        return out;
    }();
    return compiled;
}

std::optional<std::string> firstNumber(const std::string& text)
{
    // Word boundaries keep out digits joined to letters, so "v2" and "10ms" give nothing, while
    // "3.11" is read whole. The number stays text and is later compared as text.
    static const js::JsRegex number = js::JsRegex::compile("\\b\\d+(?:\\.\\d+)?\\b").value();
    auto found = number.exec(text);
    if (!found)
        return std::nullopt;
    return found->text;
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
    // The optional fields are written only when set. A record without "resolution" reads back as
    // an open conflict, which openPairs relies on.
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
    // Without all three ids a record cannot be tied to its memories, so it counts as damaged. The
    // other fields fall back to empty, zero or unset.
    if (!id || !a || !b)
        return std::nullopt;
    return MemoryConflict{*id, *a, *b, textOr(value, "reason"), integerField(value, "detectedAt").value_or(0),
                          numberField(value, "confidence").value_or(0), textField(value, "resolution"),
                          integerField(value, "resolvedAt")};
}

ConflictTraits conflictTraits(const MemoryRecord& memory)
{
    ConflictTraits traits;
    const auto& regexes = opposingRegexes();
    for (std::size_t i = 0; i < regexes.size(); ++i)
        if (i != POSITIVE_USE && regexes[i].test(memory.content))
            traits.opposing.set(i);
    // If "don't use tabs" also set the plain "use" bit, two memories both saying it would oppose
    // each other, each having both sides of the pair. With the negation cut out, it sets only bit
    // 7, while "use tabs" sets only bit 6.
    traits.opposing.set(POSITIVE_USE, regexes[POSITIVE_USE].test(withoutNegatedUse(memory.content)));
    traits.number = firstNumber(memory.content);
    traits.entities = distinctEntityNames(memory);
    return traits;
}

std::optional<ConflictScore> scoreConflict(const MemoryRecord& a, const ConflictTraits& ta, const MemoryRecord& b,
                                           const ConflictTraits& tb)
{
    // When one memory replaces the other, or either is already superseded, the disagreement is
    // settled and no conflict is reported.
    if (a.supersedes == b.id || b.supersedes == a.id || a.hasTag(SUPERSEDED_TAG) || b.hasTag(SUPERSEDED_TAG))
        return std::nullopt;
    double score = 0;
    std::string reason;
    for (std::size_t p = 0; p < OPPOSING_COUNT; ++p) {
        const std::size_t first = 2 * p, second = 2 * p + 1;
        // Tested both ways round, since either memory may hold either side. Several opposing pairs
        // do not add up: the score stays 0.55 and the last matching pair gives the reason.
        if ((ta.opposing[first] && tb.opposing[second]) || (ta.opposing[second] && tb.opposing[first])) {
            score = std::max(score, 0.55);
            reason = std::string("Opposing terms: ") + OPPOSING[p].first + " ↔ " + OPPOSING[p].second;
        }
    }
    if (ta.number && tb.number && *ta.number != *tb.number) {
        // Similarity is worked out only when the numbers differ. Below 0.6 the memories are
        // probably about different things, and their numbers say nothing. At 0.8 the score is 0.5
        // + 0.3 * 0.8 = 0.74.
        const double similarity = memorySimilarity(a, b);
        if (similarity >= 0.6) {
            score = std::max(score, 0.5 + 0.3 * similarity);
            if (reason.empty())
                reason = "Different numeric values (" + *ta.number + " vs " + *tb.number + ") on near-duplicate claims";
        }
    }
    // The adjustments only shift a conflict already found and cannot create one. From 0.74, a
    // shared entity and the same domain lead to 0.89, and a link between the two memories takes
    // off 0.15, giving 0.74 again.
    if (score > 0) {
        if (sharedNameCount(ta.entities, tb.entities) > 0)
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

std::optional<ConflictScore> scoreConflict(const MemoryRecord& a, const MemoryRecord& b)
{
    return scoreConflict(a, conflictTraits(a), b, conflictTraits(b));
}

std::vector<FoundConflict> findConflicts(const std::vector<MemoryRecord>& memories, const OpenPairs& open)
{
    // Traits are taken once per memory, because the pair loop grows with the square of the list:
    // 1,000 memories make 499,500 pairs.
    std::vector<ConflictTraits> traits;
    traits.reserve(memories.size());
    for (const auto& memory : memories)
        traits.push_back(conflictTraits(memory));
    std::vector<FoundConflict> found;
    for (std::size_t i = 0; i < memories.size(); ++i) {
        for (std::size_t j = i + 1; j < memories.size(); ++j) {
            // One lookup is enough because openPairs stores each pair in both orders.
            if (open.contains({memories[i].id, memories[j].id}))
                continue;
            // The result holds positions, not ids, so it can be read only against the same list in
            // the same order.
            if (auto scored = scoreConflict(memories[i], traits[i], memories[j], traits[j]))
                found.push_back({i, j, std::move(*scored)});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const FoundConflict& x, const FoundConflict& y) {
        return x.score.confidence > y.score.confidence;
    });
    return found;
}

bool isResolution(const std::string& text)
{
    return text == "keep_a" || text == "keep_b" || text == "keep_both" || text == "delete_both" || text == "merge";
}

std::vector<MemoryConflict> HmemConflicts::list()
{
    auto stored = m_storage.getConflicts();
    // A failed read throws instead of giving an empty list, which would make known conflicts look
    // new to a scan. A single damaged record is only skipped.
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

OpenPairs HmemConflicts::openPairs()
{
    OpenPairs open;
    for (const auto& conflict : list()) {
        if (conflict.resolution)
            continue;
        open.insert({conflict.memoryAId, conflict.memoryBId});
        open.insert({conflict.memoryBId, conflict.memoryAId});
    }
    return open;
}

asio::awaitable<std::vector<MemoryConflict>> HmemConflicts::scan(std::vector<MemoryRecord> memories)
{
    // The task on the pool and this coroutine share ownership of the snapshot and the open pairs.
    // Both are const, so the two threads only read them, and later changes to the store do not
    // reach them.
    auto snapshot = std::make_shared<const std::vector<MemoryRecord>>(std::move(memories));
    auto open = std::make_shared<const OpenPairs>(openPairs());
    auto scoring = m_pool.run([snapshot, open] { return findConflicts(*snapshot, *open); });
    std::vector<FoundConflict> candidates = co_await std::move(scoring);
    // Back on the core: conflicts recorded meanwhile are open too, and a memory changed meanwhile is scored again.
    OpenPairs nowOpen = openPairs();
    const Sources& sources = m_store.sources();
    std::vector<MemoryConflict> found;
    for (const auto& candidate : candidates) {
        // The candidates come strongest first, so the limit leaves out the weaker ones. Pairs
        // passed over below do not count towards it.
        if (found.size() == CONFLICTS_PER_SCAN)
            break;
        const MemoryRecord& a = (*snapshot)[candidate.first];
        const MemoryRecord& b = (*snapshot)[candidate.second];
        if (nowOpen.contains({a.id, b.id}))
            continue;
        auto currentA = m_store.get(a.id);
        auto currentB = m_store.get(b.id);
        // A memory deleted during the scoring takes its candidates with it.
        if (!currentA || !currentB)
            continue;
        std::optional<ConflictScore> scored = candidate.score;
        // The pool's score holds only for the content it saw. Scored again, the pair may change
        // its confidence or reason, or no longer be a conflict at all.
        if (*currentA != a || *currentB != b)
            scored = scoreConflict(*currentA, *currentB);
        if (!scored)
            continue;
        found.push_back({timedId(sources, "conf", 6), a.id, b.id, scored->reason, sources.nowMillis(),
                         scored->confidence, std::nullopt, std::nullopt});
        // Both orders are added, so the same two ids cannot be recorded twice in one scan.
        nowOpen.insert({a.id, b.id});
        nowOpen.insert({b.id, a.id});
    }
    // A changed memory scored again may have moved its pair down the list.
    std::stable_sort(found.begin(), found.end(),
                     [](const MemoryConflict& x, const MemoryConflict& y) { return x.confidence > y.confidence; });
    storage::Records records;
    for (const auto& conflict : found)
        records.push_back(toJson(conflict));
    if (auto saved = m_storage.saveConflicts(records); saved.has_error())
        throw std::runtime_error(saved.error().message);
    std::size_t applied = 0;
    for (const auto& conflict : found) {
        m_store.trust().log({conflict.memoryAId, "conflict_detected", "system", std::nullopt, std::nullopt,
                             Json{{"against", conflict.memoryBId}, {"reason", conflict.reason},
                                  {"confidence", conflict.confidence}}});
        // Gives the core thread a break after each batch of log writes. The conflicts are already
        // saved by then, so work that runs in the pause sees them as open.
        if (++applied % GROOMING_WRITES_PER_TURN == 0)
            co_await core::yieldNow();
    }
    co_return found;
}

// Returns false, with nothing changed, for an unknown conflict, an unknown resolution or a memory
// absent from `memories`. Storage errors throw.
bool HmemConflicts::resolve(const std::string& conflictId, const std::string& resolution,
                            const std::vector<MemoryRecord>& memories)
{
    std::optional<MemoryConflict> conflict;
    for (auto& c : list())
        if (c.id == conflictId)
            conflict = std::move(c);
    if (!conflict || !isResolution(resolution))
        return false;
    // These point into the caller's list and are still read after the removals below, so that list
    // must stay unchanged during the call. "keep_both" matches no branch and only marks the
    // conflict as resolved.
    const MemoryRecord* a = findMemory(memories, conflict->memoryAId);
    const MemoryRecord* b = findMemory(memories, conflict->memoryBId);
    if (!a || !b)
        return false;
    if (resolution == "keep_a") {
        m_store.removeUnlogged(b->id);
    } else if (resolution == "keep_b") {
        m_store.removeUnlogged(a->id);
    } else if (resolution == "delete_both") {
        m_store.removeUnlogged(a->id);
        m_store.removeUnlogged(b->id);
    } else if (resolution == "merge") {
        // The merged memory starts as a copy of the first and keeps its id, so saving it rewrites
        // that record. Tags are joined, and both source ids go into derivedFrom without repeats.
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
        // Saved before the second memory is removed, so an exception from the save leaves that
        // memory's content in place.
        m_store.saveRewritten(std::move(merged));
        m_store.removeUnlogged(b->id);
    }
    // Once this is saved, openPairs no longer counts the pair as open.
    conflict->resolution = resolution;
    conflict->resolvedAt = m_store.sources().nowMillis();
    if (auto saved = m_storage.saveConflict(toJson(*conflict)); saved.has_error())
        throw std::runtime_error(saved.error().message);
    m_store.trust().log({a->id, "conflict_resolved", "user", std::nullopt, std::nullopt,
                         Json{{"against", b->id}, {"strategy", resolution}}});
    return true;
}

} // namespace zornes::memory
