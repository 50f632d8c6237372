/*
 * Turns a list of memories into drafts and applies the ones the user accepts. `dreamDrafts` does
 * the work without touching the store: it groups memories for insights, looks for ones without a
 * specific domain, groups preference signals for invariants, and sorts the three kinds together by
 * score. `run` calls it on the pool over a copy, then stamps ids and times and logs the pass.
 * `approve` and `reject` work from the proposal handed to them alone, so its body and source ids
 * must carry everything they need.
 */
#include "core/memory/memory_dream.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/memory/memory_terms.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace zornes::memory {

namespace asio = boost::asio;

namespace {

// Equal domain and type give 0.3, which stays below this, so two memories also need some likeness
// in text or names: one shared name lifts the pair to 0.37.
constexpr double CLUSTER_SCORE = 0.35;
constexpr std::size_t PER_KIND = 8;

// A missing and an empty domain both count as "general", so such memories fall into one group in
// the invariant pass.
std::string domainOr(const MemoryRecord& memory)
{
    return memory.domain && !memory.domain->empty() ? *memory.domain : "general";
}

// Half the score is text similarity; the rest is 0.2 for an equal domain, 0.1 for an equal type
// and up to 0.2 for shared names. Three shared names would give 0.21 and are cut to 0.2. Two
// missing domains do not count as equal. The names come in ready-made so that the pair loop does
// not collect them again for each pair.
double pairScore(const MemoryRecord& a, const std::vector<std::string>& namesA, const MemoryRecord& b,
                 const std::vector<std::string>& namesB)
{
    double score = 0.5 * memorySimilarity(a, b);
    if (a.domain && b.domain && *a.domain == *b.domain)
        score += 0.2;
    if (a.type == b.type)
        score += 0.1;
    return score + std::min(0.2, 0.07 * sharedNameCount(namesA, namesB));
}

// Greedy grouping: the first free memory becomes the seed and takes every free memory that scores
// high enough against the seed itself, not against other members. The list order therefore decides
// the clusters, and a memory belongs to at most one. The pointers refer into `memories`, which
// must outlive the result unchanged.
std::vector<std::vector<const MemoryRecord*>> clusters(const std::vector<MemoryRecord>& memories)
{
    std::vector<std::vector<std::string>> names;
    names.reserve(memories.size());
    for (const auto& memory : memories)
        names.push_back(distinctEntityNames(memory));
    std::vector<std::vector<const MemoryRecord*>> out;
    std::vector<bool> clustered(memories.size(), false);
    for (std::size_t i = 0; i < memories.size(); ++i) {
        if (clustered[i])
            continue;
        // Marked before the inner loop so that the seed cannot join its own cluster. Everything
        // before `i` is marked by now as well, so starting `j` at 0 still finds only later
        // memories.
        clustered[i] = true;
        std::vector<const MemoryRecord*> cluster{&memories[i]};
        for (std::size_t j = 0; j < memories.size(); ++j) {
            if (clustered[j] || pairScore(memories[i], names[i], memories[j], names[j]) < CLUSTER_SCORE)
                continue;
            clustered[j] = true;
            cluster.push_back(&memories[j]);
        }
        // A seed that found no partner is dropped, yet stays marked and joins no later cluster.
        if (cluster.size() >= 2)
            out.push_back(std::move(cluster));
    }
    return out;
}

const char* idPrefix(const std::string& type)
{
    return type == "insight" ? "dream-i" : type == "domain" ? "dream-d" : "dream-inv";
}

} // namespace

Json toJson(const DreamProposal& p)
{
    return Json{{"id", p.id}, {"type", p.type}, {"title", p.title}, {"body", p.body},
                {"sourceIds", p.sourceIds}, {"score", p.score}, {"createdAt", p.createdAt}};
}

std::optional<DreamProposal> proposalFromJson(const Json& value)
{
    // An unknown type is refused here because `approve` would treat anything other than "domain"
    // as a new memory to add.
    auto type = textField(value, "type");
    if (!type || (*type != "insight" && *type != "domain" && *type != "invariant"))
        return std::nullopt;
    return DreamProposal{textOr(value, "id"), *type, textOr(value, "title"), textOr(value, "body"),
                         textList(value, "sourceIds"), numberField(value, "score").value_or(0),
                         integerField(value, "createdAt").value_or(0)};
}

