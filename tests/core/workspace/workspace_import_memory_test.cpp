// An import holds no more than a few batches of an archive at a time: the
// heap's peak while a large archive is analysed and written stays far under
// the file's size. The heap is counted through the address sanitizer's
// allocation hooks, so the test runs in the sanitized build only.
#include "workspace_fixtures.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/runs/workspace/workspace_import_job.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORNES_HEAP_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace zornes::runs {
namespace {

std::atomic<int64_t> g_heapLive{0};
std::atomic<int64_t> g_heapPeak{0};

#ifdef ZORNES_HEAP_HOOKS
void onAllocated(const volatile void*, std::size_t size)
{
    const int64_t live = g_heapLive += static_cast<int64_t>(size);
    int64_t peak = g_heapPeak.load();
    while (live > peak && !g_heapPeak.compare_exchange_weak(peak, live)) {
    }
}

void onFreed(const volatile void* block)
{
    if (block)
        g_heapLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}
#endif

/// How far the heap grew above its size at the start while `work` ran, at its highest.
int64_t heapGrowthOf(const std::function<void()>& work)
{
#ifdef ZORNES_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocated, onFreed) != 0;
    EXPECT_TRUE(installed);
#endif
    const int64_t start = g_heapLive.load();
    g_heapPeak = start;
    work();
    return g_heapPeak.load() - start;
}

/// An archive of `runs` runs with `perRun` artifacts of `bytes` bytes each, written record by record.
void writeLargeArchive(const std::filesystem::path& file, int runs, int perRun, std::size_t bytes)
{
    std::ofstream out(file);
    const std::string content(bytes, 'x');
    out << R"({"version": "1.2", "exportId": "1a26e000-1", "runs": [)";
    for (int r = 0; r < runs; ++r)
        out << (r ? "," : "") << Json{{"id", "run-" + std::to_string(r)}, {"prompt", "p"}, {"status", "complete"}}.dump();
    out << R"(], "artifacts": [)";
    for (int r = 0; r < runs; ++r)
        for (int a = 0; a < perRun; ++a)
            out << (r || a ? "," : "")
                << Json{{"id", "art-" + std::to_string(r) + "-" + std::to_string(a)},
                        {"type", "md"},
                        {"content", content},
                        {"metadata", Json{{"runId", "run-" + std::to_string(r)}}}}
                       .dump();
    out << "]}";
}

TEST(WorkspaceImportMemory, AnImportsHeapStaysFarUnderTheSizeOfTheArchive)
{
#ifndef ZORNES_HEAP_HOOKS
    GTEST_SKIP() << "the heap is counted in the sanitized build only";
#endif
    auto folder = testing::freshFolder("large");
    const auto file = folder / "archive.json";
    writeLargeArchive(file, 8, 20, 100'000);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(file));
    std::filesystem::create_directories(folder / "data");
    storage::StorageService storage(folder / "data");
    MemoryKeyValueStore kv;
    core::WorkerPool worker;
    std::optional<Result<ImportOutcome>> outcome;
    const int64_t growth = heapGrowthOf([&] {
        outcome = fakes::runAsync([&](auto) -> boost::asio::awaitable<Result<ImportOutcome>> {
            auto analysing = analyzeWorkspaceFile(file, storage, kv, "fallback", worker);
            auto analysis = co_await std::move(analysing);
            if (analysis.has_error())
                co_return analysis.error();
            auto applying = applyWorkspaceImport(std::move(*analysis), ImportAnswers{}, storage, kv, "fallback", worker);
            co_return co_await std::move(applying);
        });
    });
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? outcome->error().message : "");
    EXPECT_EQ((*outcome)->notice, "Imported 8 runs, 160 artifacts.");
    EXPECT_LT(growth, size / 2) << "the heap grew by " << growth / 1024 << " KB for a file of " << size / 1024 << " KB";
}

} // namespace
} // namespace zornes::runs
