// The artifact summaries the run methods answer from stay those a full read
// of the stored artifacts gives, through every write path, and a call reads
// no artifact it was not told changed.
#include "core/bridge/methods/artifact_summary_index.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "index_reader.hpp"
#include "../foundation/storage/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zornes::bridge {
namespace {

using storage::StorageService;
using storage::testing::TempFolder;
using storage::testing::overStored;
using testing::IndexReader;

Json artifact(const std::string& id, const std::string& runId, const std::string& content, const std::string& fitness = "pass")
{
    return Json{{"id", id}, {"name", "Artifact " + id}, {"type", "md"}, {"content", content},
                {"metadata", {{"runId", runId}, {"fitness", {{"status", fitness}}}}}};
}

/// What a full read of the run's artifacts gives: ids, names, fitness and lengths, in key order.
Json fresh(StorageService& storage, const std::string& runId)
{
    Json out = Json::array();
    for (const Json& stored : storage.getArtifactsByRun(runId).value()) {
        runs::ArtifactRecord record = runs::artifactRecordFromJson(stored);
        out.push_back(Json{{"id", record.id}, {"name", record.name}, {"meta", record.metadata},
                           {"chars", js::jsLength(record.content)}});
    }
    return out;
}

Json kept(IndexReader& reader, ArtifactSummaryIndex& index, const std::string& runId)
{
    Json out = Json::array();
    const RunArtifactSummaries summaries = reader.ofRun(index, runId);
    for (const auto& summary : *summaries) {
        EXPECT_TRUE(summary.record.content.empty());
        out.push_back(Json{{"id", summary.record.id}, {"name", summary.record.name}, {"meta", summary.record.metadata},
                           {"chars", summary.chars}});
    }
    return out;
}

TEST(ArtifactSummaryIndex, EveryWritePathIsSeenByTheNextRead)
{
    struct Case {
        const char* name;
        std::function<void(StorageService&)> write;
    };
    const std::vector<Case> cases = {
        {"a new artifact", [](StorageService& s) { ASSERT_TRUE(s.saveArtifact(artifact("a3", "r1", "new")).has_value()); }},
        {"a verdict that flips", [](StorageService& s) { ASSERT_TRUE(s.saveArtifact(overStored(*s.getArtifact("a1"), artifact("a1", "r1", "one", "fail"))).has_value()); }},
        {"an artifact that moves to another run",
         [](StorageService& s) { ASSERT_TRUE(s.saveArtifact(overStored(*s.getArtifact("a2"), artifact("a2", "r2", "two"))).has_value()); }},
        {"a deleted artifact", [](StorageService& s) { ASSERT_TRUE(s.deleteArtifact(Json("a1")).has_value()); }},
        {"a deleted run", [](StorageService& s) { ASSERT_TRUE(s.deleteRun(Json("r1")).has_value()); }},
        {"an import",
         [](StorageService& s) {
             Json bundle{{"artifacts", Json::array({artifact("a9", "r1", "imported \xF0\x9F\x98\x80")})}};
             ASSERT_TRUE(s.importAll(bundle).has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        StorageService storage(folder.path());
        ASSERT_TRUE(storage.saveArtifact(artifact("a1", "r1", "one")).has_value());
        ASSERT_TRUE(storage.saveArtifact(artifact("a2", "r1", "two two")).has_value());
        ArtifactSummaryIndex index(storage);
        IndexReader reader;
        EXPECT_EQ(kept(reader, index, "r1"), fresh(storage, "r1"));
        EXPECT_EQ(kept(reader, index, "r2"), fresh(storage, "r2"));
        c.write(storage);
        EXPECT_EQ(kept(reader, index, "r1"), fresh(storage, "r1"));
        EXPECT_EQ(kept(reader, index, "r2"), fresh(storage, "r2"));
    }
}

TEST(ArtifactSummaryIndex, ARepeatedReadDecodesNoArtifactAgain)
{
    TempFolder folder;
    StorageService storage(folder.path());
    ASSERT_TRUE(storage.saveArtifact(artifact("a1", "r1", "one")).has_value());
    ArtifactSummaryIndex index(storage);
    IndexReader reader;
    ASSERT_EQ(reader.ofRun(index, "r1")->size(), 1u);
    // A row changed behind the service's back is not read: the second read answers from what the first kept.
    storage::testing::RawDatabase(folder.file())
        .exec("UPDATE artifacts SET v = json_set(v, '$.name', 'changed unseen')");
    EXPECT_EQ(reader.ofRun(index, "r1")->front().record.name, "Artifact a1");
    // A save through the service is seen, and only that artifact is read again.
    ASSERT_TRUE(storage.saveArtifact(artifact("a2", "r1", "two")).has_value());
    ASSERT_EQ(reader.ofRun(index, "r1")->size(), 2u);
    EXPECT_EQ(reader.ofRun(index, "r1")->front().record.name, "Artifact a1");
}

} // namespace
} // namespace zornes::bridge
