#pragma once
// runControl: pause, resume and live steering per run id. Keeps, per run,
// whether it is paused, its directives {text, version} and the last version
// given. Listeners hear every change; a throwing listener is logged and skipped.
// Cancelling is not its business (the run's cancel source is). Core thread only.

#include "core/engine/change_listeners.hpp"
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zornes::engine {

/// How often a paused run checks whether it may go on.
inline constexpr std::chrono::milliseconds PAUSE_POLL{150};

struct Directive {
    std::string text;
    int64_t version = 0;
};

class RunControl {
public:
    using Listener = std::function<void()>;

    void pause(const std::string& runId);
    void resume(const std::string& runId);
    bool togglePause(const std::string& runId);
    bool isPaused(const std::string& runId) const;

    /// Appends a trimmed directive unless it is empty or repeats the last one.
    void injectDirective(const std::string& runId, const std::string& text);
    std::vector<Directive> getDirectives(const std::string& runId) const;
    int64_t directiveVersion(const std::string& runId) const;
    bool hasDirectives(const std::string& runId) const;

    /// Forgets the run's directives, counter and pause.
    void clear(const std::string& runId);
    /// Forgets everything.
    void reset();

    /// Returns once the run is not paused, polling every `poll`; at once when cancelled.
    boost::asio::awaitable<void> waitWhilePaused(std::string runId, CancelSignal signal,
        std::chrono::milliseconds poll = PAUSE_POLL);

    std::function<void()> subscribe(Listener listener);

    /// {paused, directives, version} of one run.
    Json snapshot(const std::string& runId) const;

private:
    struct RunEntry {
        bool paused = false;
        std::vector<Directive> directives;
        int64_t counter = 0;
    };

    void notify();

    std::map<std::string, RunEntry> m_runs;
    ChangeListeners m_listeners{"[runControl]"};
};

} // namespace zornes::engine
