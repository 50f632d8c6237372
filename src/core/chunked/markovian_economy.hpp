#pragma once
// The token economy of stored chunked runs, as the views show it: the chunks'
// own output against a chain that re-reads every earlier chunk, with the
// carry-over left out (so it can differ from a record's own savings), and its
// totals over several runs. Pure functions over stored JSON; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zornes::chunked {

struct MarkovianEconomy {
    int64_t steps = 0;
    double used = 0;
    double standard = 0;
    double saved = 0;
    int64_t savingsPct = 0;
    bool singlePass = true;

    Json toJson() const;
};

struct MarkovianEconomyTotals {
    int64_t runCount = 0;
    int64_t chunkedCount = 0;
    int64_t totalSteps = 0;
    double totalUsed = 0;
    double totalStandard = 0;
    double totalSaved = 0;
    int64_t savingsPct = 0;

    Json toJson() const;
};

/// The economy of one stored `MarkovianRun`.
MarkovianEconomy markovianEconomy(const Json& run);
/// The totals over several economies; nothing for an empty list.
std::optional<MarkovianEconomyTotals> markovianEconomyTotals(const std::vector<MarkovianEconomy>& economies);

/// The distinct non-empty `markovianRunId`s of the artifacts' metadata, in order.
std::vector<std::string> markovianRunIdsOf(const Json& artifacts);

} // namespace zornes::chunked
