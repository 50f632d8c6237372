#pragma once
// The benchmarks' heap counter: replaces the global operator new and delete
// so a benchmark can read the bytes live now, the peak since it reset it and
// the total ever asked for. Include it in exactly one file of a benchmark
// program (it defines the replacements).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace zornes::bench {

inline std::atomic<int64_t> g_live{0};
inline std::atomic<int64_t> g_peak{0};
inline std::atomic<int64_t> g_total{0};

} // namespace zornes::bench

void* operator new(std::size_t size)
{
    using namespace zornes::bench;
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::size_t) * 2));
    if (!block)
        throw std::bad_alloc();
    block[0] = size;
    int64_t live = g_live += static_cast<int64_t>(size);
    g_total += static_cast<int64_t>(size);
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return block + 2;
}

void operator delete(void* pointer) noexcept
{
    if (!pointer)
        return;
    auto* block = static_cast<std::size_t*>(pointer) - 2;
    zornes::bench::g_live -= static_cast<int64_t>(block[0]);
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}
