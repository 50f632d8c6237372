#pragma once
// `markovianProgress`: the one live progress store of chunked runs, followed
// by the views. It holds the state of the run that began last; calls that
// carry another run's id are ignored, so two chunked tasks in flight never mix
// their chunks. Every change stamps `lastUpdateTime`; a change notifies the
// listeners at once or coalesced (a 200 ms timer armed when none is, that an
// immediate notification cancels). Core thread only.

#include "core/chunked/markovian_run.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::chunked {

/// How long a coalesced notification waits for company.
inline constexpr std::chrono::milliseconds PROGRESS_COALESCE{200};
/// The log keeps this many entries.
inline constexpr std::size_t PROGRESS_LOG_LIMIT = 15;

struct ProgressLogEntry {
    int64_t ts = 0;
    std::string phase;
    std::string message;
};

struct MarkovianProgressState {
    bool isActive = false;
    std::string phase = "idle";
    std::string phaseDetail;
    std::optional<std::string> runId;
    std::optional<std::string> mode;
    std::optional<std::string> modelId;
    int64_t currentChunk = 0;
    int64_t maxChunks = 0;
    int64_t tokensUsed = 0;
    int64_t tokensSaved = 0;
    int64_t carryoverSize = 0;
    int64_t startTime = 0;
    int64_t lastUpdateTime = 0;
    std::deque<ProgressLogEntry> logs;
    std::vector<MarkovianChunk> completedChunks;
    std::string activeChunkPreview;
    std::optional<std::string> error;

    Json toJson() const;
    /// The state as the page is sent it: chunk texts cut to their first and the preview to its
    /// last `PAGE_TEXT_LIMIT` characters, with `activeChunkPreviewTokens` the estimate of the whole
    /// preview, so an event stays small however long the chunks are.
    Json toPageJson() const;
};

/// How much of each chunk's text and of the preview a page event carries.
inline constexpr int64_t PAGE_TEXT_LIMIT = 2000;

class MarkovianProgress {
public:
    using Listener = std::function<void(const MarkovianProgressState&)>;

    MarkovianProgress(boost::asio::any_io_executor executor, Sources sources);
    ~MarkovianProgress();
    MarkovianProgress(const MarkovianProgress&) = delete;
    MarkovianProgress& operator=(const MarkovianProgress&) = delete;

    const MarkovianProgressState& getState() const { return m_state; }
    /// Calls the listener at once with the state, then on every notification; returns the unsubscribe.
    std::function<void()> subscribe(Listener listener);

    void begin(const std::string& runId, const std::string& mode, const std::string& modelId, int64_t maxChunks);
    void log(const std::string& runId, const std::string& phase, const std::string& message);
    void startChunk(const std::string& runId, int64_t chunk, int64_t carryoverSize);
    void streamPreview(const std::string& runId, const std::string& preview, int64_t tokensUsed, int64_t tokensSaved);
    void finishChunk(const std::string& runId, const MarkovianChunk& chunk, int64_t tokensUsed, int64_t tokensSaved);
    void enterCompressing(const std::string& runId, int64_t chunk);
    void enterReflecting(const std::string& runId);
    void finish(const std::string& runId, bool success);
    void fail(const std::string& runId, const std::string& message);
    void reset();

private:
    enum class Notify { Immediate, Coalesced };
    bool owns(const std::string& runId) const { return m_state.runId == runId; }
    void appendLog(const std::string& phase, const std::string& message);
    void changed(Notify notify);
    void notifyAll();

    boost::asio::steady_timer m_timer;
    bool m_armed = false;
    Sources m_sources;
    MarkovianProgressState m_state;
    std::map<uint64_t, Listener> m_listeners;
    uint64_t m_nextListener = 1;
    /// Lets a timer completion already queued see that the store is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace zornes::chunked
