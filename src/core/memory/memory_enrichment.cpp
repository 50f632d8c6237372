/*
 * Derives the missing fields of a memory from its tags, type and words, and links it to stored
 * ones. `enrich` fills the fields in an order where later ones build on earlier ones.
 * `discoverRelationships` then compares the domain, vector and entities of the fresh memory with
 * each stored one, so it finds most when the fresh memory has been enriched first. The word tables
 * are fixed and shared between calls, and nothing here writes to a store.
 */
#include "core/memory/memory_enrichment.hpp"

#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/memory/memory_terms.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace zornes::memory {

namespace {

struct DomainRow {
    const char* domain;
    std::vector<const char*> tokens;
};

// Row order matters: on equal counts the earlier row wins. "sql" stands in two rows, so a text
// whose only listed word is "sql" becomes "tech/backend", not "tech/data".
const std::vector<DomainRow>& domainTable()
{
    static const std::vector<DomainRow> table = {
        {"tech/frontend", {"react", "vue", "svelte", "angular", "css", "tailwind", "tsx", "jsx", "dom", "html"}},
        {"tech/backend", {"node", "express", "fastapi", "django", "flask", "rest", "graphql", "grpc", "sql", "orm"}},
        {"tech/infra", {"docker", "kubernetes", "k8s", "terraform", "ansible", "aws", "gcp", "azure", "ci", "cd"}},
        {"tech/data", {"pandas", "numpy", "matplotlib", "spark", "pytorch", "tensorflow", "embedding", "vector", "sql"}},
        {"tech/ai", {"llm", "gpt", "claude", "gemini", "prompt", "rag", "agent", "tool-use"}},
        {"tech/mobile", {"ios", "android", "swift", "kotlin", "flutter", "react-native"}},
        {"work/meetings", {"meeting", "standup", "retro", "agenda", "minutes", "sync"}},
        {"work/planning", {"roadmap", "milestone", "sprint", "okr", "kpi", "deadline"}},
        {"personal/preferences", {"prefer", "favorite", "like", "dislike", "always", "never"}},
    };
    return table;
}

constexpr std::array<std::pair<const char*, const char*>, 4> TAG_PREFIXES{{
    {"project:", "project"}, {"tech:", "tech"}, {"work:", "work"}, {"personal:", "personal"}}};

const std::set<std::string, std::less<>>& technologies()
{
    static const std::set<std::string, std::less<>> names = {
        "react", "vue", "svelte", "angular", "tailwind", "next", "nuxt", "node", "express", "fastapi", "django",
        "flask", "docker", "kubernetes", "terraform", "gpt", "claude", "gemini", "llm", "opencode-go", "openrouter",
        "pandas", "numpy", "pytorch", "tensorflow", "typescript", "javascript", "python", "rust", "go", "swift"};
    return names;
}

constexpr std::array<const char*, 7> CORRECTION_PHRASES{
    "actually", "correction", "let me update", "i meant", "scratch that", "no longer", "instead"};

constexpr std::size_t MAX_ENTITIES = 10;

} // namespace

// The first tag with a known prefix decides, whatever the text says: "project:apollo" becomes
// "project/apollo". Type comes next, and the words are looked at only when both say nothing.
std::string inferDomain(const MemoryRecord& record)
{
    for (const auto& tag : record.tags)
        for (const auto& [prefix, word] : TAG_PREFIXES)
            if (tag.starts_with(prefix))
                return std::string(word) + "/" + tag.substr(std::string_view(prefix).size());
    if (record.type == "preference" || record.type == "personal")
        return "personal/preferences";
    std::vector<std::string> terms = planning::tokenize(record.content);
    // As a set, a repeated word counts once, so the score is the number of different row tokens
    // present.
    std::set<std::string, std::less<>> present(terms.begin(), terms.end());
    const DomainRow* best = nullptr;
    std::size_t bestCount = 0;
    for (const auto& row : domainTable()) {
        std::size_t count = std::count_if(row.tokens.begin(), row.tokens.end(),
                                          [&](const char* token) { return present.contains(std::string_view(token)); });
        // Strictly greater, so a row without hits is never chosen and ties stay with the earlier
        // row.
        if (count > bestCount) {
            bestCount = count;
            best = &row;
        }
    }
    return best ? best->domain : "general";
}

std::string namespaceOf(const std::string& domain)
{
    if (domain.empty())
        return "default";
    auto slash = domain.find('/');
    // Cuts at the first slash only: "tech/ai" gives "ai" and "a/b/c" gives "b/c".
    return slash == std::string::npos ? domain : domain.substr(slash + 1);
}

