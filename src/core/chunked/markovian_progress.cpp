/*
 * Holds the live state of one run at a time and tells listeners when it changes. After `begin` has
 * installed a fresh state, the calls that take a run id follow one pattern: leave if `owns`
 * refuses the id, edit `m_state`, then call `changed`. That notifies at once or lets one timer
 * gather several edits. Listeners are handed the whole state, not a difference, and the JSON forms
 * are built from it on request.
 */
#include "core/chunked/markovian_progress.hpp"

#include "core/chunked/chunk_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

#include <memory>

namespace zornes::chunked {

namespace {

Json optionalText(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

} // namespace

// Unset run id, mode and model become null, while `error` is left out altogether when there is
// none, so readers must treat that key as optional.
Json MarkovianProgressState::toJson() const
{
    Json logList = Json::array();
    for (const auto& entry : logs)
        logList.push_back(Json{{"ts", entry.ts}, {"phase", entry.phase}, {"message", entry.message}});
    Json chunks = Json::array();
    for (const auto& chunk : completedChunks)
        chunks.push_back(chunk.toJson());
    Json out{{"isActive", isActive},
             {"phase", phase},
             {"phaseDetail", phaseDetail},
             {"runId", optionalText(runId)},
             {"mode", optionalText(mode)},
             {"modelId", optionalText(modelId)},
             {"currentChunk", currentChunk},
             {"maxChunks", maxChunks},
             {"tokensUsed", tokensUsed},
             {"tokensSaved", tokensSaved},
             {"carryoverSize", carryoverSize},
             {"startTime", startTime},
             {"lastUpdateTime", lastUpdateTime},
             {"logs", std::move(logList)},
             {"completedChunks", std::move(chunks)},
             {"activeChunkPreview", activeChunkPreview}};
    if (error)
        out["error"] = *error;
    return out;
}

// Completed chunks keep their beginning and the active preview keeps its end, as a negative start
// slices from the back. The token count is estimated from the full preview, since the shortened
// text would give too low a figure.
Json MarkovianProgressState::toPageJson() const
{
    Json out = toJson();
    for (auto& chunk : out["completedChunks"])
        chunk["content"] = js::jsSlice(chunk["content"].get<std::string>(), 0, PAGE_TEXT_LIMIT);
    out["activeChunkPreview"] = js::jsLength(activeChunkPreview) > PAGE_TEXT_LIMIT
                                    ? js::jsSlice(activeChunkPreview, -PAGE_TEXT_LIMIT)
                                    : activeChunkPreview;
    out["activeChunkPreviewTokens"] = estimateTokens(activeChunkPreview);
    return out;
}

MarkovianProgress::MarkovianProgress(boost::asio::any_io_executor executor, Sources sources)
    : m_timer(std::move(executor)), m_sources(std::move(sources))
{
}

// Cancelling does not recall a handler that is already queued; the weak pointer to `m_alive`
// covers that case.
MarkovianProgress::~MarkovianProgress()
{
    m_timer.cancel();
}

// The listener is called with the current state before this returns, and one that throws is logged
// and stays subscribed. The returned function uses `this`, so it must not be called once the store
// is gone.
std::function<void()> MarkovianProgress::subscribe(Listener listener)
{
    const uint64_t id = m_nextListener++;
    auto& stored = m_listeners.emplace(id, std::move(listener)).first->second;
    try {
        stored(m_state);
    } catch (...) {
        log::warn("[markovianProgress]", "subscriber threw");
    }
    return [this, id] { m_listeners.erase(id); };
}

void MarkovianProgress::begin(const std::string& runId, const std::string& mode, const std::string& modelId,
                              int64_t maxChunks)
{
    // A full replacement, so logs, chunks and an error from an earlier run do not show up in this
    // one.
    m_state = MarkovianProgressState{};
    m_state.isActive = true;
    m_state.phase = "initializing";
    m_state.phaseDetail = "Preparing chunk loop";
    m_state.runId = runId;
    m_state.mode = mode;
    m_state.modelId = modelId;
    m_state.maxChunks = maxChunks;
    m_state.startTime = m_sources.nowMillis();
    appendLog(m_state.phase, "Starting " + mode + " run on " + modelId);
    changed(Notify::Immediate);
}

// `phase` only labels the entry; the state's own phase is untouched.
void MarkovianProgress::log(const std::string& runId, const std::string& phase, const std::string& message)
{
    if (!owns(runId))
        return;
    appendLog(phase, message);
    changed(Notify::Coalesced);
}

void MarkovianProgress::startChunk(const std::string& runId, int64_t chunk, int64_t carryoverSize)
{
    if (!owns(runId))
        return;
    m_state.phase = "generating";
    m_state.phaseDetail = "Generating chunk " + std::to_string(chunk) + "/" + std::to_string(m_state.maxChunks);
    m_state.currentChunk = chunk;
    m_state.carryoverSize = carryoverSize;
    m_state.activeChunkPreview.clear();
    appendLog(m_state.phase, "Chunk " + std::to_string(chunk) + " streaming…");
    changed(Notify::Immediate);
}

// The fields change at once and only the notice is held back, so a burst of previews can reach
// listeners as one call.
void MarkovianProgress::streamPreview(const std::string& runId, const std::string& preview, int64_t tokensUsed,
                                      int64_t tokensSaved)
{
    if (!owns(runId))
        return;
    m_state.activeChunkPreview = preview;
    m_state.tokensUsed = tokensUsed;
    m_state.tokensSaved = tokensSaved;
    changed(Notify::Coalesced);
}

void MarkovianProgress::finishChunk(const std::string& runId, const MarkovianChunk& chunk, int64_t tokensUsed,
                                    int64_t tokensSaved)
{
    if (!owns(runId))
        return;
    m_state.completedChunks.push_back(chunk);
    m_state.tokensUsed = tokensUsed;
    m_state.tokensSaved = tokensSaved;
    // The text now sits in `completedChunks`, so keeping the preview would show it twice.
    m_state.activeChunkPreview.clear();
    appendLog(m_state.phase, "Chunk " + std::to_string(chunk.id) + " done · " + std::to_string(chunk.tokens) + " tokens");
    changed(Notify::Immediate);
}

void MarkovianProgress::enterCompressing(const std::string& runId, int64_t chunk)
{
    if (!owns(runId))
        return;
    m_state.phase = "compressing";
    m_state.phaseDetail = "Compressing state after chunk " + std::to_string(chunk);
    changed(Notify::Immediate);
}

void MarkovianProgress::enterReflecting(const std::string& runId)
{
    if (!owns(runId))
        return;
    m_state.phase = "reflecting";
    m_state.phaseDetail = "Final synthesis";
    appendLog(m_state.phase, "Reflection step started");
    changed(Notify::Immediate);
}

// Without an earlier `fail`, as after a cancelled run, an unsuccessful finish shows "Failed" and
// logs "Run failed: unknown".
void MarkovianProgress::finish(const std::string& runId, bool success)
{
    if (!owns(runId))
        return;
    m_state.isActive = false;
    m_state.activeChunkPreview.clear();
    if (success) {
        m_state.phase = "complete";
        m_state.phaseDetail = "Done";
        appendLog(m_state.phase, "Run complete");
    } else {
        m_state.phase = "error";
        m_state.phaseDetail = m_state.error.value_or("Failed");
        appendLog(m_state.phase, "Run failed: " + m_state.error.value_or("unknown"));
    }
    changed(Notify::Immediate);
}

// Marks the run inactive but leaves its counters and completed chunks in place. A later
// unsuccessful `finish` reuses the message kept in `error`.
void MarkovianProgress::fail(const std::string& runId, const std::string& message)
{
    if (!owns(runId))
        return;
    m_state.phase = "error";
    m_state.error = message;
    m_state.phaseDetail = message;
    m_state.isActive = false;
    appendLog(m_state.phase, message);
    changed(Notify::Immediate);
}

void MarkovianProgress::reset()
{
    m_state = MarkovianProgressState{};
    changed(Notify::Immediate);
}

void MarkovianProgress::appendLog(const std::string& phase, const std::string& message)
{
    m_state.logs.push_back({m_sources.nowMillis(), phase, message});
    // Drops the oldest entries, so the log sent along with the state stays bounded.
    while (m_state.logs.size() > PROGRESS_LOG_LIMIT)
        m_state.logs.pop_front();
}

// An immediate notice carries everything edited so far, so it disarms a waiting timer instead of
// letting it repeat the same state. Coalesced changes share the first one's deadline; it is not
// pushed back, so a steady stream of edits cannot postpone the notice for ever.
void MarkovianProgress::changed(Notify notify)
{
    m_state.lastUpdateTime = m_sources.nowMillis();
    if (notify == Notify::Immediate) {
        if (m_armed) {
            m_armed = false;
            m_timer.cancel();
        }
        notifyAll();
        return;
    }
    if (m_armed)
        return;
    m_armed = true;
    m_timer.expires_after(PROGRESS_COALESCE);
    m_timer.async_wait([this, alive = std::weak_ptr<int>(m_alive)](const boost::system::error_code& error) {
        // `alive` must be tested before `m_armed`, because the member may not be read once the
        // store is destroyed.
        if (error || alive.expired() || !m_armed)
            return;
        m_armed = false;
        notifyAll();
    });
}

void MarkovianProgress::notifyAll()
{
    // A listener may unsubscribe while being told, so the ids are taken first.
    std::vector<uint64_t> ids;
    for (const auto& [id, listener] : m_listeners)
        ids.push_back(id);
    // A listener removed during the round is no longer found and is skipped; one added during it
    // is not in `ids`, but `subscribe` has already given it the state. A throwing listener does
    // not keep the others from being told.
    for (uint64_t id : ids) {
        auto found = m_listeners.find(id);
        if (found == m_listeners.end())
            continue;
        try {
            found->second(m_state);
        } catch (...) {
            log::warn("[markovianProgress]", "subscriber threw");
        }
    }
}

} // namespace zornes::chunked