Json toJson(const DreamResult& result)
{
    Json proposals = Json::array();
    for (const auto& proposal : result.proposals)
        proposals.push_back(toJson(proposal));
    return Json{{"proposals", std::move(proposals)}, {"clusterCount", result.clusterCount},
                {"scannedCount", result.scannedCount}};
}

double dreamPairScore(const MemoryRecord& a, const MemoryRecord& b)
{
    return pairScore(a, distinctEntityNames(a), b, distinctEntityNames(b));
}

// Each kind yields at most `PER_KIND` drafts, taken in list order before any sorting, so a later
// memory with a higher score can be left out.
DreamResult dreamDrafts(const std::vector<MemoryRecord>& memories)
{
    DreamResult result;
    result.scannedCount = memories.size();
    std::vector<DreamProposal> insights, domains, invariants;
    const auto found = clusters(memories);
    // Counts all clusters found, including those beyond the eight that become proposals.
    result.clusterCount = found.size();
    for (std::size_t c = 0; c < found.size() && c < PER_KIND; ++c) {
        const auto& cluster = found[c];
        const std::string n = std::to_string(cluster.size());
        std::vector<std::string> names;
        // Keeps the first three distinct names in member order; names that differ only in case
        // count as different here.
        std::set<std::string> seen;
        for (const MemoryRecord* member : cluster)
            if (member->entities)
                for (const auto& entity : *member->entities)
                    if (names.size() < 3 && seen.insert(entity.name).second)
                        names.push_back(entity.name);
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i)
            joined += (i ? ", " : "") + names[i];
        DreamProposal proposal;
        proposal.type = "insight";
        proposal.title = "Pattern across " + n + " memories in " + domainOr(*cluster.front());
        proposal.body = "Across " + n + " related memories" + (names.empty() ? "" : " involving " + joined) + ": \"" +
                        cluster.front()->content +
                        "\". The user appears to consistently engage with this theme — promote it to a long-term "
                        "factual memory if confirmed.";
        for (const MemoryRecord* member : cluster)
            proposal.sourceIds.push_back(member->id);
        // Two members give 0.6, and six or more reach the cap of 1.0.
        proposal.score = std::min(1.0, 0.4 + 0.1 * static_cast<double>(cluster.size()));
        insights.push_back(std::move(proposal));
    }
    for (const auto& memory : memories) {
        if (domains.size() >= PER_KIND)
            break;
        // Passes over memories that already have a domain of their own; a missing domain and a
        // literal "general" go on.
        if (memory.domain && *memory.domain != "general")
            continue;
        std::string target = "general";
        // The first tag with a colon wins over the entities. Only its first colon becomes a slash,
        // so "project:apollo:v2" gives "project/apollo:v2". Without such a tag an entity named
        // "React" gives "tech/react", and with neither the target stays "general".
        auto tag = std::find_if(memory.tags.begin(), memory.tags.end(), [](const auto& t) { return t.find(':') != std::string::npos; });
        if (tag != memory.tags.end()) {
            target = *tag;
            target[target.find(':')] = '/';
        } else if (memory.entities && !memory.entities->empty()) {
            target = "tech/" + js::lowerForMatching(memory.entities->front().name);
        }
        DreamProposal proposal;
        proposal.type = "domain";
        proposal.title = "Reclassify \"" + js::jsSlice(memory.content, 0, 32) + "…\" → " + target;
        // The body is the bare domain because `approve` writes it into the sources as it stands.
        proposal.body = target;
        proposal.sourceIds = {memory.id};
        // Two entities give 0.4, none gives 0.3, so a domain draft usually ranks below an insight,
        // which starts at 0.6.
        proposal.score = 0.3 + 0.05 * static_cast<double>(memory.entities ? memory.entities->size() : 0);
        domains.push_back(std::move(proposal));
    }
    std::vector<const MemoryRecord*> signals;
    for (const auto& memory : memories) {
        const bool correction = std::any_of(memory.tags.begin(), memory.tags.end(),
                                            [](const auto& t) { return t.starts_with("event:correction"); });
        if (memory.type == "preference" || memory.type == "personal" || correction)
            signals.push_back(&memory);
    }
    // An invariant needs two signals of one domain, so with fewer than two in total there is
    // nothing to group.
    if (signals.size() >= 2) {
        // A vector searched by domain, not a map, so that groups keep the order in which their
        // domains first appear; that order decides which ones fit under the limit.
        std::vector<std::pair<std::string, std::vector<const MemoryRecord*>>> groups;
        for (const MemoryRecord* memory : signals) {
            const std::string domain = domainOr(*memory);
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == domain; });
            if (group == groups.end()) {
                groups.push_back({domain, {}});
                // The insertion may have moved the vector's storage, so the iterator is taken
                // anew.
                group = std::prev(groups.end());
            }
            group->second.push_back(memory);
        }
        for (const auto& [domain, members] : groups) {
            if (invariants.size() >= PER_KIND)
                break;
            if (members.size() < 2)
                continue;
            const std::string n = std::to_string(members.size());
            DreamProposal proposal;
                proposal.type = "invariant";
            proposal.title = "Invariant for " + domain + " (" + n + " signals)";
            proposal.body = "Across " + n + " preference/correction signals in " + domain +
                            ", the user consistently expresses: \"" + members.front()->content +
                            "\". Promote to a long-term preference rule.";
            for (const MemoryRecord* member : members)
                proposal.sourceIds.push_back(member->id);
            // Two signals give 0.65, a little above an insight from two memories; six or more are
            // capped at 1.0.
            proposal.score = std::min(1.0, 0.45 + 0.1 * static_cast<double>(members.size()));
                invariants.push_back(std::move(proposal));
        }
    }
    for (auto* kind : {&insights, &domains, &invariants})
        for (auto& proposal : *kind)
            result.proposals.push_back(std::move(proposal));
    // The stable sort keeps insights before domains before invariants when scores are equal, which
    // makes the result repeatable for the same list.
    std::stable_sort(result.proposals.begin(), result.proposals.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    return result;
}

