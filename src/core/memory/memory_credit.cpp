/*
 * Loads each listed memory, applies helpful feedback, saves it and then logs it, so a ledger entry
 * follows a finished save.
 */
#include "core/memory/memory_credit.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::memory {

std::size_t creditInjectedMemories(HmemStore& store, const std::vector<std::string>& ids,
                                   std::optional<double> verifiedRate)
{
    // A missing rate passes this test; 0.5 passes too, 0.49 credits nobody.
    if (ids.empty() || (verifiedRate && *verifiedRate < CREDIT_LEAST_VERIFIED_RATE))
        return 0;
    std::size_t credited = 0;
    try {
        const Json rate = verifiedRate ? Json(*verifiedRate) : Json(nullptr);
        for (const auto& id : ids) {
            std::optional<MemoryRecord> memory = store.get(id);
            if (!memory)
                continue;
            store.save(applyFeedback(std::move(*memory), FeedbackKind::Helpful, store.sources().nowMillis()));
            store.trust().log({id, feedbackToAction(FeedbackKind::Helpful), "system", std::nullopt, std::nullopt,
                               Json{{"source", "zorne-run-outcome"}, {"verifiedRate", rate}}});
            ++credited;
        }
    } catch (const std::exception& e) {
        log::warn("[zorneInsightService]", "creditInjectedMemories failed (non-fatal): {}", e.what());
        // The count is dropped on a failure, so 0 can also mean that earlier ids of the list were
        // already saved.
        return 0;
    }
    return credited;
}

} // namespace zornes::memory
