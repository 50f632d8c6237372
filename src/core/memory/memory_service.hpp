#pragma once
// `HmemService`: memory's entry point for the run lifecycle and the page. It
// owns the trust ledger and the store, holds the mining generator, answers
// retrieval with its prompt context (counting an access on every pick),
// mines interactions in the background and mines attached documents. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/memory/document_intake.hpp"
#include "core/memory/memory_conflicts.hpp"
#include "core/memory/memory_dream.hpp"
#include "core/memory/memory_mining.hpp"
#include "core/memory/memory_retrieval.hpp"
#include "core/memory/memory_sleep.hpp"
#include "core/memory/memory_store.hpp"
#include "core/memory/trust_ledger.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zornes::memory {

struct RetrievalResult {
    MemoryContext context;
    std::vector<RankedMemory> ranked;
};

class HmemService {
public:
    HmemService(storage::StorageService& storage, KeyValueStore& kv, Sources sources,
                boost::asio::any_io_executor executor, planning::SignatureEmbedder embedder = {});

    void setMiningGenerator(MiningGenerator generator) { m_generator = std::move(generator); }
    const MiningGenerator& miningGenerator() const { return m_generator; }
    /// The generator document mining calls (its failures logged as document mining's).
    void setDocumentGenerator(MiningGenerator generator) { m_documentGenerator = std::move(generator); }

    /// Ranks the stored memories for the query and builds the context; every pick gains an access, counted
    /// just after the answer (not awaited by it). Cancelling `signal` ends the wait for the query's vector.
    boost::asio::awaitable<RetrievalResult> composeAndRetrieve(std::string query, RetrievalOptions options = {},
                                                               CancelSignal signal = nullptr);
    /// Mines the event with the installed generator; gives the memories made.
    boost::asio::awaitable<std::vector<MemoryRecord>> observeInteraction(InteractionEvent event);
    /// Mines the event in the background; a failure is logged.
    void observeInBackground(InteractionEvent event);
    /// Mines the text documents among attached files with the document generator.
    boost::asio::awaitable<DocumentIntake> mineAttachments(std::vector<AttachedFile> files);

    /// One sleep cycle and then a conflict scan over every memory, in the background (the pair work on the
    /// grooming pool); the notice text
    /// ("Memory groomed after the run: …") goes to `tell` when anything changed. A failure is logged.
    void groomInBackground(std::function<void(std::string)> tell);

    HmemStore& store() { return m_store; }
    HmemSleep& sleep() { return m_sleep; }
    HmemDream& dream() { return m_dream; }
    HmemConflicts& conflicts() { return m_conflicts; }
    HmemTrust& trust() { return m_trust; }
    KeyValueStore& kv() { return m_kv; }
    /// The thread the grooming passes compare pairs on.
    core::WorkerPool& groomer() { return m_groomer; }
    const boost::asio::any_io_executor& executor() const { return m_executor; }

private:
    boost::asio::awaitable<void> groom(std::function<void(std::string)> tell);

    core::WorkerPool m_groomer{1};
    HmemTrust m_trust;
    HmemStore m_store;
    HmemSleep m_sleep;
    HmemDream m_dream;
    HmemConflicts m_conflicts;
    KeyValueStore& m_kv;
    boost::asio::any_io_executor m_executor;
    planning::SignatureEmbedder m_embedder;
    MiningGenerator m_generator;
    MiningGenerator m_documentGenerator;
};

} // namespace zornes::memory
