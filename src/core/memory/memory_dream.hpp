#pragma once
// `hmemDream`: the dream pass. It clusters related memories and proposes
// insight, domain and invariant memories, best first; the user approves a
// proposal (a new long-term memory, or a new domain for its sources) or
// rejects it. Proposals are not stored. The clustering runs on the worker
// pool over a snapshot. Core thread only.

#include "core/foundation/worker_pool.hpp"
#include "core/memory/memory_store.hpp"

#include <boost/asio/awaitable.hpp>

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

/// The proposals over the memories, best first, without ids or times. Pure; any thread.
DreamResult dreamDrafts(const std::vector<MemoryRecord>& memories);

/// Gives every proposal its id and creation time.
void stampProposals(DreamResult& result, const Sources& sources);

class HmemDream {
public:
    HmemDream(HmemStore& store, core::WorkerPool& pool) : m_store(store), m_pool(pool) {}

    /// The proposals over every stored memory; the ledger notes the pass.
    boost::asio::awaitable<DreamResult> run();
    /// Applies the proposal (a new memory, or the domain of its sources) and notes the approval.
    boost::asio::awaitable<void> approve(DreamProposal proposal);
    void reject(const DreamProposal& proposal);

private:
    HmemStore& m_store;
    core::WorkerPool& m_pool;
};

} // namespace zornes::memory
