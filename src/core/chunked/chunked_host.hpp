#pragma once
// The chunked engine as the core serves it: the one live progress store, the
// settings read at the moment of use, the engine run, and the saving of a
// finished run into the history (the prompt prefixed with its task). The
// agent runner's chunked dispatch is its only runner. Core thread only.

#include "core/chunked/markovian_config.hpp"
#include "core/chunked/markovian_engine.hpp"
#include "core/chunked/markovian_progress.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace zornes {
class KeyValueStore;
namespace storage {
class StorageService;
}
} // namespace zornes

namespace zornes::chunked {

class ChunkedEngineHost {
public:
    /// `storage` may be null (runs are then not kept).
    ChunkedEngineHost(boost::asio::any_io_executor executor, Sources sources, KeyValueStore& kv,
                      storage::StorageService* storage);

    MarkovianProgress& progress() { return m_progress; }
    /// The stored settings, read now.
    MarkovianConfig config() { return getMarkovianConfig(&m_kv); }
    /// The settings overlaid with `partial`, stored and returned.
    MarkovianConfig setConfig(const Json& partial) { return setMarkovianConfig(&m_kv, partial); }

    /// Runs the engine with the current settings when `options.config` names none.
    boost::asio::awaitable<MarkovianOutcome> run(ChunkGenerate generate, MarkovianOptions options);
    /// Stores the run with its prompt prefixed "[task <id>] "; a failure is logged, never thrown.
    void saveRun(MarkovianRun run, const std::string& taskId);

private:
    MarkovianProgress m_progress;
    Sources m_sources;
    KeyValueStore& m_kv;
    storage::StorageService* m_storage;
};

/// The output tokens an agent call gets: max(1,024, chunkSize).
int64_t agentOutputTokens(const MarkovianConfig& config);

} // namespace zornes::chunked
