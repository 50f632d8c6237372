// The artifacts kept for paging are the stored ones: every write that changes
// one drops it, so the next window is cut from what is stored; the ones paged
// longest ago leave first.
#include "core/bridge/methods/artifact_window_cache.hpp"

#include "../foundation/storage/storage_test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace zornes::bridge {
namespace {

using storage::StorageService;
using storage::testing::TempFolder;
using storage::testing::overStored;

Json pagedArtifact(const std::string& id, const std::string& runId, const std::string& content)
{
    return Json{{"id", id}, {"name", "Paged " + id}, {"type", "md"}, {"content", content}, {"metadata", {{"runId", runId}}}};
}

/// The cache's answer, its decoding run on `pool` while `io` turns.
SharedDecodedArtifact decodedNow(ArtifactWindowCache& cache, core::WorkerPool& pool, const std::string& id)
{
    boost::asio::io_context io;
    auto answer = boost::asio::co_spawn(io, cache.decoded(id, pool), boost::asio::use_future);
    io.run();
    return answer.get();
}

TEST(ArtifactWindowCache, EveryWriteOfAKeptArtifactIsSeenByTheNextWindow)
{
    struct Case {
        const char* name;
        std::function<void(StorageService&)> write;
        /// The content the next read gives, or nothing when the artifact is gone.
        std::optional<std::string> next;
        bool stillKept;
    };
    const std::vector<Case> cases = {
        {"a save of another artifact",
         [](StorageService& s) { ASSERT_TRUE(s.saveArtifact(pagedArtifact("other", "r2", "x")).has_value()); },
         "first text", true},
        {"a new version", [](StorageService& s) {
             ASSERT_TRUE(s.saveArtifact(overStored(*s.getArtifact("big"), pagedArtifact("big", "r1", "second text"))).has_value());
         }, "second text", false},
        {"its deletion", [](StorageService& s) { ASSERT_TRUE(s.deleteArtifact(Json("big")).has_value()); }, std::nullopt, false},
        {"another run's deletion", [](StorageService& s) { ASSERT_TRUE(s.deleteRun(Json("r2")).has_value()); },
         "first text", true},
        {"its run's deletion", [](StorageService& s) { ASSERT_TRUE(s.deleteRun(Json("r1")).has_value()); }, std::nullopt, false},
        {"an import", [](StorageService& s) {
             ASSERT_TRUE(s.importAll(Json{{"artifacts", Json::array({pagedArtifact("big", "r1", "imported")})}}).has_value());
         }, "imported", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        StorageService storage(folder.path());
        ASSERT_TRUE(storage.saveArtifact(pagedArtifact("big", "r1", "first text")).has_value());
        core::WorkerPool pool(1);
        ArtifactWindowCache cache(storage);
        SharedDecodedArtifact first = decodedNow(cache, pool, "big");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->content.text(), "first text");
        EXPECT_TRUE(first->record.content.empty());
        EXPECT_EQ(first->record.name, "Paged big");
        EXPECT_TRUE(cache.keeps("big"));

        c.write(storage);
        EXPECT_EQ(cache.keeps("big"), c.stillKept);
        SharedDecodedArtifact next = decodedNow(cache, pool, "big");
        EXPECT_EQ(next ? std::optional<std::string>(next->content.text()) : std::nullopt, c.next);
        // What was handed out before the write is unchanged.
        EXPECT_EQ(first->content.text(), "first text");
    }
}

TEST(ArtifactWindowCache, AFileTheStorageRefusedIsNotReadOnThePool)
{
    TempFolder folder;
    {
        StorageService storage(folder.path());
        ASSERT_TRUE(storage.saveArtifact(pagedArtifact("big", "r1", "first text")).has_value());
    }
    storage::testing::stampNewerVersion(folder.file());
    StorageService storage(folder.path());
    ASSERT_TRUE(storage.failure());
    core::WorkerPool pool(1);
    ArtifactWindowCache cache(storage);
    try {
        decodedNow(cache, pool, "big");
        ADD_FAILURE() << "the refused file was read";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.code(), "storage_unavailable");
        EXPECT_EQ(error.error().message, storage.failure()->message);
    }
    EXPECT_FALSE(cache.keeps("big"));
}

TEST(ArtifactWindowCache, KeepsTheArtifactsPagedLast)
{
    TempFolder folder;
    StorageService storage(folder.path());
    const std::size_t count = ArtifactWindowCache::KEPT + 1;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(storage.saveArtifact(pagedArtifact("a" + std::to_string(i), "r", "text")).has_value());
    core::WorkerPool pool(1);
    ArtifactWindowCache cache(storage);
    for (std::size_t i = 0; i + 1 < count; ++i)
        ASSERT_TRUE(decodedNow(cache, pool, "a" + std::to_string(i)));
    // a0 was paged again last, so a1 is the one paged longest ago when the last one comes in.
    ASSERT_TRUE(decodedNow(cache, pool, "a0"));
    ASSERT_TRUE(decodedNow(cache, pool, "a" + std::to_string(count - 1)));
    EXPECT_TRUE(cache.keeps("a0"));
    EXPECT_FALSE(cache.keeps("a1"));
    for (std::size_t i = 2; i < count; ++i)
        EXPECT_TRUE(cache.keeps("a" + std::to_string(i))) << i;
    // Nothing stored under an id: nothing answered, nothing kept.
    EXPECT_FALSE(decodedNow(cache, pool, "missing"));
    EXPECT_FALSE(cache.keeps("missing"));
}

} // namespace
} // namespace zornes::bridge
