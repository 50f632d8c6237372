#include "core/foundation/freed_memory.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/logger.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zornes::core {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

long residentPages()
{
    long size = 0;
    long resident = -1;
    CloexecFile statm("/proc/self/statm", std::ios::in);
    statm >> size >> resident;
    return resident;
}

/// Polls `test` every 10 ms for at most ten seconds.
template <class Test>
bool becomes(Test test)
{
    for (int i = 0; i < 1000; ++i) {
        if (test())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test();
}

TEST(FreedMemoryReturn, HandsTheHeapsFreedPagesBack)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
    // 64 MiB in small blocks, then all but every 64th freed: the blocks left pin the heap's top, so the
    // allocator keeps the freed pages between them until it is asked to give them back.
    constexpr std::size_t kBlocks = 64 * 1024;
    constexpr std::size_t kBlockSize = 1024;
    std::vector<char*> blocks(kBlocks);
    for (auto& block : blocks) {
        block = static_cast<char*>(std::malloc(kBlockSize));
        std::fill_n(block, kBlockSize, 'x');
    }
    for (std::size_t i = 0; i < kBlocks; ++i)
        if (i % 64 != 63) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    const long freedPages = (32L << 20) / sysconf(_SC_PAGESIZE);
    const long kept = residentPages();

    FreedMemoryReturn returner;
    returner.soon(std::chrono::milliseconds(1));
    EXPECT_TRUE(becomes([&] { return residentPages() < kept - freedPages; }))
        << "most of the 63 MiB freed is resident no more";

    for (char* block : blocks)
        std::free(block);
}

/// Collects the log lines, from any thread.
struct LoggedLines {
    LoggedLines()
    {
        previous = log::setSink([this](const log::LogLine& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line.message);
        });
    }
    ~LoggedLines() { log::setSink(std::move(previous)); }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    log::Sink previous;
};

TEST(FreedMemoryReturn, CallsWhileOneIsPendingJoinItAndTheNextArmsAnother)
{
    LoggedLines logged;
    FreedMemoryReturn returner;
    returner.soon(std::chrono::milliseconds(50));
    returner.soon(std::chrono::milliseconds(1));
    EXPECT_TRUE(becomes([&] { return logged.count() == 1; }));
    returner.soon(std::chrono::milliseconds(1));
    EXPECT_TRUE(becomes([&] { return logged.count() == 2; }));
    for (const auto& line : logged.lines)
        EXPECT_TRUE(line.starts_with("returned freed heap pages in ")) << line;
}

TEST(FreedMemoryReturn, ItsOwnersEndDropsAPendingReturnAndLeavesNothingRunning)
{
    LoggedLines logged;
    {
        // Its owner goes with a return an hour away: it neither waits for it nor leaves it to run later.
        FreedMemoryReturn leaving;
        leaving.soon(std::chrono::hours(1));
    }
    // Each owner keeps its own pending state: the dropped return does not block the next owner's.
    FreedMemoryReturn next;
    next.soon(std::chrono::milliseconds(1));
    EXPECT_TRUE(becomes([&] { return logged.count() == 1; }));
}

} // namespace
} // namespace zornes::core