// Technologies are listed first, so they are the last to be lost to the limit. `listed` holds
// lower-cased names, which keeps "React" from returning as a concept once "react" is in as a
// technology.
std::vector<MemoryEntity> extractEntities(const std::string& content)
{
    // Joins up to four capitalised words into one name, so "New York City" is a single entity.
    // Compiled once and kept for later calls.
    static const js::JsRegex capitalised =
        js::JsRegex::compile("[A-Z][a-z0-9]+(?:\\s+[A-Z][a-z0-9]+){0,3}", "g").value();
    std::vector<MemoryEntity> entities;
    std::set<std::string> listed;
    const std::vector<std::string> terms = planning::tokenize(content);
    for (const auto& term : terms)
        if (technologies().contains(term) && listed.insert(term).second)
            entities.push_back({term, "technology"});
    for (const js::JsMatch& match : capitalised.matchAll(content)) {
        if (entities.size() >= MAX_ENTITIES)
            break;
        std::string name = js::jsTrim(match.text);
        // Drops two-letter matches such as "He" at the start of a sentence.
        if (name.size() < 3)
            continue;
        if (listed.insert(js::lowerForMatching(name)).second)
            entities.push_back({name, "concept"});
    }
    const bool firstPerson = std::any_of(terms.begin(), terms.end(),
                                         [](const auto& t) { return t == "my" || t == "me" || t == "mine"; });
    // A "User" already found as a concept also blocks this entry.
    if (firstPerson && !listed.contains("user"))
        entities.push_back({"user", "person"});
    // The technology loop has no limit of its own and "user" is added without a check, so the list
    // is cut here; with ten entities already found, "user" is the one that goes.
    if (entities.size() > MAX_ENTITIES)
        entities.resize(MAX_ENTITIES);
    return entities;
}

// Plain substring search on the lower-cased text, so a phrase is found inside a longer word too.
bool hasCorrectionPhrase(const std::string& content)
{
    const std::string lower = js::lowerForMatching(content);
    return std::any_of(CORRECTION_PHRASES.begin(), CORRECTION_PHRASES.end(),
                       [&](const char* phrase) { return lower.find(phrase) != std::string::npos; });
}

// Values already set are kept. The domain must come before the namespace, which is read from it
// without a further check.
MemoryRecord enrich(MemoryRecord record)
{
    if (!record.domain)
        record.domain = inferDomain(record);
    if (!record.embedding)
        record.embedding = planning::embed(record.content);
    if (!record.namespace_)
        record.namespace_ = namespaceOf(*record.domain);
    if (!record.entities)
        record.entities = extractEntities(record.content);
    if (!record.confidence)
        record.confidence = DEFAULT_CONFIDENCE;
    return record;
}

Relationships discoverRelationships(const MemoryRecord& fresh, const std::vector<MemoryRecord>& stored,
                                    std::size_t maxRelated)
{
    Relationships found;
    if (hasCorrectionPhrase(fresh.content) && fresh.embedding) {
        // The least similarity for a correction. Exactly 0.45 is accepted for the first candidate;
        // after that only a higher value replaces it, so of two equal ones the earlier stored
        // wins.
        double best = 0.45;
        for (const auto& other : stored) {
            if (!other.embedding || other.id == fresh.id)
                continue;
            // Only two known, different domains rule a memory out; if either is missing,
            // similarity alone decides.
            if (fresh.domain && other.domain && *fresh.domain != *other.domain)
                continue;
            double similarity = planning::cosineSim(*fresh.embedding, *other.embedding);
            if (similarity >= best && (!found.supersedes || similarity > best)) {
                best = similarity;
                found.supersedes = other.id;
            }
        }
    }
    std::vector<std::pair<double, std::string>> related;
    for (const auto& other : stored) {
        // The memory being corrected is left out so that it does not appear again as a related
        // one.
        if (other.id == fresh.id || (found.supersedes && other.id == *found.supersedes))
            continue;
        double score = other.domain && fresh.domain && *other.domain == *fresh.domain ? 0.4 : 0;
        // Two shared entities give 0.4, and three or more are capped at 0.5. One alone gives 0.2
        // and needs help from the vectors: a cosine of 0.3 adds 0.09 and passes the limit of 0.25.
        // An equal domain gives 0.4 at once.
        score += std::min(0.5, 0.2 * sharedEntityCount(fresh, other));
        if (fresh.embedding && other.embedding)
            score += 0.3 * planning::cosineSim(*fresh.embedding, *other.embedding);
        if (score > 0.25)
            related.emplace_back(score, other.id);
    }
    // Among equal scores the stored order is kept, which settles who gets the last places.
    std::stable_sort(related.begin(), related.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < related.size() && i < maxRelated; ++i)
        found.relatedTo.push_back(related[i].second);
    return found;
}

} // namespace zornes::memory
