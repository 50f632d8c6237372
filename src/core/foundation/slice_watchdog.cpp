#include "core/foundation/slice_watchdog.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/thread_cpu_clock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zornes::core::watchdog {

namespace {

using Clock = std::chrono::steady_clock;

struct Named {
    std::string label;
    std::chrono::nanoseconds took;
};

/// The calling thread's slice under way.
struct ThreadSlice {
    bool open = false;
    bool waited = false;
    Clock::time_point start;
    std::chrono::nanoseconds cpuStart{0};
    std::optional<Clock::time_point> firstNamed;
    int depth = 0;
    std::vector<Named> names;
};

thread_local ThreadSlice t_slice;

const char* logPath()
{
#ifdef ZORNES_E2E_AUTOMATION
    static const char* path = [] {
        const char* value = std::getenv("ZORNES_SLICE_LOG");
        return value && *value ? value : nullptr;
    }();
    return path;
#else
    return nullptr;
#endif
}

std::chrono::nanoseconds cpuNow()
{
    return ThreadCpuClock::now().time_since_epoch();
}

long long millis(std::chrono::nanoseconds took)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

/// "name 80 ms; other 3 ms; 12 ms unnamed", longest first.
std::string describe(std::vector<Named> names, std::chrono::nanoseconds took)
{
    std::stable_sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return a.took > b.took; });
    std::string out;
    std::chrono::nanoseconds named{0};
    for (std::size_t i = 0; i < names.size(); ++i) {
        named += names[i].took;
        if (i < 3)
            out += fmt::format("{}{} {} ms", out.empty() ? "" : "; ", names[i].label, millis(names[i].took));
    }
    if (names.size() > 3)
        out += fmt::format("; {} more", names.size() - 3);
    if (took - named >= SLICE_LIMIT / 5 || out.empty())
        out += fmt::format("{}{} ms unnamed", out.empty() ? "" : "; ", millis(took - named));
    return out;
}

void write(const char* thread, std::chrono::nanoseconds took, const std::string& label)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    CloexecFile file(logPath(), std::ios::out | std::ios::app);
    if (!file.is_open())
        return;
    // Tabs and line ends inside a name would break the line.
    std::string clean = label;
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    file << fmt::format("{}\t{:.1f}\t{}\n", thread, static_cast<double>(took.count()) / 1e6, clean);
}

} // namespace

bool enabled()
{
    return logPath() != nullptr;
}

SliceLabel::SliceLabel(std::string_view kind, std::string_view name)
{
    ThreadSlice& slice = t_slice;
    if (!slice.open)
        return;
    if (slice.depth++ > 0)
        return;
    m_outermost = true;
    m_start = Clock::now();
    if (!slice.firstNamed)
        slice.firstNamed = m_start;
    slice.names.push_back(Named{name.empty() ? std::string(kind) : fmt::format("{} {}", kind, name), {}});
}

SliceLabel::~SliceLabel()
{
    ThreadSlice& slice = t_slice;
    if (!slice.open || slice.depth == 0)
        return;
    --slice.depth;
    if (m_outermost && !slice.names.empty())
        slice.names.back().took = Clock::now() - m_start;
}

void beginSlice()
{
    if (!enabled())
        return;
    ThreadSlice& slice = t_slice;
    slice.open = true;
    slice.waited = false;
    slice.start = Clock::now();
    slice.cpuStart = cpuNow();
    slice.firstNamed.reset();
    slice.depth = 0;
    slice.names.clear();
}

void endSlice(const char* thread)
{
    ThreadSlice& slice = t_slice;
    if (!slice.open)
        return;
    slice.open = false;
    std::chrono::nanoseconds took = Clock::now() - slice.start;
    if (slice.waited)
        took = slice.firstNamed ? Clock::now() - *slice.firstNamed : cpuNow() - slice.cpuStart;
    if (took > SLICE_LIMIT)
        write(thread, took, describe(std::move(slice.names), took));
    slice.names.clear();
}

Slice::Slice(const char* thread) : m_thread(thread)
{
    beginSlice();
}

Slice::~Slice()
{
    endSlice(m_thread);
}

void Slice::waited()
{
    t_slice.waited = true;
}

} // namespace zornes::core::watchdog
