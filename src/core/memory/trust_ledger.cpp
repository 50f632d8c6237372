#include "core/memory/trust_ledger.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/audit_page.hpp"

#include <algorithm>

namespace zornes::memory {

Json toJson(const AuditEntry& entry)
{
    Json out = {{"id", entry.id}, {"memoryId", entry.memoryId}, {"action", entry.action},
                {"actor", entry.actor}, {"timestamp", entry.timestamp}};
    if (entry.previousState)
        out["previousState"] = *entry.previousState;
    if (entry.newState)
        out["newState"] = *entry.newState;
    if (entry.details)
        out["details"] = *entry.details;
    return out;
}

AuditEntry HmemTrust::log(LedgerWrite write)
{
    AuditEntry entry;
    entry.id = timedId(m_sources, "audit", 6);
    entry.memoryId = std::move(write.memoryId);
    entry.action = std::move(write.action);
    entry.actor = write.actor.empty() ? "system" : std::move(write.actor);
    entry.timestamp = m_sources.nowMillis();
    entry.previousState = std::move(write.previousState);
    entry.newState = std::move(write.newState);
    entry.details = std::move(write.details);
    if (auto saved = m_storage.saveAuditEntry(toJson(entry)); saved.has_error()) {
        log::warn("[hmemTrust]", "saveAuditEntry failed: {}", saved.error().message);
        return entry;
    }
    // A writer holding a transaction open prunes once it has committed.
    if (!m_storage.database().inTransaction())
        keepWithinCap();
    return entry;
}

void HmemTrust::keepWithinCap()
{
    auto stored = m_storage.countAuditEntries();
    if (stored.has_error()) {
        log::warn("[hmemTrust]", "counting the ledger failed: {}", stored.error().message);
        return;
    }
    if (*stored <= LEDGER_KEEP)
        return;
    if (auto pruned = m_storage.pruneAuditEntries(LEDGER_KEEP); pruned.has_error())
        log::warn("[hmemTrust]", "pruning the ledger failed: {}", pruned.error().message);
}

std::vector<Json> HmemTrust::query()
{
    auto entries = m_storage.getAuditEntries();
    if (entries.has_error()) {
        log::warn("[hmemTrust]", "query failed: {}", entries.error().message);
        return {};
    }
    std::vector<Json> out;
    for (auto& entry : *entries) {
        if (entry.is_object() && entry.contains("action"))
            out.push_back(std::move(entry));
        else
            log::warn("[hmemTrust]", "skipped a damaged audit entry");
    }
    return out;
}

Json HmemTrust::view(const std::string& action)
{
    auto page = storage::readAuditPage(m_storage.database(), action, LEDGER_VIEW_ENTRIES);
    if (page.has_error())
        throw std::runtime_error(page.error().message);
    Json entries = Json::array();
    for (auto& entry : page->entries) {
        // The view shows when, what, who and which memory, with its states; details stay in the ledger.
        entry.erase("details");
        entries.push_back(std::move(entry));
    }
    return Json{{"entries", std::move(entries)}, {"actions", page->actions}, {"total", page->total}};
}

int HmemTrust::pruneIfNeeded()
{
    auto pruned = m_storage.pruneAuditEntries(LEDGER_KEEP);
    if (pruned.has_error())
        throw std::runtime_error(pruned.error().message);
    return *pruned;
}

std::optional<FeedbackKind> feedbackKindFrom(std::string_view text)
{
    if (text == "helpful")
        return FeedbackKind::Helpful;
    if (text == "unhelpful")
        return FeedbackKind::Unhelpful;
    if (text == "wrong")
        return FeedbackKind::Wrong;
    return std::nullopt;
}

std::string feedbackToAction(FeedbackKind kind)
{
    switch (kind) {
    case FeedbackKind::Helpful:
        return "feedback_helpful";
    case FeedbackKind::Unhelpful:
        return "feedback_unhelpful";
    case FeedbackKind::Wrong:
        break;
    }
    return "feedback_wrong";
}

MemoryRecord applyFeedback(MemoryRecord memory, FeedbackKind kind, int64_t now)
{
    double confidence = memory.confidenceOr();
    switch (kind) {
    case FeedbackKind::Helpful:
        memory.accessCount += 1;
        confidence += 0.05;
        break;
    case FeedbackKind::Unhelpful:
        confidence -= 0.05;
        break;
    case FeedbackKind::Wrong:
        confidence -= 0.2;
        memory.addTag(REVIEW_TAG);
        break;
    }
    memory.confidence = std::clamp(confidence, 0.0, 1.0);
    memory.lastAccessed = now;
    return memory;
}

} // namespace zornes::memory
