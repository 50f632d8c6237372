#pragma once
// `HmemTrust`: the trust ledger, an append-only log of every change to a
// memory (store `hmem_audit`), newest first, pruned to the newest 5,000; and
// the feedback rules (helpful, unhelpful, wrong) that change a memory's trust.
// A ledger write that fails loses only its entry. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/memory/memory_record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::memory {

inline constexpr int64_t LEDGER_KEEP = 5000;
/// Entries the ledger view lists.
inline constexpr int64_t LEDGER_VIEW_ENTRIES = 200;
inline constexpr const char* DREAM_MEMORY_ID = "__dream__";

struct AuditEntry {
    std::string id;
    std::string memoryId;
    std::string action;
    std::string actor = "system";
    int64_t timestamp = 0;
    std::optional<std::string> previousState;
    std::optional<std::string> newState;
    std::optional<Json> details;
};

Json toJson(const AuditEntry& entry);

/// What a writer gives the ledger; the id and time are added.
struct LedgerWrite {
    std::string memoryId;
    std::string action;
    std::string actor = "system";
    std::optional<std::string> previousState;
    std::optional<std::string> newState;
    std::optional<Json> details;
};

class HmemTrust {
public:
    HmemTrust(storage::StorageService& storage, Sources sources) : m_storage(storage), m_sources(std::move(sources)) {}

    /// Saves the entry, then (outside a transaction) keeps the ledger within its cap; a failed save or
    /// prune is logged and the entry still returned.
    AuditEntry log(LedgerWrite write);
    /// Prunes a ledger grown past 5,000; a failure is logged.
    void keepWithinCap();
    /// Every entry, newest first; damaged ones are skipped.
    std::vector<Json> query();
    /// What the ledger view shows, chosen and sorted by the database: {entries (the newest
    /// LEDGER_VIEW_ENTRIES of `action`, or of all when it is empty, without their details), actions (each
    /// action present, in the order of its newest entry), total}. Throws when the ledger cannot be read.
    Json view(const std::string& action);
    /// Deletes all but the newest 5,000; gives how many went.
    int pruneIfNeeded();

private:
    storage::StorageService& m_storage;
    Sources m_sources;
};

enum class FeedbackKind { Helpful, Unhelpful, Wrong };

std::optional<FeedbackKind> feedbackKindFrom(std::string_view text);
/// "feedback_helpful", "feedback_unhelpful" or "feedback_wrong".
std::string feedbackToAction(FeedbackKind kind);
/// A copy of the memory with the feedback applied (not saved).
MemoryRecord applyFeedback(MemoryRecord memory, FeedbackKind kind, int64_t now);

} // namespace zornes::memory