void stampProposals(DreamResult& result, const Sources& sources)
{
    // The clock is read once, so all proposals of a pass share one creation time.
    const int64_t now = sources.nowMillis();
    for (auto& proposal : result.proposals) {
        proposal.id = timedId(sources, idPrefix(proposal.type), 6);
        proposal.createdAt = now;
    }
}

asio::awaitable<DreamResult> HmemDream::run()
{
    // The worker reads this copy while the store may go on changing. The lambda holds its own
    // share of the pointer, so the list lives as long as the work does.
    auto snapshot = std::make_shared<const std::vector<MemoryRecord>>(m_store.records());
    auto drafting = m_pool.run([snapshot] { return dreamDrafts(*snapshot); });
    DreamResult result = co_await std::move(drafting);
    stampProposals(result, m_store.sources());
    m_store.trust().log({DREAM_MEMORY_ID, "dream_proposal", "dream", std::nullopt, std::nullopt,
                         Json{{"clusterCount", result.clusterCount}, {"proposalCount", result.proposals.size()},
                              {"scanned", result.scannedCount}}});
    co_return result;
}

// The proposal is taken by value because the coroutine suspends while adding and still reads it
// afterwards for the ledger.
boost::asio::awaitable<void> HmemDream::approve(DreamProposal proposal)
{
    if (proposal.type == "domain") {
        for (const auto& id : proposal.sourceIds) {
            // `get` hands out a copy, so the new domain counts only once it is saved. Sources
            // deleted since the pass are skipped.
            if (auto memory = m_store.get(id)) {
                memory->domain = proposal.body;
                m_store.save(*memory);
            }
        }
    } else {
        NewMemory input;
        input.content = proposal.body;
        input.type = proposal.type == "invariant" ? "preference" : "factual";
        input.layer = LAYER_LONG_TERM;
        input.tags = {"source:dream", "dream:" + proposal.type};
        input.derivedFrom = proposal.sourceIds;
        input.source = "dream";
        // A score of 0.6 gives a confidence of 0.77 and a score of 1 gives 0.85. The cap matters
        // for a proposal that arrives with a larger score: 2 would give 1.05.
        input.confidence = std::min(1.0, 0.65 + 0.2 * proposal.score);
        auto adding = m_store.add(std::move(input));
        co_await std::move(adding);
    }
    m_store.trust().log({proposal.sourceIds.empty() ? DREAM_MEMORY_ID : proposal.sourceIds.front(), "dream_approve",
                         "user", std::nullopt, std::nullopt,
                         Json{{"proposalType", proposal.type}, {"score", proposal.score}}});
}

// Leaves the memories untouched; the ledger entry is the whole effect.
void HmemDream::reject(const DreamProposal& proposal)
{
    m_store.trust().log({proposal.sourceIds.empty() ? DREAM_MEMORY_ID : proposal.sourceIds.front(), "dream_reject",
                         "user", std::nullopt, std::nullopt, Json{{"proposalType", proposal.type}}});
}

} // namespace zornes::memory
