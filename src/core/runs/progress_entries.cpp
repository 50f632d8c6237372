/*
 * Counts the entries of ended runs, then erases the surplus from the front; entries in flight
 * stay, in order.
 */
#include "core/runs/progress_entries.hpp"

#include <algorithm>

namespace zornes::runs {

void dropOldestEnded(ProgressEntries& entries, const std::set<std::string>& inFlight, std::size_t keep)
{
    const auto ended = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const auto& entry) { return !inFlight.contains(entry.first); }));
    // Tested first because the subtraction is unsigned: 35 ended with keep 32 gives 3, 5 ended
    // gives 0.
    std::size_t surplus = ended > keep ? ended - keep : 0;
    // One pass from the oldest entry on.
    std::erase_if(entries, [&](const auto& entry) {
        if (surplus == 0 || inFlight.contains(entry.first))
            return false;
        --surplus;
        return true;
    });
}

} // namespace zornes::runs
