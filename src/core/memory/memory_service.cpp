/*
 * Puts the store, the sleep cycle, the conflict scan and the miners behind a few coroutines. A
 * query waits for the store's load, asks for an optional dense vector, then ranks the records and
 * builds the context in one stretch without suspending, and leaves the access counts to a posted
 * handler. Interaction mining and grooming also have a background form, which spawns the coroutine
 * on the executor and turns its exception into a warning.
 */
#include "core/memory/memory_service.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace zornes::memory {

namespace asio = boost::asio;

// Members are built in the order the class declares them, so the pool and the ledger exist before
// the store that takes them, and the store before the passes that refer to it. The store gets
// copies of the executor and the embedder; only the last two initialisers move them.
HmemService::HmemService(storage::StorageService& storage, KeyValueStore& kv, Sources sources,
                         asio::any_io_executor executor, planning::SignatureEmbedder embedder)
    : m_trust(storage, sources), m_store(storage, m_trust, sources, executor, m_groomer, embedder), m_sleep(m_store, kv, m_groomer),
      m_dream(m_store, m_groomer), m_conflicts(m_store, storage, m_groomer), m_kv(kv),
      m_executor(std::move(executor)), m_embedder(std::move(embedder))
{
}

asio::awaitable<RetrievalResult> HmemService::composeAndRetrieve(std::string query, RetrievalOptions options,
                                                                CancelSignal signal)
{
    // The load fills in missing term embeddings and domains, so ranking sees them. If it fails,
    // the query goes on with the records as stored.
    co_await m_store.ensureLoaded();
    std::optional<DenseVector> dense;
    if (m_embedder) {
        // The cached vector or one from a ready model; retrieval never waits for the model to load.
        try {
            std::vector<std::string> texts{query};
            auto embedding = m_embedder(std::move(texts), planning::kEmbedWithoutWaiting, std::move(signal));
            std::optional<planning::SignatureVectors> vectors = co_await std::move(embedding);
            // Three things can be absent: the whole answer, its first entry, or the vector in that
            // entry. In each case `dense` stays empty.
            if (vectors && !vectors->empty() && (*vectors)[0])
                dense = *(*vectors)[0];
        } catch (const std::exception& e) {
            log::info("[R-UDU]", "query embedding unavailable, using term vectors: {}", e.what());
        }
    }
    RetrievalResult result;
    // `records()` gives a reference to the store's own list. Nothing suspends while it is in use,
    // so no other coroutine on this thread can change it during the ranking.
    result.ranked = rankMemories(m_store.records(), query, options, std::move(dense), m_store.sources().nowMillis());
    result.context = buildMemoryContext(result.ranked);
    // Accesses are counted after the answer, not awaited by it; each pick is read again then, so a write
    // in between is kept.
    std::vector<std::string> picked;
    // The ids are copied out because the posted handler runs after `result` has gone to the
    // caller.
    for (const auto& pick : result.ranked)
        picked.push_back(pick.memory.id);
    if (!picked.empty())
        asio::post(m_executor, [this, picked = std::move(picked)] { m_store.touchAll(picked); });
    co_return result;
}

asio::awaitable<std::vector<MemoryRecord>> HmemService::observeInteraction(InteractionEvent event)
{
    co_return co_await mineInteraction(m_store, std::move(event), m_generator);
}

asio::awaitable<DocumentIntake> HmemService::mineAttachments(std::vector<AttachedFile> files)
{
    MiningGenerator generator = m_documentGenerator;
    DocumentIntake intake = co_await mineAttachedFiles(m_store, std::move(files), std::move(generator));
    co_return intake;
}

void HmemService::observeInBackground(InteractionEvent event)
{
    // Copied before the event is moved into the coroutine, as the completion handler still needs
    // it for the log.
    std::string type = event.type;
    asio::co_spawn(m_executor, observeInteraction(std::move(event)),
                   [type = std::move(type)](std::exception_ptr failure, std::vector<MemoryRecord>) {
                       if (!failure)
                           return;
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           log::warn("[R-UDU mining]", "{} not mined: {}", type, e.what());
                       }
                   });
}

asio::awaitable<void> HmemService::groom(std::function<void(std::string)> tell)
{
    // The sleep goes first, so the scan reads the records it left and not those it archived or
    // merged.
    SleepResult slept = co_await m_sleep.run();
    auto scanning = m_conflicts.scan(m_store.records());
    const std::size_t flagged = (co_await std::move(scanning)).size();
    if (slept.promoted + slept.archived + slept.synthesized == 0 && flagged == 0)
        co_return;
    // With 2 promoted, none archived, 1 synthesized and 1 conflict the notice reads "Memory
    // groomed after the run: 2 promoted, 0 archived, 1 synthesized; 1 conflict flagged for
    // review."
    std::string text = "Memory groomed after the run: " + std::to_string(slept.promoted) + " promoted, " +
                       std::to_string(slept.archived) + " archived, " + std::to_string(slept.synthesized) +
                       " synthesized";
    if (flagged > 0)
        text += "; " + std::to_string(flagged) + (flagged == 1 ? " conflict" : " conflicts") + " flagged for review";
    tell(text + ".");
}

void HmemService::groomInBackground(std::function<void(std::string)> tell)
{
    asio::co_spawn(m_executor, groom(std::move(tell)), [](std::exception_ptr failure) {
        if (!failure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::warn("[R-UDU]", "grooming after the run failed: {}", e.what());
        }
    });
}

} // namespace zornes::memory
