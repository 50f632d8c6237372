/*
 * Binds the engine to the host's progress store, settings and run history: run fills in missing
 * settings before starting the engine, and saveRun is a separate call that writes a run to
 * storage.
 */
#include "core/chunked/chunked_host.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/storage_service.hpp"

#include <algorithm>

namespace zornes::chunked {

// m_progress is declared before m_sources, so it is built from sources before they are moved away.
ChunkedEngineHost::ChunkedEngineHost(boost::asio::any_io_executor executor, Sources sources, KeyValueStore& kv,
                                     storage::StorageService* storage)
    : m_progress(std::move(executor), sources), m_sources(std::move(sources)), m_kv(kv), m_storage(storage)
{
}

boost::asio::awaitable<MarkovianOutcome> ChunkedEngineHost::run(ChunkGenerate generate, MarkovianOptions options)
{
    // A non-object or empty config is replaced whole; any other is passed on as given.
    if (!options.config.is_object() || options.config.empty())
        options.config = config().toJson();
    co_return co_await runMarkovianEngine(std::move(generate), std::move(options), m_progress, m_sources);
}

void ChunkedEngineHost::saveRun(MarkovianRun run, const std::string& taskId)
{
    if (!m_storage)
        return;
    run.prompt = "[task " + taskId + "] " + run.prompt;
    if (auto saved = m_storage->saveMarkovianRun(run.toJson()); saved.has_error())
        log::warn(MARKOVIAN_LOG, "saveMarkovianRun failed: {}", saved.error().message);
}

int64_t agentOutputTokens(const MarkovianConfig& config)
{
    return std::max<int64_t>(1024, chunkSizeOf(config));
}

} // namespace zornes::chunked
