// Domains, namespaces, entities and relationships of new memories.
#include "core/memory/memory_enrichment.hpp"

#include <gtest/gtest.h>

namespace zornes::memory {
namespace {

// Builds bare records, passes them through enrichment, and checks what is derived from their text,
// tags and type. The relationship tests then compare a fresh enriched record with stored ones, so
// both sides must be enriched first to have the domain, entities and embedding being compared.
// Every record built here starts with the id "m"; tests that relate records give the stored ones
// their own ids, because a record is never related to its own id.
MemoryRecord memoryOf(std::string content, std::vector<std::string> tags = {}, std::string type = "general")
{
    MemoryRecord record;
    record.id = "m";
    record.content = std::move(content);
    record.tags = std::move(tags);
    record.type = std::move(type);
    return record;
}

TEST(MemoryEnrichment, DomainComesFromTagsThenTypeThenTheTable)
{
    struct Case {
        MemoryRecord record;
        std::string domain;
        std::string nameSpace;
    };
    // The first case has a docker text, yet the "work:hiring" tag wins, and "source:manual" before
    // it is passed over. "preference" decides the second by type; "factual" and "general" decide
    // nothing, so the text is matched against the table, and "general" remains when nothing
    // matches.
    const Case cases[] = {
        {memoryOf("Deploys use docker", {"source:manual", "work:hiring"}), "work/hiring", "hiring"},
        {memoryOf("I like short answers", {}, "preference"), "personal/preferences", "preferences"},
        {memoryOf("Deploys use docker and terraform on aws", {}, "factual"), "tech/infra", "infra"},
        {memoryOf("The report query is plain sql"), "tech/backend", "backend"},
        {memoryOf("Lunch is at noon"), "general", "general"},
        {memoryOf(""), "general", "general"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.content);
        MemoryRecord enriched = enrich(c.record);
        EXPECT_EQ(enriched.domain, c.domain);
        // The namespace is the part of the domain after the slash, as "infra" from "tech/infra",
        // or the whole domain when there is no slash.
        EXPECT_EQ(enriched.namespace_, c.nameSpace);
        EXPECT_EQ(enriched.confidence, 0.7);
        ASSERT_TRUE(enriched.embedding.has_value());
    }
    // An empty domain gives "default", not the "general" that enrichment falls back to.
    EXPECT_EQ(namespaceOf(""), "default");
}

TEST(MemoryEnrichment, EntitiesAreTechnologiesCapitalisedRunsAndTheUser)
{
    // Joining name and type into one string lets a single comparison check the names, the types
    // and their order.
    auto names = [](const std::string& content) {
        std::vector<std::string> out;
        for (const auto& entity : extractEntities(content))
            out.push_back(entity.name + "/" + entity.type);
        return out;
    };
    EXPECT_EQ(names("We moved the Quarterly Planning Review to Friday"),
              (std::vector<std::string>{"Quarterly Planning Review/concept", "Friday/concept"}));
    // Technologies come out in lower case, and "React" is not listed again as a capitalised
    // concept. "my" is what brings in the user, after the technologies.
    EXPECT_EQ(names("my team ships React with python"),
              (std::vector<std::string>{"react/technology", "python/technology", "user/person"}));
    EXPECT_LE(extractEntities("Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron "
                              "Sigma Tau Upsilon Phi Chi Psi Omega Aleph Bet Gimel Dalet Hey Vav Zayin Het Tet Yod Kaf "
                              "Lamed Mem Nun Samekh Ayin Peh Tsadi Qof Resh Shin Tav")
                  .size(),
              10u);
}

TEST(MemoryEnrichment, ACorrectionSupersedesTheClosestMemoryOfItsDomainFromHalfSimilarity)
{
    // The correction shares one of its two terms with each stored memory; their own terms vary the cosine.
    auto stored = [](std::string id, std::string content) {
        MemoryRecord record = enrich(memoryOf(std::move(content)));
        record.id = std::move(id);
        return record;
    };
    MemoryRecord fresh = enrich(memoryOf("actually tabs"));
    // cos("actually tabs", "tabs width") = 1/2; cos with "tabs width depth" = 1/sqrt(6) ≈ 0.41.
    std::vector<MemoryRecord> half{stored("a", "tabs width")};
    std::vector<MemoryRecord> lower{stored("b", "tabs width depth")};
    // A correction only supersedes within its own domain, so without this the similarity checks
    // below could fail for another reason.
    ASSERT_EQ(fresh.domain, half[0].domain);
    EXPECT_EQ(discoverRelationships(fresh, half).supersedes, "a");
    EXPECT_EQ(discoverRelationships(fresh, lower).supersedes, std::nullopt);
    // cos("tabs", "tabs width") is 1/sqrt(2) ≈ 0.71, well above one half, so only the missing
    // correction phrase can prevent the match.
    MemoryRecord plain = enrich(memoryOf("tabs"));
    EXPECT_EQ(discoverRelationships(plain, half).supersedes, std::nullopt) << "no correction phrase";
    fresh.id = "a";
    EXPECT_EQ(discoverRelationships(fresh, half).supersedes, std::nullopt) << "not the stored memory of its own id";
}

TEST(MemoryEnrichment, RelatedMemoriesShareDomainEntitiesOrTermsBestFirstAtMostFive)
{
    std::vector<MemoryRecord> stored;
    for (int i = 0; i < 7; ++i) {
        // All seven share "react component number" and so compete for five places. Only r3 also
        // has "hooks", which gives it a second term in common with the fresh memory and puts it
        // first.
        MemoryRecord record = enrich(memoryOf("react component number " + std::to_string(i) + (i == 3 ? " hooks" : "")));
        record.id = "r" + std::to_string(i);
        stored.push_back(record);
    }
    MemoryRecord other = enrich(memoryOf("Lunch is at noon"));
    other.id = "lunch";
    stored.push_back(other);
    MemoryRecord fresh = enrich(memoryOf("react hooks"));
    Relationships found = discoverRelationships(fresh, stored);
    ASSERT_EQ(found.relatedTo.size(), 5u);
    EXPECT_EQ(found.relatedTo[0], "r3");
    EXPECT_EQ(std::find(found.relatedTo.begin(), found.relatedTo.end(), "lunch"), found.relatedTo.end());

    // With r3 excluded, six candidates are left, so the list must still fill up to five.
    fresh.id = "r3";
    found = discoverRelationships(fresh, stored);
    EXPECT_EQ(std::find(found.relatedTo.begin(), found.relatedTo.end(), "r3"), found.relatedTo.end())
        << "the stored memory of the fresh one's id is not related to it";
    EXPECT_EQ(found.relatedTo.size(), 5u);
}

} // namespace
} // namespace zornes::memory
