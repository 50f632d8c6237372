#pragma once
// `hmemDream`: the dream pass. It clusters related memories and proposes
// insight, domain and invariant memories, best first; the user approves a
// proposal (a new long-term memory, or a new domain for its sources) or
// rejects it. Proposals are not stored. Core thread only.

#include "core/memory/memory_store.hpp"

#include <string>
#include <vector>

namespace zornes::memory {

struct DreamProposal {
    std::string id;
    /// "insight", "domain" or "invariant".
    std::string type;
    std::string title;
    std::string body;
    std::vector<std::string> sourceIds;
    double score = 0;
    int64_t createdAt = 0;
};

Json toJson(const DreamProposal& proposal);
std::optional<DreamProposal> proposalFromJson(const Json& value);

struct DreamResult {
    std::vector<DreamProposal> proposals;
    std::size_t clusterCount = 0;
    std::size_t scannedCount = 0;
};

Json toJson(const DreamResult& result);

/// The pair score that clusters two memories.
double dreamPairScore(const MemoryRecord& a, const MemoryRecord& b);

/// The proposals over the memories (the ledger is not written).
DreamResult dreamOver(const std::vector<MemoryRecord>& memories, const Sources& sources);

class HmemDream {
public:
    explicit HmemDream(HmemStore& store) : m_store(store) {}

    DreamResult run();
    void approve(const DreamProposal& proposal);
    void reject(const DreamProposal& proposal);

private:
    HmemStore& m_store;
};

} // namespace zornes::memory
