#pragma once
// Wall-clock helpers of the benchmarks: milliseconds since a moment, and the
// median of a set of figures. Any thread.

#include <algorithm>
#include <chrono>
#include <vector>

namespace zornes::bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point started)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

/// The middle figure (the upper one of an even count).
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace zornes::bench
